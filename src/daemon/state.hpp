#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/capture.hpp"
#include "audio/cue.hpp"
#include "config/config.hpp"
#include "core/channel.hpp"
#include "core/fs.hpp"
#include "daemon/clipboard_retry.hpp"
#include "daemon/decoder.hpp"
#include "daemon/events.hpp"
#include "daemon/status.hpp"
#include "platform/desktop.hpp"
#include "platform/sound.hpp"
#include "sherpa/online.hpp"
#include "transcript/text.hpp"

// The daemon's working state, owned by its main thread alone, and the steps
// that keep the shared status in line with it.
namespace parlow {

using DaemonClock = std::chrono::steady_clock;

// The last-write time and size of a file; two reads of a file that did not
// change give equal stamps.
struct FileStamp {
    int64_t modified_ns = 0;
    uint64_t size = 0;

    bool operator==(const FileStamp&) const = default;
};

// Nothing when the file's metadata cannot be read.
using ConfigStamp = std::optional<FileStamp>;
ConfigStamp take_config_stamp(const fs::path& path);

// One run of streaming dictation: made fresh when the run starts, dropped
// whole when the daemon goes idle.
struct StreamingRun {
    // The window in front when the run started; every streamed paste goes only there.
    std::optional<platform::WindowId> stream_window;
    // The streaming recogniser with its stream, or none for phrase chunks.
    std::optional<OnlineRecognizer> online;
    // Frames of the capture already cut into phrase chunks.
    uint64_t stream_mark = 0;
    // Frames fed to the streaming recogniser, and where the current phrase began.
    uint64_t fed = 0;
    uint64_t phrase_start = 0;
    // Phrase chunks sent to the decoder whose text has not come back yet.
    uint32_t phrases_in_flight = 0;
    // The previous hypothesis, the part of the phrase already pasted, and
    // every phrase of the run for the history.
    std::string partial_text;
    std::string pasted_text;
    std::string streamed_text;
    // A phrase was typed in this run, and the clipboard's fetch count just
    // before the last one was, where it counts fetches.
    bool typed = false;
    std::optional<uint64_t> fetches_at_last_paste;
};

// A batch transcript on its way to the user's window.
struct Delivery {
    // As it goes on the clipboard: the rules' text, and the trailing space when on.
    std::string text;
    // Without trailing white space: what the status, the history and the log show.
    std::string shown;
    float decode_ms = 0;
    std::optional<float> copy_ms;
    std::optional<float> paste_ms;
};

// The user's clipboard text, kept from a recording's start until it goes back
// after the paste.
struct KeptClipboard {
    std::optional<std::string> saved_clipboard;
    // The last text the daemon put on the clipboard: only that is replaced.
    std::optional<std::string> last_text;
    std::optional<DaemonClock::time_point> restore_at;
    // The clipboard's fetch count at the paste, when it counts fetches.
    std::optional<uint64_t> fetches_at_paste;
    // The last paste took the primary selection, which is to be given back.
    bool primary_taken = false;
    // The saved text a clipboard that may stall is given back on the retry
    // thread, until ClipboardRestored names restore `restores`.
    std::optional<std::string> restoring;
    uint64_t restores = 0;
    // Transcripts the clipboard did not take (GNOME Shell holding the
    // focus), oldest first, as the clipboard gets them. While there are
    // some, the clipboard is the retry thread's until it took offer `offered`.
    std::vector<std::string> pending;
    uint64_t offered = 0;
    // A streaming run that ended on a phrase it could not type: its
    // generation and the text it left (or kept) for the clipboard, which the
    // run's phrases still being decoded join.
    struct UnpastedRun {
        uint64_t generation = 0;
        std::string text;
    };
    std::optional<UnpastedRun> unpasted_run;
};

struct DaemonState {
    Config config;
    // The rules of `config`, prepared whenever a configuration is applied.
    PreparedRules rules{config};
    fs::path config_path;
    ConfigStamp config_stamp;
    // Read while a capture ran; applied when the next recording starts.
    std::optional<Config> pending_config;
    // Whether a watch tells of changes to config.toml (else every quiet pass
    // looks), and whether it told of one since the last look.
    bool config_watched = false;
    bool config_touched = false;
    uint64_t config_revision = 0;

    Sender<DecodeJob> job_sender;
    SharedStatus status;
    // Raised at every recording start; results of an older value are stale.
    std::shared_ptr<std::atomic<uint64_t>> generation;
    std::shared_ptr<platform::Desktop> desktop;
    platform::Sound sound;

    // The running capture, or none.
    std::optional<Capture> capture;

    DaemonClock::time_point last_activity;
    DaemonClock::time_point capture_started;
    // True until the recogniser is first asked for, and after an idle unload.
    bool recogniser_unloaded = true;
    bool quit_requested = false;
    // Deliver without touching the clipboard or the keyboard.
    bool fake_delivery = false;

    // The window a batch transcript may be pasted into.
    std::optional<platform::WindowId> target_window;
    // The end of the last batch capture, until its timings are recorded.
    std::optional<DaemonClock::time_point> capture_stopped;
    // A transcript on the clipboard whose paste waits for the desktop to
    // allow typing (its consent dialog is up); taken up at PasteReady.
    std::optional<Delivery> waiting_paste;
    // The main loop's own channel, for answers that come back to it later.
    Sender<DaemonEvent> events;

    // Present while streaming dictation runs.
    std::optional<StreamingRun> streaming;
    KeptClipboard kept;
    // Offers the kept transcripts to the clipboard again; none in tests
    // that keep nothing.
    std::unique_ptr<ClipboardRetry> clipboard_retry;
};

Phase status_phase(const DaemonState& state);

// Runs `change` on the shared status under its lock.
template <class F>
void update_status(const DaemonState& state, F&& change) {
    state.status->update([&](DaemonStatus& s) { change(s); });
}

// The phase step: the phase, the generation, the seconds, the level and the
// streaming flag of the status in one update; going idle ends streaming.
void set_phase(DaemonState& state, Phase phase);

// A re-read configuration becomes the one in force; one still held from a
// capture is dropped.
void apply_config(DaemonState& state, Config config);

void play_cue_if_on(const DaemonState& state, CueKind cue);

// Appends a delivered text to the history, then prunes it; a failure to
// append is said and logged, one to prune is ignored.
void record_history(const DaemonState& state, std::string_view text);

}  // namespace parlow
