#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "core/fs.hpp"

namespace parlow {

inline constexpr uint64_t kLogRotateBytes = 1'048'576;
inline constexpr uint64_t kErrorLogRotateBytes = 262'144;
inline constexpr std::string_view kLogName = "log";
inline constexpr std::string_view kErrorLogName = "parlow-voice-error.log";

// The source tree this program was built from, fixed at build time.
fs::path build_source_dir();

// Appends "[YYYY-MM-DD HH:MM] message" to the log in the data directory.
// Never fails: a logger must not break its caller.
void log_line(std::string_view message);

// log_line, then the same line in the error log of the source tree, when that
// folder exists and only the user may write into it.
void write_error_log(std::string_view message);

// As write_error_log, with the error log in `folder`.
void write_error_log_in(const fs::path& folder, std::string_view message);

// create_private_dir for a folder only the user may use, with a folder it
// tightened noted in the log.
Result<void> use_private_dir(const fs::path& dir);

// open_private_file, with a file it tightened noted in the log.
Result<UniqueFd> use_private_file(const fs::path& path, int flags);

// Notes in the log that a folder or file was made private, unless it was already.
void note_tightened(const fs::path& path, Looseness was, bool folder);

// Makes an existing private file 0600 when it is looser, noted in the log; a
// missing one stays missing, and a refused one is left to its readers.
void tighten_private_file(const fs::path& path);

// Renames `path` to `path` + ".1", replacing an older copy; failures are ignored.
void rotate_file(const fs::path& path);

// "YYYY-MM-DD HH:MM" in UTC for seconds since 1970.
std::string format_utc_time(uint64_t seconds);

}  // namespace parlow
