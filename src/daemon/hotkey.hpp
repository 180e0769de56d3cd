#pragma once

#include <memory>
#include <string>

#include "core/channel.hpp"
#include "daemon/events.hpp"
#include "daemon/status.hpp"
#include "daemon/stops.hpp"
#include "platform/desktop.hpp"
#include "transcript/chord.hpp"

namespace parlow {

inline constexpr int kDictationHotkey = 1;
inline constexpr int kStreamingHotkey = 2;

// Which of the two chords were held, in one line for the status and the log.
std::string hotkey_status_text(const Chord& dictation, const Chord& streaming, bool dictation_held,
                               bool streaming_held);

// Holds both chords on `source`, reports which it got, then turns every press
// into Toggle or ToggleStream until no more can come. A streaming chord equal
// to the dictation chord is refused without asking the source.
void serve_hotkeys(platform::HotkeySource& source, Chord dictation, Chord streaming,
                   Sender<DaemonEvent> events, SharedStatus status);

// Body of the hotkey thread: the desktop's hotkey source, served and kept
// stoppable through `stops`.
void hotkey_thread(platform::Desktop& desktop, Chord dictation, Chord streaming,
                   Sender<DaemonEvent> events, SharedStatus status, StopHandles& stops);

}  // namespace parlow
