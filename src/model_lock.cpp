/*
 * Turns TOML lock text into a Lock, finds the folder a model package lives in, and compares the
 * files there with the digests the lock pins. The batch and streaming entry points parse their
 * built-in lock anew on each call, then pass its dir to resolve_model_dir or its file list to
 * check_package_files. With verify on, that check hashes the files it finds through sha256_file
 * and compares the hex text. Failures travel up as Result through PV_TRY.
 */
#include "model_lock.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/fd.hpp"
#include "log.hpp"
#include "paths.hpp"

namespace parlow {
namespace {

// Bytes asked of each read while hashing, so memory use stays at one chunk however large the file
// is.
constexpr size_t kHashChunk = 1'048'576;

std::string embedded_context(std::string_view lock_name) {
    return "parse the embedded " + std::string(lock_name);
}

// The error_code overload keeps this from throwing: a path that is absent or cannot be examined
// counts as no folder.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Lets unique_ptr free the digest context on each return path of sha256_file, read failures
// included.
struct DigestContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// An absent key and a value of another type fail with different messages; an empty string is
// accepted.
Result<std::string> required_string(const toml::table& table, std::string_view key) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        return fail("missing field `" + std::string(key) + "`");
    }
    if (auto value = node->value<std::string>()) {
        return *value;
    }
    return fail("invalid type, expected a string");
}

}  // namespace

Result<Lock> parse_lock(std::string_view text) {
    auto parsed = toml::parse(text);
    if (!parsed) {
        return fail(std::string(parsed.error().description()));
    }
    const toml::table& root = parsed.table();
    Lock lock;
    lock.version = PV_TRY(required_string(root, "version"));
    lock.dir = PV_TRY(required_string(root, "dir"));
    lock.base = PV_TRY(required_string(root, "base"));
    // Optional only by absence: when the key is there, a value that is not a string fails the
    // whole parse.
    if (root.contains("fallback_base")) {
        lock.fallback_base = PV_TRY(required_string(root, "fallback_base"));
    }
    lock.license = PV_TRY(required_string(root, "license"));
    lock.attribution = PV_TRY(required_string(root, "attribution"));
    // as_array gives null both for an absent key and for a value that is no array, so both end in
    // the same message.
    const toml::array* files = root["file"].as_array();
    if (files == nullptr) {
        return fail("missing field `file`");
    }
    for (const toml::node& item : *files) {
        LockedFile entry;
        if (const toml::table* table = item.as_table()) {
            entry.name = PV_TRY(required_string(*table, "name"));
            entry.sha256 = PV_TRY(required_string(*table, "sha256"));
        } else if (const toml::array* pair = item.as_array()) {
            // The short form of an entry is a pair, name first and digest second; three elements
            // fail with "invalid length 3".
            if (pair->size() != 2) {
                return fail("invalid length " + std::to_string(pair->size()) +
                            ", expected struct LockedFile with 2 elements");
            }
            entry.name = pair->at(0).value<std::string>().value_or("");
            entry.sha256 = pair->at(1).value<std::string>().value_or("");
        }
        lock.file.push_back(std::move(entry));
    }
    return lock;
}

std::string_view file_status_name(FileStatus status) {
    switch (status) {
        case FileStatus::Present:
            return "present";
        case FileStatus::Missing:
            return "missing";
        case FileStatus::Corrupt:
            return "corrupt";
    }
    return "missing";
}

Result<Lock> batch_lock() {
    return with_context(parse_lock(kBatchLockText), embedded_context(kBatchLockName));
}

Result<Lock> streaming_lock() {
    return with_context(parse_lock(kStreamingLockText), embedded_context(kStreamingLockName));
}

Result<fs::path> resolve_model_dir(std::string_view folder_name, std::string_view variable,
                                   const fs::path& source_tree) {
    // A set override is returned as it stands, without a look at the disk, and before data_dir can
    // fail.
    if (auto value = prefixed_env(variable)) {
        return fs::path(*value);
    }
    fs::path data = PV_TRY(data_dir(DataScope::Local));
    fs::path in_data = data / "models" / folder_name;
    if (is_folder(in_data)) {
        return in_data;
    }
    fs::path in_source = source_tree / "vendor" / "models" / folder_name;
    if (is_folder(in_source)) {
        return in_source;
    }
    return in_data;
}

Result<fs::path> batch_model_dir() {
    // The folder's name comes from the built-in lock, so a lock that does not parse fails here
    // before the override is looked at.
    Lock lock = PV_TRY(batch_lock());
    return resolve_model_dir(lock.dir, "MODEL_DIR", build_source_dir());
}

Result<fs::path> streaming_model_dir() {
    Lock lock = PV_TRY(streaming_lock());
    return resolve_model_dir(lock.dir, "STREAMING_MODEL_DIR", build_source_dir());
}

Result<std::vector<FileCheck>> check_package_files(const std::vector<LockedFile>& files,
                                                   const fs::path& folder, bool verify) {
    std::vector<FileCheck> checks;
    checks.reserve(files.size());
    for (const LockedFile& entry : files) {
        fs::path path = folder / entry.name;
        FileCheck check{entry.name, entry.sha256, FileStatus::Missing, 0};
        struct stat info {};
        // Any failure of stat, not just absence, leaves the entry Missing, and the check goes on
        // with the next file.
        if (stat(path.c_str(), &info) == 0) {
            check.status = FileStatus::Present;
            if (verify) {
                std::string digest = PV_TRY(sha256_file(path));
                // A plain text comparison: the lock's digest has to be lowercase, as sha256_file
                // writes it, or a good file reads as Corrupt.
                if (digest != entry.sha256) {
                    check.status = FileStatus::Corrupt;
                }
            }
        }
        // Read again: hashing takes long enough for the file to change meanwhile.
        if (stat(path.c_str(), &info) == 0) {
            check.size = static_cast<uint64_t>(info.st_size);
        }
        checks.push_back(std::move(check));
    }
    return checks;
}

Result<std::vector<FileCheck>> check_batch_model(const fs::path& folder, bool verify) {
    Lock lock = PV_TRY(batch_lock());
    return check_package_files(lock.file, folder, verify);
}

Result<std::vector<FileCheck>> check_streaming_model(const fs::path& folder, bool verify) {
    Lock lock = PV_TRY(streaming_lock());
    return check_package_files(lock.file, folder, verify);
}

Result<std::string> sha256_file(const fs::path& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (fd && fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode)) {
        // A folder opens here but never reads; refuse it where it is opened.
        fd.reset();
        // Set after the descriptor is closed, so that closing cannot overwrite the reason before
        // fail_errno is called.
        errno = EISDIR;
    }
    if (!fd) {
        return fail_errno("open " + display(path));
    }
    posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<EVP_MD_CTX, DigestContext> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return fail("start a SHA-256 digest");
    }
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kHashChunk);
    while (true) {
        // A short read just hashes fewer bytes; only 0, the end of the file, leaves the loop. A
        // read cut off by a signal is tried again.
        ssize_t n = read(fd.get(), buffer.get(), kHashChunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(Error::from_errno(errno));
        }
        if (n == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), buffer.get(), static_cast<size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);

    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0x3a gives '3', then 'a', so 32 digest bytes become 64
        // characters.
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0f];
    }
    return text;
}

}  // namespace parlow
