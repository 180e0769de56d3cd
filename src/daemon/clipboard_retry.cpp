/*
 * Does clipboard work on a thread of its own and repeats what fails. Callers send an Offer over a
 * channel; the thread tries it and keeps in Owed a copy, restore or give-back that is still to be
 * done. A caller that needs an answer goes through ask, which shares an Asked with the thread and
 * waits for a limited time. A copy that took with no one waiting, and a finished restore, are
 * reported as DaemonEvents. Closing the channel ends the thread.
 */
#include "daemon/clipboard_retry.hpp"

#include <optional>

#include "config/log.hpp"
#include "core/thread.hpp"

namespace parlow {
namespace {

// States of Asked::settled. It leaves kUnsettled once, by compare-and-exchange, so the thread and
// the waiting caller agree on the outcome even when the answer and the end of the wait coincide.
constexpr int kUnsettled = 0;
constexpr int kTook = 1;
constexpr int kRefused = 2;
constexpr int kGaveUp = 3;

// 2000 ms reads "2 s", while 1500 ms stays "1500 ms".
std::string again_every(std::chrono::milliseconds every) {
    return "; tried again every " + (every.count() % 1000 == 0
                                         ? std::to_string(every.count() / 1000) + " s"
                                         : std::to_string(every.count()) + " ms");
}

}  // namespace

Result<std::unique_ptr<ClipboardRetry>> ClipboardRetry::start(
    std::shared_ptr<platform::Desktop> desktop, Sender<DaemonEvent> events,
    std::chrono::milliseconds every) {
    auto [offers, received] = make_channel<Offer>();
    // std::function needs a body that can be copied; a shared pointer to the receiver can be.
    auto inbox = std::make_shared<Receiver<Offer>>(std::move(received));
    // What the thread still owes the clipboard, tried again every `every`.
    // Each failure to give something of the user's back is logged once.
    struct Owed {
        std::optional<Offer> copy;
        std::optional<Offer> restore;
        bool restore_told = false;
        bool give_back = false;
        bool give_back_told = false;
        bool any() const { return copy || restore || give_back; }
    };
    auto body = [desktop = std::move(desktop), events = std::move(events), inbox, every] {
        platform::Clipboard& clipboard = desktop->clipboard();
        Owed owed;
        // The answer goes to a main thread that waits for it, if it still does.
        auto settle = [](Offer& offer, const Result<void>& done) {
            // Leaves the offer without a waiter, so a copy that was refused and is tried again
            // later returns false here and is reported by event.
            auto asked = std::exchange(offer.asked, nullptr);
            if (!asked) {
                return false;
            }
            if (!done) {
                // Written before `settled` changes, because the caller reads it as soon as it sees
                // kRefused.
                asked->why = done.error().format_line();
            }
            int unsettled = kUnsettled;
            // Fails when the caller has already given up; `told` is then false, as if no one had
            // asked.
            bool told = asked->settled.compare_exchange_strong(unsettled, done ? kTook : kRefused);
            asked->wake.send(true);
            return told;
        };
        auto try_copy = [&] {
            auto put = clipboard.set_text(owed.copy->text);
            bool told = settle(*owed.copy, put);
            if (put) {
                if (!told) {
                    events.send(ClipboardTook{owed.copy->id});
                }
                owed.copy.reset();
            }
        };
        auto try_give_back = [&] {
            auto given = clipboard.give_back_primary();
            if (given && owed.give_back_told) {
                log_line("clipboard: the primary selection has its old text again");
            } else if (!given && !owed.give_back_told) {
                log_line("clipboard: could not give the primary selection back: " +
                         given.error().format_line() + again_every(every));
            }
            // A success clears both flags, so a later failure is logged anew.
            owed.give_back = !given;
            owed.give_back_told = owed.give_back;
        };
        auto try_restore = [&] {
            // The user's newer text, copied since the paste, wins.
            auto current = clipboard.text();
            // When the clipboard holds other text or none, `done` stays a success: nothing is
            // written, yet the restore counts as finished and its event is sent.
            bool ours = current && *current && **current == owed.restore->ours;
            Result<void> done = {};
            if (!current) {
                done = fail(std::move(current).error());
            } else if (ours) {
                done = with_context(clipboard.set_text(owed.restore->text), "set the clipboard");
            }
            if (!done) {
                if (!owed.restore_told) {
                    log_line("clipboard: could not restore: " + done.error().format_line() +
                             again_every(every));
                    owed.restore_told = true;
                }
                return;
            }
            if (ours) {
                log_line("clipboard restored");
            }
            events.send(ClipboardRestored{owed.restore->id});
            owed.restore.reset();
            owed.restore_told = false;
        };
        auto due = std::chrono::steady_clock::now();
        while (true) {
            std::optional<Offer> next;
            // With nothing owed the thread sleeps until an offer comes. Otherwise it wakes at
            // `due`, which arriving offers do not move, so a run of them cannot put off the
            // retries.
            if (!owed.any()) {
                next = inbox->recv();
                if (!next) {
                    return;
                }
            } else {
                RecvStatus got = inbox->recv_until(due, next);
                if (got == RecvStatus::Closed) {
                    return;
                }
                if (got == RecvStatus::Timeout) {
                    // The primary first: it holds a text of ours the clipboard
                    // may no longer hold.
                    if (owed.give_back) {
                        try_give_back();
                    }
                    if (owed.restore) {
                        try_restore();
                    }
                    if (owed.copy) {
                        try_copy();
                    }
                    due = std::chrono::steady_clock::now() + every;
                    continue;
                }
            }
            // Tested before the new offer is taken in, so only the first debt after an idle time
            // starts a new interval. With 2 s between tries, a copy refused at 0 s is due at 2 s;
            // a restore that fails at 1.5 s is tried again at 2 s too.
            if (!owed.any()) {
                due = std::chrono::steady_clock::now() + every;
            }
            switch (next->kind) {
                case Offer::Kind::Copy:
                    // Replaces a copy still owed, which is then dropped without an event. With no
                    // one waiting, the new one is first tried at `due`.
                    owed.copy.emplace(std::move(*next));
                    // A delivery waits for this one: tried at once.
                    if (owed.copy->asked) {
                        try_copy();
                    }
                    break;
                case Offer::Kind::TakePrimary:
                    // The selection keeps the old text it held before, which
                    // goes back after this paste instead.
                    owed.give_back = false;
                    owed.give_back_told = false;
                    (void)settle(*next, clipboard.take_primary());
                    break;
                case Offer::Kind::GiveBackPrimary:
                    try_give_back();
                    break;
                case Offer::Kind::Restore:
                    owed.restore.emplace(std::move(*next));
                    owed.restore_told = false;
                    try_restore();
                    break;
                case Offer::Kind::CancelRestore:
                    owed.restore.reset();
                    owed.restore_told = false;
                    break;
            }
        }
    };
    std::jthread thread = PV_TRY(
        with_context(spawn_thread("clip-retry", std::move(body)), "start the clip-retry thread"));
    return std::unique_ptr<ClipboardRetry>(
        new ClipboardRetry(std::move(offers), std::move(thread)));
}

ClipboardRetry::~ClipboardRetry() {
    // Dropped before the join: the thread returns only when it finds the channel closed, so
    // joining first would wait forever. What is still owed then is given up.
    offers_ = Sender<Offer>();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ClipboardRetry::offer(uint64_t id, std::string text) {
    offers_.send(Offer{Offer::Kind::Copy, id, std::move(text)});
}

CopyAnswer ClipboardRetry::ask(Offer offer, std::chrono::milliseconds wait) {
    auto [wake, woken] = make_channel<bool>();
    auto asked = std::make_shared<Asked>();
    asked->wake = std::move(wake);
    offer.asked = asked;
    offers_.send(std::move(offer));
    // How the wait ended is not looked at; `settled` alone decides, since an answer may come just
    // as the time runs out.
    std::optional<bool> ignored;
    (void)woken.recv_for(wait, ignored);
    int unsettled = kUnsettled;
    // When this fails, it loads the thread's answer into `unsettled`, which the next test reads.
    // When it succeeds, the offer still stands: a copy may take later and is then reported by
    // event.
    if (asked->settled.compare_exchange_strong(unsettled, kGaveUp)) {
        return {CopyAnswer::Kind::NoAnswer};
    }
    if (unsettled == kTook) {
        return {CopyAnswer::Kind::Took};
    }
    return {CopyAnswer::Kind::Refused, asked->why};
}

CopyAnswer ClipboardRetry::copy_now(uint64_t id, std::string text, std::chrono::milliseconds wait) {
    return ask(Offer{Offer::Kind::Copy, id, std::move(text)}, wait);
}

CopyAnswer ClipboardRetry::take_primary(std::chrono::milliseconds wait) {
    return ask(Offer{Offer::Kind::TakePrimary}, wait);
}

void ClipboardRetry::give_back_primary() {
    offers_.send(Offer{Offer::Kind::GiveBackPrimary});
}

// `saved` is written back only while the clipboard still holds `ours`. A second call replaces a
// restore still owed.
void ClipboardRetry::restore(uint64_t id, std::string saved, std::string ours) {
    offers_.send(Offer{Offer::Kind::Restore, id, std::move(saved), std::move(ours)});
}

// Drops a restore still owed; one the thread has already carried out stays.
void ClipboardRetry::cancel_restore() {
    offers_.send(Offer{Offer::Kind::CancelRestore});
}

}  // namespace parlow
