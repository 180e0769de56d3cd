#include "daemon/hotkey.hpp"

#include "log.hpp"

namespace parlow {

std::string hotkey_status_text(const Chord& dictation, const Chord& streaming, bool dictation_held,
                               bool streaming_held) {
    std::string d = format_chord(dictation);
    std::string s = format_chord(streaming);
    if (dictation_held && streaming_held) {
        return d + " \u00b7 " + s + " streams";
    }
    if (dictation_held) {
        return d + " \u00b7 " + s + " unavailable";
    }
    if (streaming_held) {
        return d + " unavailable \u00b7 " + s + " streams";
    }
    return "unavailable: " + d + " and " + s + " are taken";
}

void hotkey_thread(platform::HotkeySource& source, Chord dictation, Chord streaming,
                   Sender<DaemonEvent> events, SharedStatus status) {
    bool dictation_held = source.grab(kDictationHotkey, dictation);
    bool streaming_held = source.grab(kStreamingHotkey, streaming);
    std::string text = hotkey_status_text(dictation, streaming, dictation_held, streaming_held);
    log_line("hotkey: " + text);
    status->update([&](DaemonStatus& s) { s.hotkey = text; });
    if (!dictation_held && !streaming_held) {
        return;
    }
    while (auto id = source.next_press()) {
        bool delivered = true;
        if (*id == kDictationHotkey) {
            delivered = events.send(Toggle{});
        } else if (*id == kStreamingHotkey) {
            delivered = events.send(ToggleStream{});
        }
        if (!delivered) {
            return;
        }
    }
}

}  // namespace parlow
