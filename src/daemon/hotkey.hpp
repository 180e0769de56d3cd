#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/channel.hpp"
#include "daemon/events.hpp"
#include "daemon/status.hpp"
#include "daemon/stops.hpp"
#include "daemon/tray.hpp"
#include "platform/desktop.hpp"
#include "transcript/chord.hpp"

namespace parlow {

inline constexpr int kDictationHotkey = 1;
inline constexpr int kStreamingHotkey = 2;

// Which of the two chords were held, in one line for the status and the log;
// when neither is, `why` is the session's reason, if it has one.
std::string hotkey_status_text(const Chord& dictation, const Chord& streaming, bool dictation_held,
                               bool streaming_held,
                               const std::optional<std::string>& why = std::nullopt);

// Holds both chords on `source`, reports which it got (in the status, the log
// and the tray's tip), then turns every press into Toggle or ToggleStream
// until no more can come; chords the session took away are reported again.
// A streaming chord equal to the dictation chord is refused without asking
// the source.
void serve_hotkeys(platform::HotkeySource& source, Chord dictation, Chord streaming,
                   Sender<DaemonEvent> events, SharedStatus status, TrayTip& tip);

// Body of the hotkey thread: the desktop's hotkey source, served and kept
// stoppable through `stops`.
void hotkey_thread(platform::Desktop& desktop, Chord dictation, Chord streaming,
                   Sender<DaemonEvent> events, SharedStatus status, TrayTip& tip,
                   StopHandles& stops);

}  // namespace parlow
