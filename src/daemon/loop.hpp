#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture.hpp"
#include "config.hpp"
#include "core/channel.hpp"
#include "core/fs.hpp"
#include "daemon/decoder.hpp"
#include "daemon/events.hpp"
#include "daemon/status.hpp"
#include "daemon/streaming.hpp"
#include "platform/desktop.hpp"
#include "platform/sound.hpp"

// The daemon's main thread: its working state, the event loop and the
// periodic work of its quiet passes.
namespace parlow {

using DaemonClock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kLoopWait{100};
// The level meter looks at this many of the latest frames.
inline constexpr uint64_t kLevelFrames = 2048;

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

// Owned by the main thread alone.
struct DaemonState {
    Config config;
    fs::path config_path;
    ConfigStamp config_stamp;
    // Read while a capture ran; applied when the next recording starts.
    std::optional<Config> pending_config;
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
    bool streaming = false;
    // True until the recogniser is first asked for, and after an idle unload.
    bool recogniser_unloaded = true;
    bool quit_requested = false;
    // Deliver without touching the clipboard or the keyboard.
    bool fake_delivery = false;

    // The windows the capture's text may be pasted into.
    std::optional<platform::WindowId> target_window;
    std::optional<platform::WindowId> stream_window;
    // The end of the last batch capture, until its timings are recorded.
    std::optional<DaemonClock::time_point> capture_stopped;

    // Streaming dictation: frames already cut into phrase chunks, or fed to
    // the streaming recogniser since the current phrase began.
    std::optional<OnlineRecognizer> online;
    uint64_t stream_mark = 0;
    uint64_t fed = 0;
    uint64_t phrase_start = 0;
    // Phrase chunks sent to the decoder whose text has not come back yet.
    uint32_t phrases_in_flight = 0;
    // The previous hypothesis, the part of the phrase already pasted, and
    // every phrase of the run for the history.
    std::string partial_text;
    std::string pasted_text;
    std::string streamed_text;

    // The user's clipboard text kept while a dictation runs.
    std::optional<std::string> saved_clipboard;
    std::optional<std::string> last_text;
    std::optional<DaemonClock::time_point> restore_at;
    // The clipboard's fetch count at the paste, when it counts fetches.
    std::optional<uint64_t> fetches_at_paste;
};

Phase status_phase(const DaemonState& state);

// The phase step: the phase, the generation, the seconds, the level and the
// streaming flag of the status in one update; going idle ends streaming.
void set_phase(DaemonState& state, Phase phase);

// A re-read configuration becomes the one in force.
void apply_config(DaemonState& state, Config config);

// One event other than Quit.
void handle_daemon_event(DaemonState& state, DaemonEvent event);

// The root mean square of the latest frames' deviation from their mean,
// over every channel; 0 without samples.
float recent_level(const Capture& capture);

// The periodic steps of a quiet pass.
void watch_config(DaemonState& state);
void update_level(DaemonState& state);
void unload_when_idle(DaemonState& state);
void run_periodic_steps(DaemonState& state);

// Waits for events, 100 ms at a time, until Quit or a spoken quit.
void run_main_loop(DaemonState& state, Receiver<DaemonEvent>& events);

}  // namespace parlow
