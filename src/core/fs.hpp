#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/fd.hpp"

namespace parlow {

namespace fs = std::filesystem;

// Up to `size` bytes from `fd` (at `offset` when given); 0 at the end of the
// file. Interrupted reads are retried; a failure carries the system's reason.
Result<size_t> read_some(int fd, void* buffer, size_t size,
                         std::optional<off_t> offset = std::nullopt);

// The whole file; a failure carries only the system's reason (callers add "read " + path).
// Only a regular file is read: a pipe or a device in its place is refused at
// once instead of blocking or never ending, and so is a file above `max_bytes`.
Result<std::string> read_file(const fs::path& path, uint64_t max_bytes = UINT64_MAX);

// What tightening found: private already, or what group or others could do.
enum class Looseness { Private, Readable, Writable };

// Opens a file that holds transcripts or secrets: a link in its place is
// never followed, and the file must be a regular file owned by the user. A
// file it creates is 0600 whatever the umask; an existing one that group or
// others may open is made 0600 (`loose`, when given, says what it was);
// O_TRUNC empties the file only once it has passed. A failure carries only
// the reason (callers add the path).
Result<UniqueFd> open_private_file(const fs::path& path, int flags, Looseness* loose = nullptr);

// The whole of a file that open_private_file accepts, refused above `max_bytes`.
Result<std::string> read_private_file(const fs::path& path, uint64_t max_bytes = UINT64_MAX,
                                      Looseness* loose = nullptr);

// True when nothing is at `path`, or a folder on the way to it is missing; a
// path that cannot be examined for another reason is not missing.
bool path_missing(const fs::path& path);

// Writes every byte to the descriptor, going on after interruptions; the
// failure carries only the system's reason.
Result<void> write_all(int fd, std::string_view text);

// Replaces `path` atomically: a temporary file in the same folder is written,
// flushed to disk and renamed over it. The new file has the given mode.
Result<void> write_file_atomic(const fs::path& path, std::string_view contents, mode_t mode);

// Creates the missing folders of `dir`, each 0700 whatever the umask, as the
// XDG base-directory rules ask; folders that exist are left as they are.
Result<void> create_missing_dirs(const fs::path& dir);

// Who besides the user may use a private folder: no one, or only readers (a
// folder the user named, such as the one holding a chosen config.toml).
enum class Privacy { OwnerOnly, NoOtherWriters };

// A folder the programs write into: created as create_missing_dirs does, and
// then it must be a folder owned by the user. One looser than `privacy` is
// made 0700, and what it was is returned for the caller to report; one owned
// by another user is refused with an error that names it.
Result<Looseness> create_private_dir(const fs::path& dir, Privacy privacy);

// A folder whose entries only the user can change, opened (through a link
// in its place, whose target is what counts): a folder of the user's that
// group and others cannot write into. The refusal names it ("refusing " + path + ": " + why);
// nothing at the path fails with ErrorKind::Missing.
Result<UniqueFd> open_owned_folder(const fs::path& dir);

// A file of such a folder, opened for reading through the folder's
// descriptor, never through a link: a regular file of the user's that group
// and others cannot write. `dir` is the folder's path, for the refusal.
Result<UniqueFd> open_owned_file(int folder, const fs::path& dir, std::string_view name);

// The path that reaches `name` through the open folder, so that whatever
// opens it gets the very folder that was checked.
std::string path_through(int folder, std::string_view name);

// The running program's own file, when the system can tell.
std::optional<fs::path> current_exe();

// The path as the system shows it in messages.
inline std::string display(const fs::path& path) {
    return path.string();
}

}  // namespace parlow
