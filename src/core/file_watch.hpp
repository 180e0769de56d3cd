#pragma once

#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/fs.hpp"

namespace parlow {

// Tells when a file may have changed, through inotify: on the file itself
// (the target of a link), on its folder, and while that folder is missing on
// the nearest folder above it that exists, so a file made later is seen too.
// A hint only: the reader compares what it finds with what it had.
class FileWatch {
  public:
    static Result<FileWatch> open(fs::path file);

    // Readable when events wait.
    int fd() const { return inotify_.get(); }

    // Reads the waiting events without blocking; true when one may concern
    // the file. Watches folders anew as they come and go.
    bool take_changes();

  private:
    FileWatch(fs::path file, UniqueFd inotify)
        : file_(std::move(file)), inotify_(std::move(inotify)) {}
    void arm();

    fs::path file_;
    UniqueFd inotify_;
    // The file's own watch, its folder's (or the nearest existing ancestor's)
    // and the name in that folder that leads to the file.
    int file_watch_ = -1;
    int folder_watch_ = -1;
    std::string next_name_;
};

}  // namespace parlow
