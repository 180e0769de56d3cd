#include "daemon/clipboard_retry.hpp"

#include <optional>

#include "core/thread.hpp"

namespace parlow {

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
            if (!waiting) {
                next = inbox->recv();
                if (!next) {
                    return;
                }
                waiting = std::move(next);
                due = std::chrono::steady_clock::now() + every;
                continue;
            }
            RecvStatus got = inbox->recv_until(due, next);
            if (got == RecvStatus::Closed) {
                return;
            }
            if (got == RecvStatus::Value) {
                waiting = std::move(next);
                continue;
            }
            if (desktop->clipboard().set_text(waiting->text)) {
                events.send(ClipboardTook{waiting->id});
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

}  // namespace parlow
