#pragma once

#include <atomic>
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
// How long a delivery waits for a clipboard that may stall to take its text.
inline constexpr std::chrono::milliseconds kCopyWait{500};

// What came of copy_now: the clipboard took the text, refused it (why), or
// had not answered in time.
struct CopyAnswer {
    enum class Kind { Took, Refused, NoAnswer } kind;
    std::string why = {};
};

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

    // Main thread, while nothing is offered: tries `text` at once and waits
    // `wait` at most for the answer. Took: the clipboard is the main
    // thread's again. Otherwise the text stays offered under `id`, as by
    // offer(), and ClipboardTook tells when it is on the clipboard.
    CopyAnswer copy_now(uint64_t id, std::string text, std::chrono::milliseconds wait = kCopyWait);

  private:
    // Who settles a copy_now first: the thread with its answer, or the main
    // thread giving up on it.
    struct Asked {
        std::atomic<int> settled{0};
        std::string why;
        Sender<bool> wake;
    };
    struct Offer {
        uint64_t id = 0;
        std::string text;
        std::shared_ptr<Asked> asked = {};
    };
    ClipboardRetry(Sender<Offer> offers, std::jthread thread)
        : offers_(std::move(offers)), thread_(std::move(thread)) {}

    Sender<Offer> offers_;
    std::jthread thread_;
};

}  // namespace parlow
