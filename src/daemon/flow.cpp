#include "daemon/flow.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "audio.hpp"
#include "capture.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "cue.hpp"
#include "daemon/delivery.hpp"
#include "daemon/notices.hpp"
#include "daemon/say.hpp"
#include "daemon/streaming.hpp"
#include "log.hpp"
#include "model_lock.hpp"
#include "protocol/history.hpp"
#include "text.hpp"

namespace parlow {
namespace {

constexpr double kPauseRms = 0.008;
constexpr float kShortestBatchSeconds = 0.3f;
constexpr float kShortestRemainderSeconds = 0.25f;

constexpr std::string_view kNoWindow = "Could not read the focused window; paste it yourself";
constexpr std::string_view kFocusChanged = "Focus changed; paste it yourself";

float milliseconds_since(DaemonClock::time_point start) {
    return std::chrono::duration<float, std::milli>(DaemonClock::now() - start).count();
}

void set_status(DaemonState& state, auto&& change) {
    state.status->update([&](DaemonStatus& s) { change(s); });
}

void play_cue_if_on(const DaemonState& state, CueKind cue) {
    if (state.config.tones) {
        play_cue(cue);
    }
}

// The RMS of a clip; an empty one counts as one sample.
double root_mean_square(std::span<const float> samples) {
    double sum = 0.0;
    for (float x : samples) {
        sum += static_cast<double>(x) * x;
    }
    return std::sqrt(sum / static_cast<double>(samples.empty() ? 1 : samples.size()));
}

// The mono clip of a capture that has ended, with its rate and device error.
struct EndedCapture {
    std::vector<float> mono;
    uint32_t rate = 0;
    std::optional<std::string> error;
};

EndedCapture end_capture(Capture capture) {
    EndedCapture ended;
    ended.error = capture_error_text(*capture.error);
    CapturedAudio audio = finish_capture(std::move(capture));
    ended.mono = downmix_to_mono(audio.samples, audio.channels);
    ended.rate = audio.sample_rate;
    return ended;
}

Result<std::vector<float>> prepare_clip(std::span<const float> mono, uint32_t rate) {
    std::vector<float> clip = PV_TRY(resample_to_16k(mono, rate));
    auto_gain(clip);
    return clip;
}

// "i" alone and "i'..." take a capital wherever they stand.
std::string capitalise_pronoun(std::string text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view piece(text.data() + start, end - start);
        if (piece == "i" || piece.starts_with("i'")) {
            text[start] = 'I';
        }
        start = end + 1;
    }
    return text;
}

// A streaming run that ended well: what was streamed reaches the history.
void finish_streaming_run(DaemonState& state) {
    record_streamed_history(state);
    play_cue_if_on(state, CueKind::Done);
    set_phase(state, Phase::Idle);
}

// True when streaming runs on the streaming recogniser; without its model the
// run falls back to phrase chunks, and says why.
bool use_streaming_recognizer(DaemonState& state) {
    if (!state.config.stream_online) {
        return false;
    }
    if (auto created = create_streaming_recognizer(state); !created) {
        say_and_record("streaming model unavailable; using phrase chunks instead: " +
                       created.error().format_line());
        return false;
    }
    return true;
}

void append_delivered_history(const DaemonState& state, std::string_view text) {
    if (auto appended = append_history(text); !appended) {
        say_and_log("history: " + appended.error().format_line());
    }
    (void)prune_history(state.config.history_days);
}

}  // namespace

Result<void> start_recording(DaemonState& state, bool streaming) {
    if (state.pending_config) {
        Config pending = std::move(*state.pending_config);
        state.pending_config.reset();
        apply_config(state, std::move(pending));
    }
    Capture capture = PV_TRY(open_capture(state.sound, state.config.device));

    state.generation->fetch_add(1);
    state.recogniser_unloaded = false;
    state.last_activity = state.capture_started = DaemonClock::now();
    state.capture.reset();
    state.capture = std::move(capture);

    save_clipboard(state);

    state.streaming = streaming;
    state.stream_mark = 0;
    state.phrases_in_flight = 0;
    state.stream_window.reset();
    if (streaming) {
        state.stream_window = state.desktop->windows().foreground();
    }
    state.streamed_text.clear();

    set_phase(state, Phase::Recording);
    std::string device = state.capture->device_name;
    set_status(state, [&](DaemonStatus& s) { s.device = device; });
    (void)state.job_sender.send(DecodeJob::preload());
    play_cue_if_on(state, CueKind::Start);
    log_line("recording on " + device + (streaming ? " (streaming)" : ""));

    if (streaming) {
        use_streaming_recognizer(state);
    }
    return {};
}

Result<void> end_batch_capture(DaemonState& state) {
    state.capture_stopped = DaemonClock::now();
    play_cue_if_on(state, CueKind::Stop);
    if (!state.capture) {
        set_phase(state, Phase::Idle);
        return {};
    }
    Capture capture = std::move(*state.capture);
    state.capture.reset();
    state.target_window = state.desktop->windows().foreground();

    EndedCapture ended = end_capture(std::move(capture));
    uint32_t rate = ended.rate == 0 ? 1 : ended.rate;
    float seconds = static_cast<float>(ended.mono.size()) / static_cast<float>(rate);
    if (seconds < kShortestBatchSeconds) {
        if (ended.error) {
            say_and_log("audio device failed before anything was captured: " + *ended.error);
        }
        set_phase(state, Phase::Idle);
        return {};
    }
    if (ended.error) {
        say_and_log(fmt::format("audio device failed mid-capture ({}); delivering {:.1f}s",
                                *ended.error, seconds));
    }
    say_and_log(fmt::format("capture {:.1f}s rms {:.4f}", seconds, root_mean_square(ended.mono)));

    // A recording that ran past the limit is delivered up to the limit.
    float limit = state.config.max_seconds;
    if (limit > 0 && seconds > limit) {
        auto frames = static_cast<size_t>(static_cast<double>(limit) * rate);
        ended.mono.resize(std::min(frames, ended.mono.size()));
    }

    std::vector<float> clip = PV_TRY(prepare_clip(ended.mono, ended.rate));
    set_phase(state, Phase::Decoding);
    uint64_t generation = state.generation->load();
    if (!state.job_sender.send(
            DecodeJob::batch(state.config.chunk_seconds, generation, std::move(clip)))) {
        return fail("decoder thread is gone");
    }
    return {};
}

namespace {

// Stops streaming with the streaming recogniser: its last words are pasted now.
Result<void> stop_online_streaming(DaemonState& state) {
    if (!state.capture) {
        finish_streaming_run(state);
        return {};
    }
    EndedCapture ended = end_capture(std::move(*state.capture));
    state.capture.reset();

    OnlineRecognizer& online = *state.online;
    if (ended.mono.size() > state.fed) {
        std::span<const float> rest = std::span(ended.mono).subspan(state.fed);
        if (rest.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
            PV_TRY(online.accept(rest, ended.rate));
        }
    }
    PV_TRY(online.finish_input());
    std::string phrase = phrase_text(online.result_text());

    if (!phrase.empty()) {
        std::string pasted(trim(state.pasted_text));
        auto rest = rest_after_words(phrase, pasted);
        if (!rest) {
            log_and_notify("Streaming stopped", "The final words were revised and not pasted");
        } else if (!rest->empty()) {
            PV_TRY(paste_streamed(state, *rest, true));
        }
    }

    finish_streaming_run(state);
    return {};
}

// Stops phrase-chunk streaming: the audio after the last cut goes to the
// decoder as the final phrase, behind any phrase still being decoded.
Result<void> stop_chunk_streaming(DaemonState& state) {
    if (!state.capture) {
        // A second press while the final phrase decodes: what was pasted stays.
        record_streamed_history(state);
        set_phase(state, Phase::Idle);
        return {};
    }
    EndedCapture ended = end_capture(std::move(*state.capture));
    state.capture.reset();
    if (ended.error) {
        say_and_log("audio device failed mid-capture (" + *ended.error + ")");
    }
    uint32_t rate = ended.rate == 0 ? 1 : ended.rate;
    uint64_t frames = ended.mono.size();
    bool short_rest = state.stream_mark >= frames ||
                      static_cast<float>(frames - state.stream_mark) / static_cast<float>(rate) <
                          kShortestRemainderSeconds;
    if (short_rest && state.phrases_in_flight == 0) {
        finish_streaming_run(state);
        return {};
    }

    std::vector<float> clip;
    if (!short_rest) {
        auto prepared = prepare_clip(std::span(ended.mono).subspan(state.stream_mark), ended.rate);
        if (!prepared) {
            set_phase(state, Phase::Idle);
            return fail(std::move(prepared).error());
        }
        clip = std::move(*prepared);
    }
    set_phase(state, Phase::Decoding);
    uint64_t generation = state.generation->load();
    if (!state.job_sender.send(DecodeJob::phrase(true, generation, std::move(clip)))) {
        set_phase(state, Phase::Idle);
        return fail("decoder thread is gone");
    }
    return {};
}

}  // namespace

Result<void> stop_streaming(DaemonState& state) {
    play_cue_if_on(state, CueKind::Stop);
    return state.online ? stop_online_streaming(state) : stop_chunk_streaming(state);
}

void adopt_capture_for_streaming(DaemonState& state) {
    state.streaming = true;
    uint64_t frames =
        state.capture ? captured_frames(*state.capture->samples, state.capture->channels) : 0;
    state.stream_mark = frames;
    state.phrases_in_flight = 0;
    state.streamed_text.clear();
    state.stream_window = state.desktop->windows().foreground();
    if (use_streaming_recognizer(state)) {
        state.fed = state.phrase_start = frames;
    }
    set_status(state, [](DaemonStatus& s) { s.streaming = true; });
    log_line("streaming adopted the current capture");
}

Result<void> create_streaming_recognizer(DaemonState& state) {
    fs::path dir = PV_TRY(streaming_model_dir());
    SherpaApiRef api = PV_TRY(probe_sherpa_runtime());
    OnlineRecognizer online = PV_TRY(create_online_recognizer(api, dir));
    state.online.reset();
    state.online = std::move(online);
    state.partial_text.clear();
    state.pasted_text.clear();
    state.fed = 0;
    state.phrase_start = 0;
    log_line("streaming model " + display(dir));
    return {};
}

bool ends_in_pause(std::span<const float> samples, uint32_t rate) {
    auto window = static_cast<size_t>(static_cast<float>(rate) * kPauseWindowSeconds);
    if (window == 0 || samples.size() < window) {
        return false;
    }
    return root_mean_square(samples.last(window)) < kPauseRms;
}

std::string phrase_text(std::string_view raw) {
    std::string cased;
    cased.reserve(raw.size());
    bool capitalise_next = true;
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t start = pos;
        char32_t c = next_code_point(raw, pos);
        std::string_view character = raw.substr(start, pos - start);
        if (is_alphabetic(c)) {
            cased += capitalise_next ? uppercase(character) : lowercase(character);
            capitalise_next = false;
            continue;
        }
        cased += character;
        if (c == '.' || c == '!' || c == '?' || c == '\n') {
            capitalise_next = true;
        }
    }
    return capitalise_pronoun(std::move(cased));
}

std::string stable_prefix(std::string_view previous, std::string_view hypothesis) {
    // Compared by whole characters, so the prefix never ends inside one.
    size_t common = 0;
    size_t a = 0;
    size_t b = 0;
    while (a < previous.size() && b < hypothesis.size()) {
        size_t a_start = a;
        size_t b_start = b;
        next_code_point(previous, a);
        next_code_point(hypothesis, b);
        if (previous.substr(a_start, a - a_start) != hypothesis.substr(b_start, b - b_start)) {
            break;
        }
        common = a;
    }
    std::string_view shared = previous.substr(0, common);
    size_t last_space = shared.rfind(' ');
    if (last_space == std::string_view::npos) {
        return {};
    }
    return std::string(trim_end(shared.substr(0, last_space)));
}

std::optional<std::string_view> rest_after_words(std::string_view text, std::string_view prefix) {
    if (prefix.empty()) {
        return trim(text);
    }
    if (!text.starts_with(prefix)) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(prefix.size());
    if (rest.empty()) {
        return rest;
    }
    // "the cat" is not pasted text of "the cats".
    size_t pos = 0;
    if (!is_white_space(next_code_point(rest, pos))) {
        return std::nullopt;
    }
    return trim(rest);
}

Result<void> update_partial(DaemonState& state, std::string_view phrase) {
    std::string stable = stable_prefix(state.partial_text, phrase);
    if (stable.size() <= state.pasted_text.size()) {
        return {};
    }
    auto rest = rest_after_words(stable, state.pasted_text);
    if (!rest) {
        log_line("streaming: revision past the pasted prefix; waiting for handoff");
        return {};
    }
    if (!rest->empty()) {
        PV_TRY(paste_streamed(state, *rest, false));
    }
    state.pasted_text = std::move(stable);
    return {};
}

Result<void> finish_phrase(DaemonState& state, std::string_view phrase) {
    std::string_view finished = trim(phrase);
    if (finished.empty()) {
        return {};
    }
    auto rest = rest_after_words(finished, trim(state.pasted_text));
    if (!rest) {
        log_line("streaming: final phrase revised pasted text; not re-pasting it");
        return {};
    }
    if (!rest->empty()) {
        PV_TRY(paste_streamed(state, *rest, false));
    }
    state.pasted_text = std::string(finished);
    return {};
}

Result<void> paste_streamed(DaemonState& state, std::string_view text, bool final) {
    std::optional<platform::WindowId> window = state.desktop->windows().foreground();
    std::string clipboard_text(text);
    if (!final) {
        // The next phrase continues after a blank.
        clipboard_text += ' ';
    }
    std::string cleaned =
        state.config.cleanup ? remove_fillers(text, state.config.fillers) : std::string(text);
    std::string recorded(trim(cleaned));
    if (recorded.empty()) {
        return {};
    }
    state.streamed_text += recorded;
    state.streamed_text += ' ';
    set_status(state, [&](DaemonStatus& s) { s.text = recorded; });
    if (state.fake_delivery) {
        log_line("streamed (fake delivery)");
        return {};
    }

    PV_TRY(copy_to_clipboard(state.desktop->clipboard(), clipboard_text));
    state.last_text = clipboard_form(clipboard_text);
    if (!window || !state.stream_window || *window != *state.stream_window) {
        std::string_view message = window ? kFocusChanged : kNoWindow;
        log_and_notify("Streaming stopped", message);
        return fail(std::string(message));
    }
    std::optional<uint64_t> fetches = state.desktop->clipboard().fetches();
    auto outcome = paste_keystroke(*state.desktop, state.config.paste, *window);
    if (!outcome) {
        return fail(std::move(outcome).error().context("stream paste"));
    }
    if (*outcome == PasteOutcome::NoPasteTool) {
        log_and_notify("Streaming stopped", "No paste tool available");
        return fail("no paste tool");
    }
    if (final) {
        schedule_restore(state, fetches);
    }
    state.last_activity = DaemonClock::now();
    log_line(fmt::format("streamed {} chars", char_count(recorded)));
    return {};
}

void record_streamed_history(DaemonState& state) {
    std::string text(trim(state.streamed_text));
    if (!state.config.history || text.empty()) {
        return;
    }
    append_delivered_history(state, text);
    state.streamed_text.clear();
}

Timings record_timings(DaemonState& state, float decode_ms, std::optional<float> copy_ms,
                       std::optional<float> paste_ms) {
    float total_ms = state.capture_stopped ? milliseconds_since(*state.capture_stopped) : 0.0f;
    state.capture_stopped.reset();
    Timings timings{decode_ms, copy_ms, paste_ms, total_ms};
    set_status(state, [&](DaemonStatus& s) { s.timings = timings; });
    return timings;
}

void report_failure(DaemonState& state, std::string_view message) {
    say_and_record("failed: " + std::string(message));
    record_streamed_history(state);
    state.capture.reset();
    set_phase(state, Phase::Idle);
    set_status(state, [&](DaemonStatus& s) { s.last_error = std::string(message); });
    if (!state.fake_delivery) {
        log_and_notify("Parlow Voice did not transcribe", message);
    }
}

void end_streaming_after_failure(DaemonState& state, std::string_view message) {
    say_and_record(message);
    record_streamed_history(state);
    state.capture.reset();
    set_phase(state, Phase::Idle);
}

void clear_last_error(DaemonState& state) {
    set_status(state, [](DaemonStatus& s) { s.last_error.reset(); });
}

void deliver_transcript(DaemonState& state, Transcript transcript) {
    if (transcript.generation != state.generation->load()) {
        return;
    }
    state.last_activity = DaemonClock::now();
    std::string_view raw = trim(transcript.text);
    if (raw.empty()) {
        set_phase(state, Phase::Idle);
        return;
    }
    RuleOutcome outcome = apply_rules(raw, state.config);
    if (outcome.kind != RuleOutcome::Kind::Text) {
        bool quit = outcome.kind == RuleOutcome::Kind::Quit;
        say_and_log(quit ? "command: quit" : "command: discard");
        if (quit) {
            state.quit_requested = true;
        } else if (!state.fake_delivery) {
            log_and_notify("Discarded", "Nothing was pasted");
        }
        set_phase(state, Phase::Idle);
        return;
    }
    if (trim(outcome.text).empty()) {
        log_and_notify("Nothing to paste", "The cleanup pass emptied the transcript");
        set_phase(state, Phase::Idle);
        return;
    }
    std::string delivery = std::move(outcome.text);
    if (state.config.trailing_space) {
        delivery += ' ';
    }
    std::string shown(trim_end(delivery));
    set_status(state, [&](DaemonStatus& s) { s.text = shown; });
    float decode_ms = transcript.decode_ms;

    if (state.fake_delivery) {
        log_line("delivered (fake delivery)");
        record_timings(state, decode_ms, std::nullopt, std::nullopt);
        clear_last_error(state);
        set_phase(state, Phase::Idle);
        return;
    }

    auto copy_start = DaemonClock::now();
    auto copied = copy_to_clipboard(state.desktop->clipboard(), delivery);
    float copy_ms = milliseconds_since(copy_start);
    if (!copied) {
        report_failure(state, copied.error().format_line());
        return;
    }
    state.last_text = clipboard_form(delivery);

    if (state.config.history) {
        append_delivered_history(state, shown);
    }

    std::optional<platform::WindowId> window = state.desktop->windows().foreground();
    if (!window || !state.target_window || *window != *state.target_window) {
        log_and_notify("Transcript copied", window ? kFocusChanged : kNoWindow);
        record_timings(state, decode_ms, copy_ms, std::nullopt);
        set_phase(state, Phase::Idle);
        return;
    }

    std::optional<uint64_t> fetches = state.desktop->clipboard().fetches();
    auto paste_start = DaemonClock::now();
    auto pasted = paste_keystroke(*state.desktop, state.config.paste, *window);
    float paste_ms = milliseconds_since(paste_start);
    if (!pasted) {
        std::string failure = "paste failed: " + pasted.error().format_line();
        say_and_record(failure);
        set_status(state, [&](DaemonStatus& s) { s.last_error = failure; });
        log_and_notify("Transcript copied", "Paste failed; paste it yourself");
    } else if (*pasted == PasteOutcome::NoPasteTool) {
        log_and_notify("Transcript copied", "No paste tool available");
    } else {
        schedule_restore(state, fetches);
    }
    play_cue_if_on(state, CueKind::Done);
    Timings timings = record_timings(state, decode_ms, copy_ms, paste_ms);
    log_line(fmt::format(
        "delivered {} chars \u00b7 decode {:.0f} ms \u00b7 copy {:.0f} ms \u00b7 paste {:.0f} ms "
        "\u00b7 total {:.0f} ms",
        char_count(shown), timings.decode_ms, copy_ms, paste_ms, timings.total_ms));
    if (pasted) {
        clear_last_error(state);
    }
    set_phase(state, Phase::Idle);
}

void deliver_stream_text(DaemonState& state, StreamText stream_text) {
    if (!state.streaming || stream_text.generation != state.generation->load()) {
        return;
    }
    if (!stream_text.final && state.phrases_in_flight > 0) {
        --state.phrases_in_flight;
    }
    std::string_view text = trim(stream_text.text);
    if (!text.empty()) {
        if (auto pasted = paste_streamed(state, text, stream_text.final); !pasted) {
            report_failure(state, pasted.error().format_line());
            return;
        }
    }
    if (stream_text.final) {
        finish_streaming_run(state);
    }
}

void enforce_max_seconds(DaemonState& state) {
    float limit = state.config.max_seconds;
    if (!(limit > 0)) {
        return;
    }
    Phase phase = status_phase(state);
    float elapsed =
        std::chrono::duration<float>(DaemonClock::now() - state.capture_started).count();
    if (phase != Phase::Recording || !(elapsed > limit)) {
        return;
    }
    say_and_log(fmt::format("capture reached the {:.0f}s limit; stopping", limit));
    auto stopped = state.streaming ? stop_streaming(state) : end_batch_capture(state);
    if (!stopped) {
        end_streaming_after_failure(state,
                                    "stop at the limit failed: " + stopped.error().format_line());
    }
}

void restore_clipboard_when_due(DaemonState& state) {
    if (restore_is_due(state, DaemonClock::now())) {
        restore_clipboard(state);
    }
}

}  // namespace parlow
