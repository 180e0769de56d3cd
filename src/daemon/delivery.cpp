#include "daemon/delivery.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "config/log.hpp"
#include "core/utf8.hpp"
#include "daemon/notices.hpp"
#include "daemon/say.hpp"

namespace parlow {
namespace {

// The retry thread, when the clipboard's writes are to go through it.
ClipboardRetry* stalling(DaemonState& state) {
    return state.desktop->clipboard().may_stall() ? state.clipboard_retry.get() : nullptr;
}

}  // namespace

std::string_view clipboard_form(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

Result<void> copy_to_clipboard(platform::Clipboard& clipboard, std::string_view text) {
    return begin_copy_to_clipboard(clipboard, text)();
}

std::move_only_function<Result<void>()> begin_copy_to_clipboard(platform::Clipboard& clipboard,
                                                                std::string_view text) {
    return [answer = clipboard.begin_set_text(clipboard_form(text))]() mutable {
        return with_context(answer(), "set clipboard text");
    };
}

void prepare_paste_keystroke(platform::Desktop& desktop, PasteMode mode,
                             std::function<void()> when_ready) {
    auto chosen = platform::choose_paste_tool(desktop, mode);
    if (chosen && !chosen->keystroke->ready()) {
        chosen->keystroke->prepare(std::move(when_ready));
    }
}

Result<PasteResult> paste_keystroke(platform::Desktop& desktop, PasteMode mode,
                                    std::optional<platform::WindowId> target,
                                    std::span<const Chord> chords, std::function<void()> when_ready,
                                    std::function<Result<void>()> take_primary,
                                    std::function<bool()> copied) {
    auto chosen = platform::choose_paste_tool(desktop, mode);
    // The desktop's consent dialog may stay up for long: the caller goes on
    // meanwhile, and the keys and the window are looked at once it is answered.
    if (chosen && !chosen->keystroke->ready()) {
        chosen->keystroke->prepare(std::move(when_ready));
        return PasteResult{PasteOutcome::Waiting, std::nullopt};
    }
    // A key of the hotkey still held would join the chord (Ctrl+Shift+V, or
    // our own grab); the window is compared once the keys are up, since the
    // user may have switched windows meanwhile.
    if (chosen && !chosen->keystroke->wait_for_release(chords)) {
        return PasteResult{PasteOutcome::KeysHeld, std::nullopt};
    }
    std::optional<platform::WindowId> window = desktop.windows().foreground();
    if (!window) {
        return PasteResult{PasteOutcome::NoWindow, std::nullopt};
    }
    if (!target || *window != *target) {
        return PasteResult{PasteOutcome::FocusChanged, std::nullopt};
    }
    if (copied && !copied()) {
        return PasteResult{PasteOutcome::NotCopied, std::nullopt};
    }
    if (!chosen) {
        // The reasons without their "no paste tool" context.
        return PasteResult{PasteOutcome::NoPasteTool, std::nullopt, false,
                           chosen.error().chain().back()};
    }
    // A window nobody can name gets Shift+Insert, which toolkits paste
    // CLIPBOARD with and terminals PRIMARY: both then hold the text. Without
    // a primary selection that is Ctrl+V again.
    std::optional<platform::PasteChord> known = chosen->keystroke->chord_for(*window);
    platform::PasteChord chord = known.value_or(platform::PasteChord::ShiftInsert);
    bool primary = chord == platform::PasteChord::ShiftInsert;
    if (primary) {
        auto taken =
            with_context(take_primary ? take_primary() : desktop.clipboard().take_primary(),
                         "serve the primary selection");
        if (!taken && known) {
            return std::unexpected(std::move(taken).error());
        }
        if (!taken) {
            chord = platform::PasteChord::CtrlV;
            primary = false;
        }
    }
    // A clipboard manager copies each new text as soon as it sees it, maybe
    // after the keystroke: only the target's own fetch says it has the text.
    desktop.clipboard().count_fetches_by(*window);
    std::optional<uint64_t> fetches = desktop.clipboard().fetches();
    auto typed = chosen->keystroke->paste(*window, chord);
    if (!typed) {
        // The caller's own take_primary leaves the giving back to the caller.
        if (primary && !take_primary) {
            (void)desktop.clipboard().give_back_primary();
        }
        return std::unexpected(std::move(typed).error());
    }
    return PasteResult{PasteOutcome::Pasted, fetches, primary};
}

std::chrono::milliseconds primary_wait(std::optional<float> copy_ms) {
    auto spent = std::chrono::milliseconds(static_cast<int64_t>(copy_ms.value_or(0.0f)));
    return std::max(kCopyWait - spent, std::chrono::milliseconds(0));
}

Result<void> take_primary(DaemonState& state, std::chrono::milliseconds wait) {
    ClipboardRetry* retry = stalling(state);
    if (!retry) {
        PV_TRY(state.desktop->clipboard().take_primary());
        state.kept.primary_taken = true;
        return {};
    }
    CopyAnswer answer = retry->take_primary(wait);
    if (answer.kind == CopyAnswer::Kind::Refused) {
        return fail(answer.why);
    }
    state.kept.primary_taken = true;
    if (answer.kind == CopyAnswer::Kind::NoAnswer) {
        return fail(
            fmt::format("the primary selection did not take the text within {} ms", wait.count()));
    }
    return {};
}

std::optional<std::string> copied_reason(const PasteResult& result) {
    switch (result.outcome) {
        case PasteOutcome::Pasted:
            return std::nullopt;
        case PasteOutcome::NoPasteTool:
            return "No paste tool available: " + result.no_tool;
        case PasteOutcome::KeysHeld:
            return std::string(kKeysHeld);
        case PasteOutcome::NoWindow:
            return std::string(kNoWindow);
        case PasteOutcome::FocusChanged:
            return std::string(kFocusChanged);
        case PasteOutcome::Waiting:
            return std::string(kNotAllowedYet);
        case PasteOutcome::NotCopied:
            return std::nullopt;
    }
    return std::nullopt;
}

std::vector<Chord> hotkey_chords(const Config& config) {
    std::vector<Chord> chords;
    for (const std::string& text : {config.hotkey, config.stream_hotkey}) {
        if (auto chord = parse_chord(text)) {
            chords.push_back(*chord);
        }
    }
    return chords;
}

void save_clipboard(DaemonState& state) {
    KeptClipboard& kept = state.kept;
    platform::Clipboard& clipboard = state.desktop->clipboard();
    if (!clipboard.may_stall()) {
        restore_clipboard(state);
    } else if (kept.restore_at) {
        // A restore due now would write on the start's time, and wl-copy
        // stalls while GNOME Shell has the focus: its text is this
        // recording's saved text too, and goes back after this paste instead.
        kept.restore_at.reset();
        kept.fetches_at_paste.reset();
        return;
    }
    // Where a write may stall, the user's text still owed (its transcript
    // not pasted, or its restore under way on the retry thread) is not
    // written now: it stays the saved text while our transcript is on the
    // clipboard.
    std::optional<std::string> owed = std::exchange(kept.saved_clipboard, std::nullopt);
    if (kept.restoring) {
        state.clipboard_retry->cancel_restore();
        owed = std::exchange(kept.restoring, std::nullopt);
    }
    // The clipboard is the retry thread's, and this recording's text joins
    // the kept ones instead of being pasted: there is nothing to give back.
    if (state.config.clipboard == ClipboardMode::Replace || !kept.pending.empty()) {
        return;
    }
    auto text = clipboard.text();
    if (!text) {
        kept.saved_clipboard = std::move(owed);
    } else if (*text) {
        bool ours = owed && kept.last_text && **text == *kept.last_text;
        kept.saved_clipboard = ours ? std::move(owed) : std::move(**text);
    }
}

void schedule_restore(DaemonState& state, const PasteResult& pasted) {
    state.kept.primary_taken = state.kept.primary_taken || pasted.primary;
    if (state.kept.saved_clipboard || state.kept.primary_taken) {
        state.kept.restore_at = DaemonClock::now() + kRestoreDelay;
        state.kept.fetches_at_paste = pasted.fetches;
    }
}

RestoreStep restore_step(DaemonState& state, DaemonClock::time_point now) {
    if (!state.kept.restore_at || now < *state.kept.restore_at) {
        return RestoreStep::Wait;
    }
    if (!state.kept.fetches_at_paste) {
        return RestoreStep::Restore;
    }
    // An X11 program fetches the text after it handles the keystroke, and may
    // take its time: our old text must not be what it gets.
    std::optional<uint64_t> fetches = state.desktop->clipboard().fetches();
    if (!fetches || *fetches > *state.kept.fetches_at_paste) {
        return RestoreStep::Restore;
    }
    if (now >= *state.kept.restore_at - kRestoreDelay + kFetchWait) {
        return RestoreStep::KeepTranscript;
    }
    return RestoreStep::Wait;
}

void keep_transcript(DaemonState& state) {
    give_back_primary(state);
    state.kept.restore_at.reset();
    state.kept.fetches_at_paste.reset();
    state.kept.saved_clipboard.reset();
    log_line("clipboard: the window did not take the transcript within " +
             std::to_string(kFetchWait.count() / 1000) + " s; it stays on the clipboard");
    log_and_notify("Transcript copied", kNotFetched);
}

void give_back_primary(DaemonState& state) {
    if (!std::exchange(state.kept.primary_taken, false)) {
        return;
    }
    if (ClipboardRetry* retry = stalling(state)) {
        retry->give_back_primary();
    } else {
        (void)state.desktop->clipboard().give_back_primary();
    }
}

void restore_clipboard(DaemonState& state) {
    give_back_primary(state);
    state.kept.restore_at.reset();
    state.kept.fetches_at_paste.reset();
    std::optional<std::string> saved = std::exchange(state.kept.saved_clipboard, std::nullopt);
    if (!saved) {
        return;
    }
    if (ClipboardRetry* retry = stalling(state)) {
        if (state.kept.last_text) {
            state.kept.restoring = *saved;
            retry->restore(++state.kept.restores, std::move(*saved), *state.kept.last_text);
        }
        return;
    }
    platform::Clipboard& clipboard = state.desktop->clipboard();
    auto current = clipboard.text();
    // The user copied something since the paste, or the clipboard cannot be
    // read: their newer content wins and the kept text is dropped.
    if (!current || !*current || !state.kept.last_text || **current != *state.kept.last_text) {
        return;
    }
    if (auto put = with_context(clipboard.set_text(*saved), "set the clipboard"); !put) {
        say_and_log("clipboard: could not restore: " + put.error().format_line());
        return;
    }
    log_line("clipboard restored");
}

void clipboard_restored(DaemonState& state, uint64_t restore) {
    if (restore == state.kept.restores) {
        state.kept.restoring.reset();
    }
}

size_t char_count(std::string_view text) {
    return count_code_points(text);
}

}  // namespace parlow
