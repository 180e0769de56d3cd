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

// A clipboard whose writes may stall (wl-copy while GNOME Shell holds the
// focus) is written on a thread of its own, so a wl-copy that hangs there for
// seconds holds up no press: transcripts it refused are offered again until
// it takes them, and the user's saved text and primary selection go back
// when they can.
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

    // Main thread: serves the clipboard's text as the primary selection too,
    // waiting `wait` at most. Without an answer the try goes on, and the
    // selection is to be given back all the same.
    CopyAnswer take_primary(std::chrono::milliseconds wait);

    // Main thread: the primary selection gets its old text back, now or, when
    // it cannot, on the next tries.
    void give_back_primary();

    // Main thread: `saved` goes back on the clipboard while it holds `ours`;
    // tried again until it is there or the clipboard holds something else,
    // and then ClipboardRestored{id} tells so. A newer restore replaces it.
    void restore(uint64_t id, std::string saved, std::string ours);
    // Main thread: the restore not done yet is not to be done.
    void cancel_restore();

  private:
    // Who settles a copy_now first: the thread with its answer, or the main
    // thread giving up on it.
    struct Asked {
        std::atomic<int> settled{0};
        std::string why;
        Sender<bool> wake;
    };
    struct Offer {
        enum class Kind { Copy, TakePrimary, GiveBackPrimary, Restore, CancelRestore };
        Kind kind = Kind::Copy;
        uint64_t id = 0;
        std::string text = {};
        // A restore's own text, the only one it replaces.
        std::string ours = {};
        std::shared_ptr<Asked> asked = {};
    };
    CopyAnswer ask(Offer offer, std::chrono::milliseconds wait);
    ClipboardRetry(Sender<Offer> offers, std::jthread thread)
        : offers_(std::move(offers)), thread_(std::move(thread)) {}

    Sender<Offer> offers_;
    std::jthread thread_;
};

}  // namespace parlow
