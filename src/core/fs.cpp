/*
 * Opens, reads, creates and replaces files, checking who owns them and who else may use them. The
 * openers get a descriptor first and judge it with fstat, so the checks and later reads concern
 * the same file even if the path changes meanwhile. They open without blocking and clear that flag
 * once the type is known. Reads go through read_some under the cap of read_limited;
 * write_file_atomic fills a temporary file through write_all and renames it into place.
 */
#include "core/fs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fd.hpp"

namespace parlow {

namespace {

// What a refused file is, for the message that names it.
std::string file_kind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a pipe";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

// Reads the flags first so that the others, such as O_APPEND, survive the change.
Result<void> clear_nonblock(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail(Error::from_errno(errno));
    }
    return {};
}

// What fstat says of an open file, refused unless it is a regular file.
Result<struct stat> regular_file_status(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return fail(Error::from_errno(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        return fail(Error::from_errno(EISDIR));
    }
    if (!S_ISREG(info.st_mode)) {
        return fail("it is " + file_kind(info.st_mode) + ", not a regular file");
    }
    return info;
}

Looseness looseness(mode_t mode) {
    // The write bits are tested first, so the worse finding wins: 0666 is Writable, 0640 is
    // Readable and 0600 is Private.
    if ((mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Looseness::Writable;
    }
    return (mode & (S_IRWXG | S_IRWXO)) != 0 ? Looseness::Readable : Looseness::Private;
}

Result<std::string> read_limited(int fd, uint64_t max_bytes) {
    std::string out;
    char buffer[65536];
    while (size_t n = PV_TRY(read_some(fd, buffer, sizeof buffer))) {
        // Checked before appending, so the result never passes the limit; exactly max_bytes is
        // accepted. Counting the bytes really read also catches a file that grows after its size
        // was taken.
        if (out.size() + n > max_bytes) {
            return fail("the file is larger than " + std::to_string(max_bytes) + " bytes");
        }
        out.append(buffer, n);
    }
    return out;
}

}  // namespace

Result<std::string> read_file(const fs::path& path, uint64_t max_bytes) {
    // Non-blocking, so that opening a pipe never waits for a writer.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        return fail(Error::from_errno(errno));
    }
    struct stat info = PV_TRY(regular_file_status(fd.get()));
    // Refuses early by the reported size, before anything is read; read_limited still counts for
    // itself.
    if (static_cast<uint64_t>(info.st_size) > max_bytes) {
        return fail("the file is larger than " + std::to_string(max_bytes) + " bytes");
    }
    PV_TRY(clear_nonblock(fd.get()));
    return read_limited(fd.get(), max_bytes);
}

Result<UniqueFd> open_private_file(const fs::path& path, int flags, Looseness* loose) {
    // O_TRUNC is held back until the checks below have passed, so a refused file keeps its
    // contents; ftruncate does the work at the end. The mode 0600 matters only when `flags` has
    // O_CREAT and the file is new.
    UniqueFd fd(open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!fd) {
        int err = errno;
        if (err == ELOOP) {
            return fail("it is a link, which is not followed");
        }
        // A pipe with no reader refuses a non-blocking writer.
        if (err == ENXIO) {
            return fail("it is a pipe, not a regular file");
        }
        return fail(Error::from_errno(err));
    }
    struct stat info = PV_TRY(regular_file_status(fd.get()));
    // Ownership is settled before fchmod, because a privileged process could otherwise change the
    // mode of another user's file.
    if (info.st_uid != geteuid()) {
        return fail("it belongs to another user (uid " + std::to_string(info.st_uid) + ")");
    }
    // Keeps the state from before the repair, so the caller can learn that others had access
    // although the mode is 0600 by now.
    Looseness found = looseness(info.st_mode);
    if (found != Looseness::Private && fchmod(fd.get(), 0600) != 0) {
        return fail(Error::from_errno(errno).context("make it private"));
    }
    if (loose != nullptr) {
        *loose = found;
    }
    PV_TRY(clear_nonblock(fd.get()));
    if ((flags & O_TRUNC) != 0 && ftruncate(fd.get(), 0) != 0) {
        return fail(Error::from_errno(errno));
    }
    return fd;
}

Result<std::string> read_private_file(const fs::path& path, uint64_t max_bytes, Looseness* loose) {
    UniqueFd fd = PV_TRY(open_private_file(path, O_RDONLY, loose));
    return read_limited(fd.get(), max_bytes);
}

// With an offset it uses pread, which leaves the file position alone; without one, read moves it
// on. A call may give fewer bytes than asked for, and zero means the end of the file. Interrupted
// calls are repeated.
Result<size_t> read_some(int fd, void* buffer, size_t size, std::optional<off_t> offset) {
    while (true) {
        ssize_t n = offset ? pread(fd, buffer, size, *offset) : read(fd, buffer, size);
        if (n >= 0) {
            return static_cast<size_t>(n);
        }
        if (errno != EINTR) {
            return fail(Error::from_errno(errno));
        }
    }
}

// Only ENOENT counts: a path that may not be examined is not called missing. Since stat follows
// links, a link to nothing is.
bool path_missing(const fs::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

Result<void> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(Error::from_errno(errno));
        }
        // One write may take only part of the text: if 4 of 10 bytes went out, the next round
        // offers the other 6.
        text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<void> write_file_atomic(const fs::path& path, std::string_view contents, mode_t mode) {
    fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    // Placed beside the target because rename cannot cross file systems. mkostemp replaces the X's
    // in this very string, so `tmp` then holds the real name.
    std::string tmp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) {
        return fail_errno("create a temporary file in " + display(folder));
    }
    auto discard = [&](std::string context) {
        // Saved first, because unlink may overwrite errno.
        int err = errno;
        unlink(tmp.c_str());
        return fail(Error::from_errno(err).context(std::move(context)));
    };
    if (fchmod(fd.get(), mode) != 0) {
        return discard("set the mode of " + tmp);
    }
    if (auto written = write_all(fd.get(), contents); !written) {
        unlink(tmp.c_str());
        return fail(std::move(written.error()).context("write " + tmp));
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    if (fsync(fd.get()) != 0) {
        return discard("flush " + tmp);
    }
    fd.reset();
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        return discard("rename " + tmp + " to " + display(path));
    }
    return {};
}

Result<void> create_missing_dirs(const fs::path& dir) {
    fs::path partial;
    // Grows the path part by part: a/b/c tries a, then a/b, then a/b/c. Folders that already exist
    // keep their mode.
    for (const fs::path& part : dir) {
        partial /= part;
        if (mkdir(partial.c_str(), 0700) == 0) {
            // The umask may not loosen it, nor may it tighten it below 0700.
            if (chmod(partial.c_str(), 0700) != 0) {
                return fail_errno("set the mode of " + display(partial));
            }
            continue;
        }
        // An existing plain file also gives EEXIST, so create_private_dir checks the type of the
        // final path itself.
        if (errno != EEXIST) {
            return fail_errno("create " + display(partial));
        }
    }
    return {};
}

Result<Looseness> create_private_dir(const fs::path& dir, Privacy privacy) {
    PV_TRY(create_missing_dirs(dir));
    struct stat info {};
    if (stat(dir.c_str(), &info) != 0) {
        return fail_errno("examine " + display(dir));
    }
    if (!S_ISDIR(info.st_mode)) {
        return fail(Error::from_errno(ENOTDIR).context("create " + display(dir)));
    }
    if (info.st_uid != geteuid()) {
        return fail("the folder " + display(dir) + " belongs to another user (uid " +
                    std::to_string(info.st_uid) + "); refusing to write into it");
    }
    Looseness found = looseness(info.st_mode);
    // Here reading by others is acceptable, so a 0755 folder keeps its mode and is reported as
    // Private. A 0775 folder goes on to be tightened.
    if (privacy == Privacy::NoOtherWriters && found == Looseness::Readable) {
        return Looseness::Private;
    }
    if (found != Looseness::Private && chmod(dir.c_str(), 0700) != 0) {
        return fail_errno("make " + display(dir) + " private");
    }
    // Tells how the folder was found, not its mode after the chmod.
    return found;
}

namespace {

// Why another user could have written what `fd` holds, or nothing.
std::optional<std::string> foreign_reason(int fd, bool folder) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        // What cannot be examined is refused as well, with the system's message as the reason.
        return Error::from_errno(errno).format_line();
    }
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
        return folder ? std::string("it is not a folder")
                      : "it is " + file_kind(info.st_mode) + ", not a regular file";
    }
    if (info.st_uid != geteuid()) {
        return "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    }
    // Only write access counts, and nothing is repaired: 0644 passes, while 0664 is refused and
    // shown as "0664".
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return fmt::format("group or others may write {} (mode {:04o})",
                           folder ? "into it" : "to it", info.st_mode & 07777);
    }
    return std::nullopt;
}

// `at` and `name` decide what is opened; `shown` serves only the messages.
Result<UniqueFd> open_owned(int at, const char* name, const fs::path& shown, bool folder) {
    // A link to the folder is the user's own choice of place; what it leads
    // to is checked. A file is never reached through a link.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : O_NOFOLLOW);
    UniqueFd fd(openat(at, name, flags));
    auto refuse = [&](const std::string& why) {
        return fail("refusing " + display(shown) + ": " + why);
    };
    if (!fd) {
        int err = errno;
        if (err == ENOENT) {
            // The kind lets a caller tell an absent file from a refused one.
            return fail(Error::from_errno(err)
                            .context("open " + display(shown))
                            .set_kind(ErrorKind::Missing));
        }
        if ((err == ELOOP && !folder) || (folder && err == ENOTDIR)) {
            struct stat info {};
            bool link = fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
            return refuse(link ? "it is a link, which is not followed" : "it is not a folder");
        }
        return fail(Error::from_errno(err).context("open " + display(shown)));
    }
    if (auto why = foreign_reason(fd.get(), folder)) {
        return refuse(*why);
    }
    PV_TRY(clear_nonblock(fd.get()));
    return fd;
}

}  // namespace

Result<UniqueFd> open_owned_folder(const fs::path& dir) {
    return open_owned(AT_FDCWD, dir.c_str(), dir, true);
}

Result<UniqueFd> open_owned_file(int folder, const fs::path& dir, std::string_view name) {
    // Looks the name up in the folder already open, so replacing the folder at `dir` does not
    // redirect it. The temporary string adds the ending zero that a string_view may lack, and
    // lives until the call returns.
    return open_owned(folder, std::string(name).c_str(), dir / name, false);
}

std::string path_through(int folder, std::string_view name) {
    // For interfaces that accept only a path. It leads through the open descriptor, so it works
    // only in this process and while `folder` stays open.
    return "/proc/self/fd/" + std::to_string(folder) + "/" + std::string(name);
}

std::optional<fs::path> current_exe() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::nullopt;
    }
    return exe;
}

}  // namespace parlow
