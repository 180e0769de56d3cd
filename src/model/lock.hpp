#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"

// The model packages: the lock documents that pin them, where their folders
// are, and the check of a folder against its lock.
namespace parlow {

inline constexpr std::string_view kBatchLockName = "models.lock";
inline constexpr std::string_view kStreamingLockName = "models-streaming.lock";
// The lock a download used, kept in the package folder beside its files.
inline constexpr std::string_view kPackageLockName = "package.lock";
// A lock document larger than this is refused unread.
inline constexpr uint64_t kMaxLockBytes = 1'048'576;

// The lock documents compiled into the programs.
extern const std::string_view kBatchLockText;
extern const std::string_view kStreamingLockText;

struct LockedFile {
    std::string name;    // a file name inside the package folder
    std::string sha256;  // 64 lowercase hexadecimal digits

    bool operator==(const LockedFile&) const = default;
};

struct Lock {
    std::string version;
    std::string dir;
    std::string base;
    std::optional<std::string> fallback_base;
    std::string license;
    std::string attribution;
    std::vector<LockedFile> file;

    bool operator==(const Lock&) const = default;
};

enum class FileStatus { Present, Missing, Corrupt };

// "present", "missing" or "corrupt".
std::string_view file_status_name(FileStatus status);

struct FileCheck {
    std::string name;
    std::string sha256;
    FileStatus status = FileStatus::Missing;
    uint64_t size = 0;
};

// Reads a lock document; the failure is the TOML reader's complaint.
Result<Lock> parse_lock(std::string_view text);

// A lock built into the programs, with the context that names it on failure.
Result<Lock> parse_builtin_lock(std::string_view text, std::string_view lock_name);

// A lock written as a lock document that parse_lock reads back the same.
std::string lock_text(const Lock& lock);

// Keeps the lock a download uses in its package folder, private to the user.
Result<void> keep_package_lock(const fs::path& folder, const Lock& lock);

// The lock a package folder's files are checked against: the one its last
// download kept there, when it installs the same files as the built-in one,
// else the built-in one.
Lock package_lock(const Lock& builtin, const fs::path& folder);

// The built-in locks.
Result<Lock> batch_lock();
Result<Lock> streaming_lock();

// The folder of a package: the override variable's value when set, else the
// data directory's copy when it exists, else the source tree's copy when it
// exists, else the data directory's path (which a download creates).
Result<fs::path> resolve_model_dir(std::string_view folder_name, std::string_view variable,
                                   const fs::path& source_tree);
Result<fs::path> batch_model_dir();
Result<fs::path> streaming_model_dir();

// One entry per locked file in lock order. Without verify only existence and
// size count; with it every file is hashed and a hashing failure ends the check.
// The folder and each file in it must be the user's and closed to others'
// writes (open_owned_folder, open_owned_file): one that is not ends the check
// with the refusal that names it, since another user could have written it.
Result<std::vector<FileCheck>> check_package_files(const std::vector<LockedFile>& files,
                                                   const fs::path& folder, bool verify);
Result<std::vector<FileCheck>> check_batch_model(const fs::path& folder, bool verify);
Result<std::vector<FileCheck>> check_streaming_model(const fs::path& folder, bool verify);

// The lowercase hexadecimal SHA-256 digest of a file's bytes.
Result<std::string> sha256_file(const fs::path& path);
// The same for the bytes an open file has from where it stands to its end.
Result<std::string> sha256_of(int fd);

}  // namespace parlow
