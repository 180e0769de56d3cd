#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "config.hpp"
#include "core/error.hpp"
#include "daemon/loop.hpp"
#include "platform/desktop.hpp"

// How a transcript reaches the user's window: the clipboard, then the paste
// chord; and the user's own clipboard text put back afterwards.
namespace parlow {

using platform::PasteOutcome;

inline constexpr std::chrono::milliseconds kRestoreDelay{150};

// The text as the clipboard gets it: without the line ends it finishes with.
std::string_view clipboard_form(std::string_view text);

// Puts clipboard_form(text) on the clipboard; a trailing space stays.
Result<void> copy_to_clipboard(platform::Clipboard& clipboard, std::string_view text);

// Types the paste chord for `target`; mode "none" types nothing.
Result<PasteOutcome> paste_keystroke(platform::PasteKeystroke& keystroke, PasteMode mode,
                                     platform::WindowId target);

// At a recording start: a pending restore is done first, then the user's
// clipboard text is kept when the clipboard mode is "keep".
void save_clipboard(DaemonState& state);

// After a paste: the kept text goes back 150 ms later.
void schedule_restore(DaemonState& state);

// Puts the kept text back, but only over the daemon's own last text.
void restore_clipboard(DaemonState& state);

// Characters (Unicode scalar values) of a text, for the log lines.
size_t char_count(std::string_view text);

}  // namespace parlow
