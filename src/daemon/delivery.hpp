#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "daemon/state.hpp"
#include "platform/desktop.hpp"

// How a transcript reaches the user's window: the clipboard, then the paste
// chord; and the user's own clipboard text put back afterwards.
namespace parlow {

// A paste that did not fail: the chord was typed, or no tool types it here
// (the text stays on the clipboard for the user) and `no_tool` says why.
struct PasteOutcome {
    std::optional<std::string> no_tool;
};

// The notice's body when no tool types the paste: "No paste tool available"
// and why ("wtype needs a Wayland session").
std::string no_paste_tool_body(std::string_view why);

// The earliest restore after a paste, and the latest for a clipboard that
// waits for the paste target to fetch the text.
inline constexpr std::chrono::milliseconds kRestoreDelay{150};
inline constexpr std::chrono::milliseconds kRestoreLimit{1000};

// Why a text was left on the clipboard instead of pasted.
inline constexpr std::string_view kNoWindow =
    "Could not read the focused window; paste it yourself";
inline constexpr std::string_view kFocusChanged = "Focus changed; paste it yourself";

// The text as the clipboard gets it: without the line ends it finishes with.
std::string_view clipboard_form(std::string_view text);

// Puts clipboard_form(text) on the clipboard; a trailing space stays.
Result<void> copy_to_clipboard(platform::Clipboard& clipboard, std::string_view text);

// Types the paste chord for `target` with the mode's tool; NoPasteTool when
// there is none.
Result<PasteOutcome> paste_keystroke(platform::Desktop& desktop, PasteMode mode,
                                     platform::WindowId target);

// At a recording start: a pending restore is done first, then the user's
// clipboard text is kept when the clipboard mode is "keep".
void save_clipboard(DaemonState& state);

// After a paste: the kept text goes back once restore_is_due. `fetches` is
// the clipboard's fetch count taken just before the keystroke.
void schedule_restore(DaemonState& state, std::optional<uint64_t> fetches);

// 150 ms after the paste for a clipboard that cannot count fetches; for one
// that can, once the paste target has fetched the text and 150 ms have
// passed, or 1 s after the paste, whichever comes first.
bool restore_is_due(DaemonState& state, DaemonClock::time_point now);

// Puts the kept text back, but only over the daemon's own last text.
void restore_clipboard(DaemonState& state);

// Characters (Unicode scalar values) of a text, for the log lines.
size_t char_count(std::string_view text);

}  // namespace parlow
