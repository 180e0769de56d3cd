#include "daemon/delivery.hpp"

#include "config/log.hpp"
#include "core/utf8.hpp"
#include "daemon/say.hpp"

namespace parlow {

std::string_view clipboard_form(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

Result<void> copy_to_clipboard(platform::Clipboard& clipboard, std::string_view text) {
    return with_context(clipboard.set_text(clipboard_form(text)), "set clipboard text");
}

Result<PasteOutcome> paste_keystroke(platform::Desktop& desktop, PasteMode mode,
                                     platform::WindowId target) {
    auto chosen = platform::choose_paste_tool(desktop, mode);
    if (!chosen) {
        // The reasons without their "no paste tool" context.
        return PasteOutcome{chosen.error().chain().back()};
    }
    PV_TRY(chosen->keystroke->paste(target));
    return PasteOutcome{};
}

std::string no_paste_tool_body(std::string_view why) {
    return "No paste tool available: " + std::string(why);
}

void save_clipboard(DaemonState& state) {
    restore_clipboard(state);
    state.kept.saved_clipboard.reset();
    if (state.config.clipboard == ClipboardMode::Replace) {
        return;
    }
    if (auto text = state.desktop->clipboard().text(); text && *text) {
        state.kept.saved_clipboard = std::move(**text);
    }
}

void schedule_restore(DaemonState& state, std::optional<uint64_t> fetches) {
    if (state.kept.saved_clipboard) {
        state.kept.restore_at = DaemonClock::now() + kRestoreDelay;
        state.kept.fetches_at_paste = fetches;
    }
}

bool restore_is_due(DaemonState& state, DaemonClock::time_point now) {
    if (!state.kept.restore_at || now < *state.kept.restore_at) {
        return false;
    }
    if (!state.kept.fetches_at_paste) {
        return true;
    }
    // An X11 program fetches the text after it handles the keystroke; our
    // old text must not be what it gets.
    std::optional<uint64_t> fetches = state.desktop->clipboard().fetches();
    bool fetched = !fetches || *fetches > *state.kept.fetches_at_paste;
    return fetched || now >= *state.kept.restore_at - kRestoreDelay + kRestoreLimit;
}

void restore_clipboard(DaemonState& state) {
    state.kept.restore_at.reset();
    state.kept.fetches_at_paste.reset();
    std::optional<std::string> saved = std::exchange(state.kept.saved_clipboard, std::nullopt);
    if (!saved) {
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

size_t char_count(std::string_view text) {
    return count_code_points(text);
}

}  // namespace parlow
