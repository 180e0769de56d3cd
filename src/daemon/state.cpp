/*
 * Keeps the shared status, the prepared rules and the history in step with the main thread's
 * DaemonState. Values are worked out from the state first, then published in a single
 * update_status call, so a reader never sees half of a change.
 */
#include "daemon/state.hpp"

#include <sys/stat.h>

#include <utility>

#include "config/log.hpp"
#include "daemon/say.hpp"
#include "protocol/history.hpp"

namespace parlow {

// A file that stays unreadable gives nothing each time, and two empty stamps compare equal, so
// that counts as no change.
ConfigStamp take_config_stamp(const fs::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // Seconds and nanoseconds join into one number: 2 s and 5 ns give 2,000,000,005.
    return FileStamp{
        static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
        static_cast<uint64_t>(info.st_size)};
}

Phase status_phase(const DaemonState& state) {
    return state.status->update([](const DaemonStatus& s) { return s.phase; });
}

void set_phase(DaemonState& state, Phase phase) {
    if (phase == Phase::Idle) {
        // Must come before has_value() is read below, or going idle would still publish streaming
        // as true.
        state.streaming.reset();
    }
    float seconds = 0;
    if (phase == Phase::Recording) {
        // Counted from capture_started, so a caller sets that before entering Recording.
        seconds = std::chrono::duration<float>(DaemonClock::now() - state.capture_started).count();
    }
    uint64_t generation = state.generation->load();
    bool streaming = state.streaming.has_value();
    update_status(state, [&](DaemonStatus& s) {
        s.phase = phase;
        s.generation = generation;
        s.seconds = seconds;
        s.level = 0;
        s.streaming = streaming;
    });
}

void apply_config(DaemonState& state, Config config) {
    // The old configuration is kept only for the hotkey comparison at the end.
    Config old = std::exchange(state.config, std::move(config));
    state.rules = PreparedRules(state.config);
    // A file read during a capture is older than the one applied now.
    state.pending_config.reset();
    uint64_t revision = ++state.config_revision;
    std::string paste(paste_mode_name(state.config.paste));
    // Logged first, so a client that sees the new revision finds the line.
    log_line("config applied (revision " + std::to_string(revision) + ")");
    update_status(state, [&](DaemonStatus& s) {
        s.config_revision = revision;
        // An applied configuration clears the error left by an earlier failed read.
        s.config_error.reset();
        s.paste = paste;
    });
    if (old.hotkey != state.config.hotkey || old.stream_hotkey != state.config.stream_hotkey) {
        say_and_log("a hotkey change needs a daemon restart");
    }
}

void play_cue_if_on(const DaemonState& state, CueKind cue) {
    if (state.config.tones) {
        play_cue(cue);
    }
}

void record_history(const DaemonState& state, std::string_view text) {
    if (auto appended = append_history(text); !appended) {
        say_and_log("history: " + appended.error().format_line());
    }
    (void)prune_history(state.config.history_days);
}

}  // namespace parlow
