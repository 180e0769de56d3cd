#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/wire.hpp"

namespace parlow {

// What clients and the overlay may see of the daemon.
struct DaemonStatus {
    std::string device;
    std::string paste;
    std::optional<std::string> text;
    std::string hotkey = "registering";
    std::optional<std::string> config_error;
    std::optional<std::string> last_error;
    std::optional<Timings> timings;
    uint64_t generation = 0;
    uint64_t config_revision = 0;
    float seconds = 0;
    float level = 0;
    bool streaming = false;
    Phase phase = Phase::Idle;
};

// The one shared status record. Every access holds the lock briefly; nothing
// else is locked while it is held, but for a capture's buffer after it.
class StatusCell {
  public:
    explicit StatusCell(DaemonStatus initial) : status_(std::move(initial)) {}

    DaemonStatus copy() const {
        std::lock_guard lock(mutex_);
        return status_;
    }

    // Runs `change` on the status under the lock and gives back its result.
    template <class F>
    auto update(F&& change) {
        std::lock_guard lock(mutex_);
        return change(status_);
    }

  private:
    mutable std::mutex mutex_;
    DaemonStatus status_;
};

using SharedStatus = std::shared_ptr<StatusCell>;

}  // namespace parlow
