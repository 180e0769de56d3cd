#pragma once

#include <QLocalServer>
#include <functional>
#include <memory>
#include <optional>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/fs.hpp"

// One settings window per user: the first start holds a lock in the runtime
// folder and listens on a private local socket beside it; a later start asks
// it over that socket to come to the front, and ends.
namespace parlow::settings {

inline constexpr std::string_view kInstanceName = "parlow-voice-settings";
inline constexpr int kRaiseTries = 80;
inline constexpr int kRaisePauseMs = 50;

// XDG_RUNTIME_DIR when it is the user's and no one else can write to it,
// else the Local data folder.
Result<fs::path> instance_folder();

class InstanceLock {
  public:
    // Nothing when another process holds the lock; a failure when the lock
    // cannot be made at all (the window then opens without one).
    static Result<std::optional<InstanceLock>> acquire(const fs::path& folder);

    const fs::path& folder() const { return folder_; }

  private:
    InstanceLock(UniqueFd fd, fs::path folder) : fd_(std::move(fd)), folder_(std::move(folder)) {}

    UniqueFd fd_;  // closing it releases the lock
    fs::path folder_;
};

// Listens for "raise" requests of later starts and calls `raise` for each.
class RaiseListener {
  public:
    static Result<std::unique_ptr<RaiseListener>> listen(const fs::path& folder,
                                                         std::function<void()> raise);

  private:
    RaiseListener() = default;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> raise_;
};

// Asks the first window to come to the front: up to 80 tries, 50 ms apart,
// while that window is not listening yet. True when it was asked.
bool ask_first_window_to_raise(const fs::path& folder);

}  // namespace parlow::settings
