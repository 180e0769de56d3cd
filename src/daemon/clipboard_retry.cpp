#include "daemon/clipboard_retry.hpp"

#include <optional>

#include "core/thread.hpp"

namespace parlow {
namespace {

constexpr int kUnsettled = 0;
constexpr int kTook = 1;
constexpr int kRefused = 2;
constexpr int kGaveUp = 3;

}  // namespace

Result<std::unique_ptr<ClipboardRetry>> ClipboardRetry::start(
    std::shared_ptr<platform::Desktop> desktop, Sender<DaemonEvent> events,
    std::chrono::milliseconds every) {
    auto [offers, received] = make_channel<Offer>();
    auto inbox = std::make_shared<Receiver<Offer>>(std::move(received));
    auto body = [desktop = std::move(desktop), events = std::move(events), inbox, every] {
        std::optional<Offer> waiting;
        auto due = std::chrono::steady_clock::now();
        while (true) {
            std::optional<Offer> next;
            bool try_now = false;
            if (!waiting) {
                next = inbox->recv();
                if (!next) {
                    return;
                }
                due = std::chrono::steady_clock::now() + every;
            } else {
                RecvStatus got = inbox->recv_until(due, next);
                if (got == RecvStatus::Closed) {
                    return;
                }
                try_now = got == RecvStatus::Timeout;
            }
            if (next) {
                waiting = std::move(next);
                // A delivery waits for this one: tried at once.
                try_now = waiting->asked != nullptr;
            }
            if (!try_now) {
                continue;
            }
            auto put = desktop->clipboard().set_text(waiting->text);
            bool told = false;
            if (auto asked = std::exchange(waiting->asked, nullptr)) {
                if (!put) {
                    asked->why = put.error().format_line();
                }
                int unsettled = kUnsettled;
                told = asked->settled.compare_exchange_strong(unsettled, put ? kTook : kRefused);
                asked->wake.send(true);
            }
            if (put) {
                if (!told) {
                    events.send(ClipboardTook{waiting->id});
                }
                waiting.reset();
            } else {
                due = std::chrono::steady_clock::now() + every;
            }
        }
    };
    std::jthread thread = PV_TRY(
        with_context(spawn_thread("clip-retry", std::move(body)), "start the clip-retry thread"));
    return std::unique_ptr<ClipboardRetry>(
        new ClipboardRetry(std::move(offers), std::move(thread)));
}

ClipboardRetry::~ClipboardRetry() {
    offers_ = Sender<Offer>();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ClipboardRetry::offer(uint64_t id, std::string text) {
    offers_.send(Offer{id, std::move(text)});
}

CopyAnswer ClipboardRetry::copy_now(uint64_t id, std::string text, std::chrono::milliseconds wait) {
    auto [wake, woken] = make_channel<bool>();
    auto asked = std::make_shared<Asked>();
    asked->wake = std::move(wake);
    offers_.send(Offer{id, std::move(text), asked});
    std::optional<bool> ignored;
    (void)woken.recv_for(wait, ignored);
    int unsettled = kUnsettled;
    if (asked->settled.compare_exchange_strong(unsettled, kGaveUp)) {
        return {CopyAnswer::Kind::NoAnswer};
    }
    if (unsettled == kTook) {
        return {CopyAnswer::Kind::Took};
    }
    return {CopyAnswer::Kind::Refused, asked->why};
}

}  // namespace parlow
