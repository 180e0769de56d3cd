/*
 * Drives the daemon's state from one thread. run_main_loop takes events one at a time and hands
 * them to handle_daemon_event, and calls run_periodic_steps when a wait ends without an event.
 * next_quiet_pass sets how long that wait may be, so a daemon with nothing to look after sleeps
 * until an event comes.
 */
#include "daemon/loop.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "config/log.hpp"
#include "daemon/delivery.hpp"
#include "daemon/flow.hpp"
#include "daemon/say.hpp"
#include "daemon/streaming.hpp"

namespace parlow {
namespace {

void report_if_failed(DaemonState& state, const Result<void>& step) {
    if (!step) {
        // A second notice would say the words were not transcribed; they were.
        report_failure(state, step.error().format_line(), step.error().kind() != ErrorKind::Told);
    }
}

}  // namespace

// What a toggle does depends on the current state, with streaming looked at first: Toggle stops a
// streaming run, else ends a batch recording, else starts one. Quit matches no branch, as
// run_main_loop deals with it before calling here.
void handle_daemon_event(DaemonState& state, DaemonEvent event) {
    if (std::holds_alternative<Toggle>(event)) {
        if (state.streaming) {
            report_if_failed(state, stop_streaming(state));
        } else if (status_phase(state) == Phase::Recording) {
            report_if_failed(state, end_batch_capture(state));
        } else {
            // A clip still decoding becomes stale.
            report_if_failed(state, start_recording(state, false));
        }
    } else if (std::holds_alternative<ToggleStream>(event)) {
        if (state.streaming) {
            report_if_failed(state, stop_streaming(state));
        } else if (status_phase(state) != Phase::Recording) {
            report_if_failed(state, start_recording(state, true));
        } else {
            // A capture is already running, so streaming takes it over instead of starting
            // another.
            adopt_capture_for_streaming(state);
        }
    } else if (auto* transcript = std::get_if<Transcript>(&event)) {
        deliver_transcript(state, std::move(*transcript));
    } else if (auto* stream_text = std::get_if<StreamText>(&event)) {
        report_if_failed(state, deliver_stream_text(state, std::move(*stream_text)));
    } else if (auto* failed = std::get_if<DecodeFailed>(&event)) {
        report_failure(state, failed->error);
    } else if (std::holds_alternative<ConfigChanged>(event)) {
        // Only marks the change: next_quiet_pass then asks for a pass in 100 ms, where
        // watch_config looks at the file. Each further event restarts that wait, so a quick burst
        // of changes leads to one look.
        state.config_touched = true;
    } else if (auto* took = std::get_if<ClipboardTook>(&event)) {
        clipboard_took(state, took->offer);
    } else if (auto* restored = std::get_if<ClipboardRestored>(&event)) {
        clipboard_restored(state, restored->restore);
    } else if (std::holds_alternative<PasteReady>(event)) {
        resume_paste(state);
    }
}

// An unchanged stamp ends the pass without reading the file. A failed read leaves the current
// config in force and puts the reason in the status.
void watch_config(DaemonState& state) {
    ConfigStamp stamp = take_config_stamp(state.config_path);
    if (stamp == state.config_stamp) {
        return;
    }
    // Stored first, so a file that cannot be read is not read again until it changes.
    state.config_stamp = stamp;
    auto read = read_config(state.config_path);
    if (!read) {
        std::string chain = read.error().format_line();
        say_and_record("config not applied: " + chain);
        update_status(state, [&](DaemonStatus& s) { s.config_error = chain; });
        return;
    }
    if (status_phase(state) != Phase::Idle) {
        // Kept aside so settings do not change in the middle of a capture or decode; a later
        // successful read replaces it.
        state.pending_config = std::move(*read);
        log_line("config read; waiting for the capture to finish");
        return;
    }
    apply_config(state, std::move(*read));
}

float recent_level(const Capture& capture) {
    // Counted in samples, so stereo gives 2048 * 2 = 4096. A channel count of 0 is taken as 1, or
    // the window would be empty.
    uint64_t window = kLevelFrames * std::max(capture.channels, 1u);
    auto level = capture.samples->read([&](const SampleBlocks& samples) {
        size_t count = static_cast<size_t>(std::min<uint64_t>(window, samples.size()));
        std::vector<float> recent = samples.copy_from(samples.size() - count);
        if (recent.empty()) {
            return 0.0f;
        }
        // Without taking off the mean, a constant offset would read as sound: samples 0.5 and 0.7
        // have mean 0.6 and give 0.1, where a plain root mean square gives about 0.61.
        double mean = 0;
        for (float sample : recent) {
            mean += sample;
        }
        mean /= static_cast<double>(recent.size());
        double sum = 0;
        for (float sample : recent) {
            sum += (sample - mean) * (sample - mean);
        }
        return static_cast<float>(std::sqrt(sum / static_cast<double>(recent.size())));
    });
    return level.value_or(0.0f);
}

void update_level(DaemonState& state) {
    uint64_t generation = state.generation->load();
    float seconds =
        std::chrono::duration<float>(DaemonClock::now() - state.capture_started).count();
    // The status lock is held while the capture's buffer is read: status first, then buffer.
    state.status->update([&](DaemonStatus& s) {
        // The status may have left Recording or moved to another generation; its figures are then
        // left alone.
        if (s.phase != Phase::Recording || s.generation != generation) {
            return;
        }
        s.seconds = seconds;
        s.level = state.capture ? recent_level(*state.capture) : 0.0f;
    });
}

void unload_when_idle(DaemonState& state) {
    uint32_t minutes = state.config.idle_unload_minutes;
    if (minutes == 0 || state.recogniser_unloaded) {
        return;
    }
    auto idle =
        std::chrono::duration_cast<std::chrono::seconds>(DaemonClock::now() - state.last_activity);
    // Whole seconds are compared: with 5 minutes set, 299.9 s counts as 299 and waits for a later
    // pass.
    if (idle.count() < int64_t{minutes} * 60 || status_phase(state) != Phase::Idle) {
        return;
    }
    // The flag is set only when the job was sent, so a failed send is tried again.
    if (state.job_sender.send(DecodeJob::unload())) {
        state.recogniser_unloaded = true;
    }
}

void run_periodic_steps(DaemonState& state) {
    state.config_touched = false;
    streaming_tick(state);
    watch_config(state);
    update_level(state);
    unload_when_idle(state);
    enforce_max_seconds(state);
    restore_clipboard_when_due(state);
}

DaemonClock::time_point next_quiet_pass(const DaemonState& state, DaemonClock::time_point now) {
    auto soon = now + kLoopWait;
    if (!state.config_watched || state.config_touched || state.kept.restore_at || state.streaming ||
        status_phase(state) == Phase::Recording) {
        return soon;
    }
    uint32_t minutes = state.config.idle_unload_minutes;
    if (minutes > 0 && !state.recogniser_unloaded) {
        // An unload that is overdue but held up by a decode has a time in the past; max makes that
        // a retry in 100 ms instead of a busy loop.
        return std::max(soon, state.last_activity + std::chrono::minutes(minutes));
    }
    return DaemonClock::time_point::max();
}

void run_main_loop(DaemonState& state, Receiver<DaemonEvent>& events) {
    while (true) {
        std::optional<DaemonEvent> event;
        // Worked out anew for each wait, since the last event or pass may have changed what is
        // due.
        auto deadline = next_quiet_pass(state, DaemonClock::now());
        RecvStatus got = RecvStatus::Value;
        if (deadline == DaemonClock::time_point::max()) {
            event = events.recv();
            got = event ? RecvStatus::Value : RecvStatus::Closed;
        } else {
            got = events.recv_until(deadline, event);
        }
        switch (got) {
            case RecvStatus::Timeout:
                run_periodic_steps(state);
                // Goes on with the outer loop; event is empty here and must not be read below.
                continue;
            case RecvStatus::Closed:
                return;
            case RecvStatus::Value:
                break;
        }
        if (std::holds_alternative<Quit>(*event)) {
            return;
        }
        handle_daemon_event(state, std::move(*event));
        if (state.quit_requested) {
            return;
        }
    }
}

}  // namespace parlow
