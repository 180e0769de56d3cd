/*
 * Turns lock text into a list of model files with their SHA-256 digests, writes such a list back
 * as TOML, and compares a folder on disk with it. Text passes through parse_lock, which refuses a
 * bad value together with its place in the text. The embedded lock names the package's folder, and
 * a lock kept inside that folder replaces it for checks when both name the same files. Hashing
 * goes through one table of libcrypto functions, filled on first use and shared by the whole
 * process.
 */
#include "model/lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>

#include "config/log.hpp"
#include "config/paths.hpp"
#include "config/toml_read.hpp"
#include "core/fd.hpp"
#include "core/library_binder.hpp"
#include "core/utf8.hpp"

namespace parlow {
namespace {

constexpr size_t kHashChunk = 1'048'576;

// The error_code overload turns a failed lookup into false instead of an exception.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// libcrypto, opened the first time a file is hashed: most runs never hash
// one, and merely mapped it keeps some 1.4 MiB resident. Once opened it
// stays, as the library itself asks.
struct Digests {
    // The types come from OpenSSL's own declarations, so a call through a pointer is checked like
    // a direct one. The pointers stay null when the library cannot be loaded, so error has to be
    // tested before any of them is called.
    decltype(&EVP_MD_CTX_new) context_new = nullptr;
    decltype(&EVP_MD_CTX_free) context_free = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
    std::string error;
};

#define PV_STRINGIFY(x) #x
// Two macros are needed because # does not expand its argument. Passing through PV_SONAME expands
// it first, so a version of 3 gives "libcrypto.so.3" and not the macro's name.
#define PV_SONAME(version) "libcrypto.so." PV_STRINGIFY(version)

Digests open_digests() {
    Digests digests;
    constexpr const char* kLibrary = PV_SONAME(OPENSSL_SHLIB_VERSION);
    LibraryBinder binder(digests.error);
    if (!binder.load(kLibrary)) {
        return digests;
    }
    binder.bind(digests.context_new, "EVP_MD_CTX_new");
    binder.bind(digests.context_free, "EVP_MD_CTX_free");
    binder.bind(digests.sha256, "EVP_sha256");
    binder.bind(digests.init, "EVP_DigestInit_ex");
    binder.bind(digests.update, "EVP_DigestUpdate");
    binder.bind(digests.final, "EVP_DigestFinal_ex");
    return digests;
}

#undef PV_SONAME
#undef PV_STRINGIFY

const Digests& digests() {
    // Initialised once, even with several threads arriving together. A failed opening is kept as
    // well, so later hashes in this process report the same error without another try.
    static const Digests opened = open_digests();
    return opened;
}

struct DigestContext {
    void operator()(EVP_MD_CTX* context) const { digests().context_free(context); }
};

constexpr RecordShape kLockedFileShape{"LockedFile", "name", "sha256"};

TomlRead<LockedFile> read_locked_file(const toml::node& node) {
    auto [name, sha256] = PV_TRY(read_record(node, kLockedFileShape));
    // An entry may also be written as an array, and this refuses surplus elements: three of them
    // give "invalid length 3".
    if (const toml::array* array = node.as_array(); array && array->size() > 2) {
        return std::unexpected(
            TomlRefusal{&node, "invalid length " + std::to_string(array->size()) +
                                   ", expected struct LockedFile with 2 elements"});
    }
    return LockedFile{std::move(name), std::move(sha256)};
}

// Only the required string fields are here, so one loop in read_lock can fill them through member
// pointers. fallback_base is optional and file is a list, so both are read apart.
constexpr std::pair<std::string_view, std::string Lock::*> kTextFields[] = {
    {"version", &Lock::version},
    {"dir", &Lock::dir},
    {"base", &Lock::base},
    {"license", &Lock::license},
    {"attribution", &Lock::attribution},
};

// Keys are read in file order, so the first bad value is the one reported;
// missing keys are named after that, in the order of the fields.
TomlRead<Lock> read_lock(const toml::table& root) {
    Lock lock;
    for (const TomlEntry& entry : entries_in_file_order(root)) {
        if (entry.key == "fallback_base") {
            lock.fallback_base = PV_TRY(read_string(*entry.value));
        } else if (entry.key == "file") {
            const toml::array* rows = PV_TRY(read_sequence(*entry.value));
            for (const toml::node& row : *rows) {
                lock.file.push_back(PV_TRY(read_locked_file(row)));
            }
        }
        // Keys in a TOML table are unique, so at most one row matches. An unknown key matches none
        // and is ignored.
        for (const auto& [key, member] : kTextFields) {
            if (entry.key == key) {
                lock.*member = PV_TRY(read_string(*entry.value));
            }
        }
    }
    // Only presence is tested, so an empty file array passes. fallback_base is left out because a
    // lock may lack it.
    for (std::string_view key : {"version", "dir", "base", "license", "attribution", "file"}) {
        if (!root.contains(key)) {
            return std::unexpected(missing_field(&root, key));
        }
    }
    return lock;
}

// A TOML basic string.
std::string toml_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, the bytes of a multibyte UTF-8 character are negative and would
        // pass for control characters without this cast.
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\u{:04X}", byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Order does not matter, and digests are not compared. The size test catches a repeated name that
// the sets hide: x, x against x gives equal sets but sizes 2 and 1.
bool same_names(const std::vector<LockedFile>& a, const std::vector<LockedFile>& b) {
    std::set<std::string_view> left;
    std::set<std::string_view> right;
    for (const auto& entry : a) {
        left.insert(entry.name);
    }
    for (const auto& entry : b) {
        right.insert(entry.name);
    }
    return a.size() == b.size() && left == right;
}

}  // namespace

std::string lock_text(const Lock& lock) {
    std::string out = "version = " + toml_string(lock.version) + "\n";
    out += "dir = " + toml_string(lock.dir) + "\n";
    out += "base = " + toml_string(lock.base) + "\n";
    if (lock.fallback_base) {
        out += "fallback_base = " + toml_string(*lock.fallback_base) + "\n";
    }
    out += "license = " + toml_string(lock.license) + "\n";
    out += "attribution = " + toml_string(lock.attribution) + "\n";
    // The file tables must come last: in TOML, a key written after a [[file]] header belongs to
    // that table and no longer to the lock.
    for (const LockedFile& entry : lock.file) {
        out += "\n[[file]]\nname = " + toml_string(entry.name) + "\n";
        out += "sha256 = " + toml_string(entry.sha256) + "\n";
    }
    return out;
}

Result<void> keep_package_lock(const fs::path& folder, const Lock& lock) {
    fs::path path = folder / kPackageLockName;
    return with_context(write_file_atomic(path, lock_text(lock), 0600), "write " + display(path));
}

// Falls back to the built-in lock without an error when the kept one cannot be read, is not UTF-8,
// does not parse or names other files. Its version, sources and digests may differ, which is how a
// newer lock takes effect.
Lock package_lock(const Lock& builtin, const fs::path& folder) {
    auto text = read_private_file(folder / kPackageLockName, kMaxLockBytes);
    if (!text || !is_valid_utf8(*text)) {
        return builtin;
    }
    auto kept = parse_lock(*text);
    if (!kept || !same_names(kept->file, builtin.file)) {
        return builtin;
    }
    return std::move(*kept);
}

Result<Lock> parse_lock(std::string_view text) {
    toml::table root = PV_TRY(parse_toml_record(text));
    auto lock = read_lock(root);
    if (!lock) {
        // The refusal points at nodes inside root, so it must become a message while root is still
        // alive.
        return fail(place_refusal(text, root, lock.error()));
    }
    return std::move(*lock);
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

Result<Lock> parse_builtin_lock(std::string_view text, std::string_view lock_name) {
    return with_context(parse_lock(text), "parse the embedded " + std::string(lock_name));
}

Result<Lock> batch_lock() {
    return parse_builtin_lock(kBatchLockText, kBatchLockName);
}

Result<Lock> streaming_lock() {
    return parse_builtin_lock(kStreamingLockText, kStreamingLockName);
}

Result<fs::path> resolve_model_dir(std::string_view folder_name, std::string_view variable,
                                   const fs::path& source_tree) {
    // A set variable wins and is taken as it stands, without testing that the folder exists.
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
    // Neither folder exists, so the answer is the place in the data directory, and callers must
    // expect a path with nothing there.
    return in_data;
}

Result<fs::path> batch_model_dir() {
    Lock lock = PV_TRY(batch_lock());
    return resolve_model_dir(lock.dir, "MODEL_DIR", build_source_dir());
}

Result<fs::path> streaming_model_dir() {
    Lock lock = PV_TRY(streaming_lock());
    return resolve_model_dir(lock.dir, "STREAMING_MODEL_DIR", build_source_dir());
}

// Gives one result per entry, in the order of the list. A missing folder is no error: each entry
// is then Missing with size 0. Any other failure to open the folder or a file ends the whole
// check. Without verify, Present says only that the file could be opened.
Result<std::vector<FileCheck>> check_package_files(const std::vector<LockedFile>& files,
                                                   const fs::path& folder, bool verify) {
    std::vector<FileCheck> checks;
    checks.reserve(files.size());
    // Everything is checked on what was opened, so that what passed is what
    // is hashed and sized, and no one else can have written it.
    auto opened = open_owned_folder(folder);
    if (!opened && opened.error().kind() != ErrorKind::Missing) {
        return fail(std::move(opened).error());
    }
    for (const LockedFile& entry : files) {
        FileCheck check{entry.name, entry.sha256, FileStatus::Missing, 0};
        if (opened) {
            auto file = open_owned_file(opened->get(), folder, entry.name);
            if (!file && file.error().kind() != ErrorKind::Missing) {
                return fail(std::move(file).error());
            }
            if (file) {
                check.status = FileStatus::Present;
                // The comparison is exact text and sha256_of writes lower-case digits, so a digest
                // in upper case would count as Corrupt.
                if (verify && PV_TRY(sha256_of(file->get())) != entry.sha256) {
                    check.status = FileStatus::Corrupt;
                }
                // Read after hashing, which takes long enough for the file to grow meanwhile.
                struct stat info {};
                if (fstat(file->get(), &info) == 0) {
                    check.size = static_cast<uint64_t>(info.st_size);
                }
            }
        }
        checks.push_back(std::move(check));
    }
    return checks;
}

Result<std::vector<FileCheck>> check_batch_model(const fs::path& folder, bool verify) {
    // The folder's own lock decides, so files fetched under a newer lock are held to that lock's
    // digests.
    Lock lock = package_lock(PV_TRY(batch_lock()), folder);
    return check_package_files(lock.file, folder, verify);
}

Result<std::vector<FileCheck>> check_streaming_model(const fs::path& folder, bool verify) {
    Lock lock = package_lock(PV_TRY(streaming_lock()), folder);
    return check_package_files(lock.file, folder, verify);
}

Result<std::string> sha256_file(const fs::path& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (fd && fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode)) {
        // A folder opens here but never reads; refuse it where it is opened.
        fd.reset();
        // Set after the reset, because closing a descriptor can change errno, which the error
        // below reports.
        errno = EISDIR;
    }
    if (!fd) {
        return fail_errno("open " + display(path));
    }
    return sha256_of(fd.get());
}

// The descriptor stays the caller's and is not closed here. The digest comes back as lower-case
// hex, 64 characters for the 32 bytes of SHA-256.
Result<std::string> sha256_of(int fd) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    const Digests& evp = digests();
    if (!evp.error.empty()) {
        return fail(Error(evp.error).context("start a SHA-256 digest"));
    }
    // Owned from here on, so every return below frees the context, a failed read included.
    std::unique_ptr<EVP_MD_CTX, DigestContext> context(evp.context_new());
    if (!context || evp.init(context.get(), evp.sha256(), nullptr) != 1) {
        return fail("start a SHA-256 digest");
    }
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kHashChunk);
    // A read may fill only part of the buffer, so just n bytes are hashed. Zero ends the loop at
    // the end of the file, and an empty file gets the digest of no bytes.
    while (size_t n = PV_TRY(read_some(fd, buffer.get(), kHashChunk))) {
        evp.update(context.get(), buffer.get(), n);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    evp.final(context.get(), digest, &length);

    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so the byte 0xA7 becomes "a7".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0f];
    }
    return text;
}

}  // namespace parlow
