#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "daemon/state.hpp"
#include "platform/desktop.hpp"

// How a transcript reaches the user's window: the clipboard, then the paste
// chord; and the user's own clipboard text put back afterwards.
namespace parlow {

// A paste that did not fail: the chord was typed; or it was not, and the text
// stays on the clipboard for the user: this mode types nothing here, the
// hotkey's keys were still held, no window is in front, or another one is;
// or it waits for the desktop to allow the tool to type. Or the clipboard
// did not take the text, and nothing was typed (NotCopied).
enum class PasteOutcome {
    Pasted,
    NoPasteTool,
    KeysHeld,
    NoWindow,
    FocusChanged,
    Waiting,
    NotCopied
};

struct PasteResult {
    PasteOutcome outcome;
    // The clipboard's fetch count just before the keystroke.
    std::optional<uint64_t> fetches;
    // The window pastes the primary selection, which holds the text too.
    bool primary = false;
    // Why no tool types the paste here (NoPasteTool): "wtype needs a Wayland session".
    std::string no_tool = {};
};

// The earliest restore after a paste, and how long a clipboard that counts
// fetches waits for the paste target to fetch the text before the text is
// left there for the user.
inline constexpr std::chrono::milliseconds kRestoreDelay{150};
inline constexpr std::chrono::milliseconds kFetchWait{5000};

// Why a text was left on the clipboard instead of pasted.
inline constexpr std::string_view kNoWindow =
    "Could not read the focused window; paste it yourself";
inline constexpr std::string_view kFocusChanged = "Focus changed; paste it yourself";
inline constexpr std::string_view kKeysHeld = "Hotkey still held; paste it yourself";
inline constexpr std::string_view kNotFetched =
    "The window did not take the text; paste it yourself";
inline constexpr std::string_view kNotAllowedYet =
    "The desktop has not allowed typing yet; paste it yourself";

// The text as the clipboard gets it: without the line ends it finishes with.
std::string_view clipboard_form(std::string_view text);

// Puts clipboard_form(text) on the clipboard; a trailing space stays.
Result<void> copy_to_clipboard(platform::Clipboard& clipboard, std::string_view text);

// copy_to_clipboard begun: the call returned gives its answer (see
// Clipboard::begin_set_text).
std::move_only_function<Result<void>()> begin_copy_to_clipboard(platform::Clipboard& clipboard,
                                                                std::string_view text);

// Types the paste chord with the mode's tool, once the keys of `chords` are
// released, into the window in front when it is `target`. A tool the desktop
// has not allowed yet types nothing (Waiting): it asks off this thread, and
// `when_ready` runs, on another thread, once the answer is in. The primary
// selection is served by `take_primary`, by default the clipboard's own.
// A copy still under way is awaited by `copied` (false: it failed) once the
// window is known, before the clipboard is used again.
Result<PasteResult> paste_keystroke(
    platform::Desktop& desktop, PasteMode mode, std::optional<platform::WindowId> target,
    std::span<const Chord> chords = {}, std::function<void()> when_ready = [] {},
    std::function<Result<void>()> take_primary = {}, std::function<bool()> copied = {});

// What is left of kCopyWait, a delivery's wait for the clipboard in all,
// after a copy that took `copy_ms`.
std::chrono::milliseconds primary_wait(std::optional<float> copy_ms);

// Serves the primary selection for a paste. A clipboard that may stall does
// it on the retry thread, waiting `wait` at most; a try still under way is
// given back like a taken selection.
Result<void> take_primary(DaemonState& state, std::chrono::milliseconds wait);

// Lets the mode's tool ask the desktop for leave to type while the user
// speaks, so that the first paste (a streamed phrase above all) does not find
// the question still open; `when_ready` runs as for paste_keystroke.
void prepare_paste_keystroke(platform::Desktop& desktop, PasteMode mode,
                             std::function<void()> when_ready);

// Why a paste left the text on the clipboard; nothing for Pasted, and for
// NotCopied, where the text is not there. Without a paste tool: "No paste
// tool available: " and why.
std::optional<std::string> copied_reason(const PasteResult& result);

// The hotkeys whose keys the paste waits for.
std::vector<Chord> hotkey_chords(const Config& config);

// At a recording start: a pending restore is done first, then the user's
// clipboard text is kept when the clipboard mode is "keep". On a clipboard
// that may stall nothing is written: a restore due is kept for this
// recording without a read, and a saved text not given back yet stays the
// saved text while the clipboard still holds our transcript.
void save_clipboard(DaemonState& state);

// After a paste: the kept text (and the primary selection the paste took)
// goes back once restore_step says so.
void schedule_restore(DaemonState& state, const PasteResult& pasted);

enum class RestoreStep { Wait, Restore, KeepTranscript };

// Restore 150 ms after the paste for a clipboard that cannot count fetches;
// for one that can, once the paste target has fetched the text and 150 ms
// have passed. Nothing fetched within kFetchWait: the transcript is kept.
RestoreStep restore_step(DaemonState& state, DaemonClock::time_point now);

// The paste target never took the transcript: it stays on the clipboard, the
// saved text is dropped, and the user is told.
void keep_transcript(DaemonState& state);

// Puts the kept text back, but only over the daemon's own last text. A
// clipboard that may stall gets it on the retry thread, tried until it can.
void restore_clipboard(DaemonState& state);

// The retry thread has done restore `restore`.
void clipboard_restored(DaemonState& state, uint64_t restore);

// The primary selection that a paste took holds its old text again (on the
// retry thread for a clipboard that may stall).
void give_back_primary(DaemonState& state);

// Characters (Unicode scalar values) of a text, for the log lines.
size_t char_count(std::string_view text);

}  // namespace parlow
