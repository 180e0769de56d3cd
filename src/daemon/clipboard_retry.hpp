#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "daemon/events.hpp"
#include "platform/desktop.hpp"

// Transcripts the clipboard refused (GNOME Shell holding the focus), offered
// to it again on a thread of its own until it takes them: a wl-copy that
// hangs there for seconds then holds up no press.
namespace parlow {

// How often a refused text is offered again.
inline constexpr std::chrono::milliseconds kPendingRetry{2000};

class ClipboardRetry {
  public:
    // Starts the "clip-retry" thread, which tells `events` ClipboardTook
    // once an offer is on the desktop's clipboard.
    static Result<std::unique_ptr<ClipboardRetry>> start(
        std::shared_ptr<platform::Desktop> desktop, Sender<DaemonEvent> events,
        std::chrono::milliseconds every = kPendingRetry);

    // Waits for a try under way, then ends the thread.
    ~ClipboardRetry();

    // Main thread: `text` replaces whatever was offered before and is tried
    // `every` after the first offer that found none waiting. From the first
    // offer until ClipboardTook names the last one, the clipboard is this
    // thread's: the main thread leaves it alone meanwhile.
    void offer(uint64_t id, std::string text);

  private:
    struct Offer {
        uint64_t id = 0;
        std::string text;
    };
    ClipboardRetry(Sender<Offer> offers, std::jthread thread)
        : offers_(std::move(offers)), thread_(std::move(thread)) {}

    Sender<Offer> offers_;
    std::jthread thread_;
};

}  // namespace parlow
