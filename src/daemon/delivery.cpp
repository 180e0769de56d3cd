#include "daemon/delivery.hpp"

#include "core/utf8.hpp"
#include "daemon/say.hpp"
#include "log.hpp"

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

Result<PasteOutcome> paste_keystroke(platform::PasteKeystroke& keystroke, PasteMode mode,
                                     platform::WindowId target) {
    if (mode == PasteMode::None) {
        return PasteOutcome::NoPasteTool;
    }
    return keystroke.paste(mode, target);
}

void save_clipboard(DaemonState& state) {
    restore_clipboard(state);
    state.saved_clipboard.reset();
    if (state.config.clipboard == ClipboardMode::Replace) {
        return;
    }
    if (auto text = state.desktop->clipboard().text(); text && *text) {
        state.saved_clipboard = std::move(**text);
    }
}

void schedule_restore(DaemonState& state) {
    if (state.saved_clipboard) {
        state.restore_at = DaemonClock::now() + kRestoreDelay;
    }
}

void restore_clipboard(DaemonState& state) {
    state.restore_at.reset();
    std::optional<std::string> saved = std::exchange(state.saved_clipboard, std::nullopt);
    if (!saved) {
        return;
    }
    platform::Clipboard& clipboard = state.desktop->clipboard();
    auto current = clipboard.text();
    // The user copied something since the paste, or the clipboard cannot be
    // read: their newer content wins and the kept text is dropped.
    if (!current || !*current || !state.last_text || **current != *state.last_text) {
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
