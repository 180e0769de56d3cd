#include "core/file_watch.hpp"

#include <errno.h>
#include <sys/inotify.h>

#include <array>

namespace parlow {
namespace {

constexpr uint32_t kFileEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                   IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_ONLYDIR | IN_EXCL_UNLINK;
// Above a missing folder only the making of the next one matters.
constexpr uint32_t kAncestorEvents =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

}  // namespace

Result<FileWatch> FileWatch::open(fs::path file) {
    UniqueFd inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify) {
        return fail_errno("start watching " + file.string());
    }
    std::error_code failed;
    fs::path absolute = fs::absolute(file, failed);
    FileWatch watch((failed ? file : absolute).lexically_normal(), std::move(inotify));
    watch.arm();
    if (watch.folder_watch_ < 0) {
        return fail_errno("watch the folders of " + watch.file_.string());
    }
    return watch;
}

void FileWatch::arm() {
    fs::path last_missing;
    for (;;) {
        int previous_folder = folder_watch_;
        folder_watch_ = -1;
        fs::path below = file_;
        fs::path folder = file_.parent_path();
        for (; !folder.empty(); folder = folder.parent_path()) {
            folder_watch_ = inotify_add_watch(inotify_.get(), folder.c_str(),
                                              below == file_ ? kFolderEvents : kAncestorEvents);
            if (folder_watch_ >= 0 || folder == folder.parent_path()) {
                break;
            }
            below = folder;
        }
        next_name_ = below.filename().string();
        // A folder left behind by a file that now has a nearer one.
        if (previous_folder >= 0 && previous_folder != folder_watch_) {
            inotify_rm_watch(inotify_.get(), previous_folder);
        }
        // The file's own watch after its folder's, so that a file made in
        // between is seen by the folder.
        if (below == file_) {
            file_watch_ = inotify_add_watch(inotify_.get(), file_.c_str(), kFileEvents);
            return;
        }
        file_watch_ = -1;
        // A folder made on the way while the watches were being made is
        // watched in its turn (unless it cannot be: that stays as it is).
        std::error_code failed;
        if (folder_watch_ < 0 || below == last_missing || !fs::exists(below, failed)) {
            return;
        }
        last_missing = below;
    }
}

bool FileWatch::take_changes() {
    alignas(inotify_event) std::array<char, 4096> buffer;
    bool changed = false;
    bool rearm = false;
    for (;;) {
        ssize_t got = read(inotify_.get(), buffer.data(), buffer.size());
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            std::string_view name = event->len > 0 ? event->name : "";
            if (event->mask & IN_Q_OVERFLOW) {
                changed = rearm = true;
            } else if (event->wd == file_watch_) {
                changed = true;
                rearm = rearm || (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED));
            } else if (event->wd == folder_watch_) {
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    changed = rearm = true;
                } else if (name == next_name_) {
                    changed = true;
                    // The file came or went, or a folder on its way did.
                    rearm = rearm ||
                            (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO));
                }
            }
        }
    }
    if (rearm) {
        arm();
    }
    return changed;
}

}  // namespace parlow
