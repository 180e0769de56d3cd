#pragma once

#include <memory>
#include <string>

#include "chord.hpp"
#include "core/channel.hpp"
#include "daemon/events.hpp"
#include "daemon/status.hpp"
#include "platform/desktop.hpp"

namespace parlow {

inline constexpr int kDictationHotkey = 1;
inline constexpr int kStreamingHotkey = 2;

// Which of the two chords were held, in one line for the status and the log.
std::string hotkey_status_text(const Chord& dictation, const Chord& streaming, bool dictation_held,
                               bool streaming_held);

// Body of the hotkey thread: holds both chords, reports which it got, then
// turns every press into Toggle or ToggleStream until no more can come.
void hotkey_thread(platform::HotkeySource& source, Chord dictation, Chord streaming,
                   Sender<DaemonEvent> events, SharedStatus status);

}  // namespace parlow
