#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace parlow {

namespace fs = std::filesystem;

// Up to `size` bytes from `fd` (at `offset` when given); 0 at the end of the
// file. Interrupted reads are retried; a failure carries the system's reason.
Result<size_t> read_some(int fd, void* buffer, size_t size,
                         std::optional<off_t> offset = std::nullopt);

// The whole file; a failure carries only the system's reason (callers add "read " + path).
Result<std::string> read_file(const fs::path& path);

// True when nothing is at `path`, or a folder on the way to it is missing; a
// path that cannot be examined for another reason is not missing.
bool path_missing(const fs::path& path);

// Writes every byte to the descriptor, going on after interruptions; the
// failure carries only the system's reason.
Result<void> write_all(int fd, std::string_view text);

// Replaces `path` atomically: a temporary file in the same folder is written,
// flushed to disk and renamed over it. The new file has the given mode.
Result<void> write_file_atomic(const fs::path& path, std::string_view contents, mode_t mode);

// Creates `dir` and any missing folders above it; the folder itself, when
// created here, is private to the user (0700).
Result<void> create_private_dir(const fs::path& dir);

// The running program's own file, when the system can tell.
std::optional<fs::path> current_exe();

// The path as the system shows it in messages.
inline std::string display(const fs::path& path) {
    return path.string();
}

}  // namespace parlow
