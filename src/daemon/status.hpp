#pragma once

#include <cstdint>
#include <functional>
#include <list>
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
    // Keeps a phase watch while it lives.
    class Watch {
      public:
        Watch(StatusCell& owner, std::list<std::function<void()>>::iterator it)
            : owner_(&owner), it_(it) {}
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        ~Watch() {
            std::lock_guard lock(owner_->mutex_);
            owner_->watches_.erase(it_);
        }

      private:
        StatusCell* owner_;
        std::list<std::function<void()>>::iterator it_;
    };

    explicit StatusCell(DaemonStatus initial) : status_(std::move(initial)) {}

    DaemonStatus copy() const {
        std::lock_guard lock(mutex_);
        return status_;
    }

    // Runs `change` on the status under the lock and gives back its result.
    template <class F>
    auto update(F&& change) {
        std::lock_guard lock(mutex_);
        PhaseCheck check(*this);
        return change(status_);
    }

    // Calls `changed` after every update that changed the phase, under the
    // lock, so it must only signal (a thread that sleeps while the phase
    // stays the same).
    [[nodiscard]] Watch watch_phase(std::function<void()> changed) {
        std::lock_guard lock(mutex_);
        watches_.push_back(std::move(changed));
        return Watch(*this, std::prev(watches_.end()));
    }

  private:
    struct PhaseCheck {
        explicit PhaseCheck(StatusCell& cell) : cell(cell), before(cell.status_.phase) {}
        PhaseCheck(const PhaseCheck&) = delete;
        PhaseCheck& operator=(const PhaseCheck&) = delete;
        ~PhaseCheck() {
            if (cell.status_.phase != before) {
                for (auto& changed : cell.watches_) {
                    changed();
                }
            }
        }
        StatusCell& cell;
        Phase before;
    };

    mutable std::mutex mutex_;
    DaemonStatus status_;
    std::list<std::function<void()>> watches_;
};

using SharedStatus = std::shared_ptr<StatusCell>;

}  // namespace parlow
