/*
 * Asks the platform for the dictation and streaming chords, publishes in the status and the tray
 * tip which were granted, then turns presses into events for the daemon's main thread. The serving
 * loop runs on the calling thread until the source yields no more presses or the event receiver is
 * gone.
 */
#include "daemon/hotkey.hpp"

#include <vector>

#include "config/log.hpp"

namespace parlow {

std::string hotkey_status_text(const Chord& dictation, const Chord& streaming, bool dictation_held,
                               bool streaming_held, const std::optional<std::string>& why) {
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
    // Nothing holds chords that the session never offered to hold.
    if (why) {
        return "unavailable: " + *why;
    }
    return "unavailable: " + d + " and " + s + " are taken";
}

void serve_hotkeys(platform::HotkeySource& source, Chord dictation, Chord streaming,
                   Sender<DaemonEvent> events, SharedStatus status, TrayTip& tip) {
    std::vector<platform::HotkeyRequest> requests{
        {kDictationHotkey, dictation, "Start or stop dictation"}};
    // Equal chords are requested once, as dictation; streaming then counts as not held, and a
    // press sends Toggle.
    if (streaming != dictation) {
        requests.push_back({kStreamingHotkey, streaming, "Start or stop streaming dictation"});
    }
    platform::HotkeyGrant grant = source.grab(requests);
    // Answers come in request order, and the list may be shorter than the requests: a missing
    // entry counts as not held.
    auto held = [&](size_t index) { return index < grant.held.size() && grant.held[index]; };
    bool dictation_held = held(0);
    bool streaming_held = requests.size() > 1 && held(1);
    std::string text =
        hotkey_status_text(dictation, streaming, dictation_held, streaming_held, grant.why);
    log_line("hotkey: " + text);
    status->update([&](DaemonStatus& s) { s.hotkey = text; });
    tip.set(tray_tip(dictation_held ? std::optional(dictation) : std::nullopt,
                     streaming_held ? std::optional(streaming) : std::nullopt, true));
    if (!dictation_held && !streaming_held) {
        return;
    }
    // An empty id ends the loop; lost() below then tells a source that failed, which has a reason
    // to show, from one that simply ended.
    while (auto id = source.next_press()) {
        bool delivered = true;
        if (*id == kDictationHotkey) {
            delivered = events.send(Toggle{});
        } else if (*id == kStreamingHotkey) {
            delivered = events.send(ToggleStream{});
        }
        // A failed send means nobody receives events any more, so the status and tip are left as
        // they are.
        if (!delivered) {
            return;
        }
    }
    if (auto why = source.lost()) {
        log_line("hotkey: " + *why + "; the hotkeys are gone");
        status->update([&](DaemonStatus& s) { s.hotkey = "unavailable: " + *why; });
        tip.set(tray_tip(std::nullopt, std::nullopt, true));
    }
}

void hotkey_thread(platform::Desktop& desktop, Chord dictation, Chord streaming,
                   Sender<DaemonEvent> events, SharedStatus status, TrayTip& tip,
                   StopHandles& stops) {
    std::unique_ptr<platform::HotkeySource> source = desktop.hotkeys();
    // The callback refers to the local source, so this handle is declared after it and is
    // destroyed before it.
    auto stop = stops.add([&source] { source->stop(); });
    serve_hotkeys(*source, dictation, streaming, std::move(events), std::move(status), tip);
}

}  // namespace parlow
