/*
 * Pastes dictated text while the user still speaks, in one of two modes told apart by whether the
 * run holds an online recogniser. With one, each streaming_tick feeds it the new audio and pastes
 * the words that two hypotheses in a row agree on. Without one, the tick cuts phrases for the
 * decoder, whose text comes back through deliver_stream_text. Both modes paste through
 * paste_streamed and share state.streaming, where fed and stream_mark are frame positions in the
 * capture up to which audio was consumed. Decoder text is used only while its generation is still
 * the current one.
 */
#include "daemon/streaming.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "audio/audio.hpp"
#include "audio/capture.hpp"
#include "config/log.hpp"
#include "core/unicode.hpp"
#include "daemon/clip.hpp"
#include "daemon/delivery.hpp"
#include "daemon/flow.hpp"
#include "daemon/notices.hpp"
#include "daemon/say.hpp"
#include "model/lock.hpp"
#include "transcript/streaming_text.hpp"
#include "transcript/text.hpp"

namespace parlow {
namespace {

constexpr float kShortestRemainderSeconds = 0.25f;
constexpr float kLeastStreamSeconds = 0.5f;
// Counted in multiples of the least chunk length: with the least at 0.5 s, speech without a pause
// is cut once 1.25 s is pending.
constexpr float kForcedCutFactor = 2.5f;
constexpr float kShortestChunkSeconds = 0.25f;
constexpr float kLeastSegmentSeconds = 2.0f;
constexpr float kForcedHandOffFactor = 1.5f;
constexpr std::chrono::milliseconds kSlowAccept{10};

// A streaming run that ended well: what was streamed reaches the history,
// and the user's text goes back once the window took the last phrase typed,
// when the final words did not schedule that already.
void finish_streaming_run(DaemonState& state) {
    StreamingRun& run = *state.streaming;
    if (run.typed && !state.kept.restore_at) {
        // No paste result is at hand here, so one is built from the fetch count that
        // paste_streamed kept at its last successful paste.
        schedule_restore(state, PasteResult{PasteOutcome::Pasted, run.fetches_at_last_paste});
    }
    record_streamed_history(state);
    play_cue_if_on(state, CueKind::Done);
    set_phase(state, Phase::Idle);
}

// Stops streaming with the streaming recogniser: its last words are pasted now.
Result<void> stop_online_streaming(DaemonState& state) {
    // Without a capture there is no audio left to feed, so the run only wraps up.
    if (!state.capture) {
        finish_streaming_run(state);
        return {};
    }
    StreamingRun& run = *state.streaming;
    EndedCapture ended = end_capture(std::move(*state.capture), run.fed);
    // Moving the capture out leaves the optional engaged; the reset is what makes the tests of
    // state.capture elsewhere see that it has ended.
    state.capture.reset();

    OnlineRecognizer& online = *run.online;
    // A remainder that is empty, or holds more samples than an int32_t can count, is not fed; the
    // input is still finished and the result read.
    if (!ended.mono.empty() &&
        ended.mono.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        PV_TRY(online.accept(ended.mono, ended.rate));
    }
    PV_TRY(online.finish_input());
    std::string phrase = phrase_text(online.result_text());

    if (!phrase.empty()) {
        std::string pasted(trim(run.pasted_text));
        // With "send the" pasted and "send the report" as the final phrase, only "report" is left
        // to paste. No value means that the phrase no longer starts with the pasted words.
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
    StreamingRun& run = *state.streaming;
    EndedCapture ended = end_capture(std::move(*state.capture), run.stream_mark);
    state.capture.reset();
    if (ended.error) {
        say_and_log("audio device failed mid-capture (" + *ended.error + ")");
    }
    // A rate of zero would divide by zero below, so it counts as 1.
    uint32_t rate = ended.rate == 0 ? 1 : ended.rate;
    bool short_rest = static_cast<float>(ended.mono.size()) / static_cast<float>(rate) <
                      kShortestRemainderSeconds;
    // A short rest ends the run here only when no phrase is out. Otherwise an empty clip still
    // goes to the decoder as the final phrase, so that the run ends after the earlier texts were
    // delivered and not before them.
    if (short_rest && run.phrases_in_flight == 0) {
        finish_streaming_run(state);
        return {};
    }

    std::vector<float> clip;
    if (!short_rest) {
        auto prepared = prepare_clip(ended.mono, ended.rate);
        if (!prepared) {
            set_phase(state, Phase::Idle);
            return fail(std::move(prepared).error());
        }
        clip = std::move(*prepared);
    }
    set_phase(state, Phase::Decoding);
    uint64_t generation = state.generation->load();
    // The final phrase is not added to phrases_in_flight, and deliver_stream_text does not take it
    // off either.
    if (!state.job_sender.send(DecodeJob::phrase(true, generation, std::move(clip)))) {
        set_phase(state, Phase::Idle);
        return fail("decoder thread is gone");
    }
    return {};
}

// Cuts at most one phrase from the audio after stream_mark. Each early return leaves the mark
// alone, so the next tick sees the same audio and whatever came since. With a least length of 1 s,
// 0.8 s pending waits, 1.8 s is cut only at a pause, and 2.5 s is cut in any case.
void chunk_tick(DaemonState& state) {
    if (!state.capture) {
        return;
    }
    StreamingRun& run = *state.streaming;
    const Capture& capture = *state.capture;
    uint32_t rate = capture.sample_rate == 0 ? 1 : capture.sample_rate;
    uint64_t total = captured_frames(*capture.samples, capture.channels);
    if (run.stream_mark >= total) {
        return;
    }
    float pending = static_cast<float>(total) / static_cast<float>(rate) -
                    static_cast<float>(run.stream_mark) / static_cast<float>(rate);
    float least = std::fmax(stream_seconds_in_use(state.config), kLeastStreamSeconds);
    if (pending < least) {
        return;
    }
    // Continuous speech is cut only once it has gathered long enough; until
    // then only the last quarter second is read, to hear a pause.
    if (pending < kForcedCutFactor * least) {
        auto window = static_cast<uint64_t>(static_cast<float>(rate) * kPauseWindowSeconds);
        // The comparison keeps the unsigned subtraction from wrapping while less than one window
        // has been captured.
        LiveAudio tail = samples_since(capture, total > window ? total - window : 0, total);
        if (!ends_in_pause(tail.samples, rate)) {
            return;
        }
    }
    LiveAudio live = samples_since(capture, run.stream_mark, total);
    if (live.samples.empty()) {
        return;
    }
    // A failed conversion leaves the audio pending for the next pass.
    auto chunk = resample_to_16k(live.samples, rate);
    if (!chunk || static_cast<float>(chunk->size()) / static_cast<float>(kRecogniserRate) <
                      kShortestChunkSeconds) {
        return;
    }
    auto_gain(*chunk);
    // The mark moves to the frame count reported with the copied samples, not to the total read
    // earlier, so the next chunk starts where this one ended.
    run.stream_mark = live.total_frames;
    state.last_activity = DaemonClock::now();
    uint64_t generation = state.generation->load();
    if (!state.job_sender.send(DecodeJob::phrase(false, generation, std::move(*chunk)))) {
        end_streaming_after_failure(state, "streaming: decoder thread is gone");
        return;
    }
    // Counted only after the send succeeded. stop_chunk_streaming reads the count to learn whether
    // text is still to come.
    ++run.phrases_in_flight;
}

// Feeds the frames after run.fed to the recogniser, then lets choose_online_step decide whether
// the phrase goes on. The returns before the feed leave run.fed as it is, so scraps too small to
// feed add up over several ticks.
Result<void> online_tick(DaemonState& state) {
    if (!state.capture) {
        return {};
    }
    StreamingRun& run = *state.streaming;
    // A quarter second before the new audio comes along, so that a pass of
    // only a few tens of milliseconds can still hear a pause.
    auto window =
        static_cast<uint64_t>(static_cast<float>(state.capture->sample_rate) * kPauseWindowSeconds);
    uint64_t from = run.fed > window ? run.fed - window : 0;
    LiveAudio live = samples_since(*state.capture, from);
    uint32_t rate = live.sample_rate == 0 ? 1 : live.sample_rate;
    if (run.fed >= live.total_frames) {
        return {};
    }
    std::span<const float> heard(live.samples);
    // `heard` starts at `from`, so the part already fed is skipped: with fed at 48000 and a window
    // of 4000 frames, the first 4000 samples serve the pause test alone. The min keeps the offset
    // inside the span when fewer samples came back.
    std::span<const float> fresh = heard.subspan(std::min<size_t>(run.fed - from, heard.size()));
    // A twentieth of a second is the least worth feeding, 800 samples at 16 kHz; the floor of 160
    // takes over for rates below 3200.
    if (fresh.size() < std::max<size_t>(rate / 20, 160)) {
        return {};
    }

    auto started = DaemonClock::now();
    OnlineRecognizer& online = *run.online;
    PV_TRY(online.accept(fresh, rate));
    std::string result = online.result_text();
    bool endpoint = PV_TRY(online.is_endpoint());
    auto took = DaemonClock::now() - started;
    if (took > kSlowAccept) {
        log_line(fmt::format("streaming: accept took {:.1f} ms",
                             std::chrono::duration<double, std::milli>(took).count()));
    }

    std::string phrase = phrase_text(result);
    run.fed = live.total_frames;
    float phrase_seconds =
        static_cast<float>(run.fed - run.phrase_start) / static_cast<float>(rate);
    OnlineStep step = choose_online_step(phrase_seconds, state.config.stream_segment_seconds,
                                         endpoint, ends_in_pause(heard, rate));
    if (step == OnlineStep::Partial) {
        PV_TRY(update_partial(state, phrase));
        // Replaced only after update_partial, which compares the new phrase with the previous one
        // held here.
        run.partial_text = std::move(phrase);
        return {};
    }
    if (step == OnlineStep::HandOff) {
        log_line(
            fmt::format("streaming: handed off after {:.1f}s without an endpoint", phrase_seconds));
    }
    PV_TRY(finish_phrase(state, phrase));
    PV_TRY(online.reset());
    // These fields describe one phrase and must be cleared together with the recogniser's reset;
    // otherwise the next phrase would be compared with words pasted for the last one.
    run.partial_text.clear();
    run.pasted_text.clear();
    run.phrase_start = run.fed;
    return {};
}

}  // namespace

// The caller must have a run in state.streaming; its recogniser decides which way of stopping
// applies.
Result<void> stop_streaming(DaemonState& state) {
    play_cue_if_on(state, CueKind::Stop);
    return state.streaming->online ? stop_online_streaming(state) : stop_chunk_streaming(state);
}

void adopt_capture_for_streaming(DaemonState& state) {
    uint64_t frames =
        state.capture ? captured_frames(*state.capture->samples, state.capture->channels) : 0;
    StreamingRun& run = state.streaming.emplace();
    // Set in both modes, so that a fall back to phrase chunks also starts after the audio captured
    // so far.
    run.stream_mark = frames;
    // The window in front at this moment is the paste target for the whole run.
    run.stream_window = state.desktop->windows().foreground();
    if (use_streaming_recognizer(state)) {
        // Loading the recogniser sets both positions to zero, so the real start has to be written
        // after it.
        run.fed = run.phrase_start = frames;
    }
    update_status(state, [](DaemonStatus& s) { s.streaming = true; });
    log_line("streaming adopted the current capture");
}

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

// The steps that can fail come before the run is touched. After a failure a fresh run still has no
// recogniser, which is what makes the ticks treat it as a phrase-chunk run.
Result<void> create_streaming_recognizer(DaemonState& state) {
    fs::path dir = PV_TRY(streaming_model_dir());
    SherpaApiRef api = PV_TRY(probe_sherpa_runtime());
    OnlineRecognizer online = PV_TRY(create_online_recognizer(api, dir));
    StreamingRun& run = *state.streaming;
    run.online.reset();
    run.online = std::move(online);
    run.partial_text.clear();
    run.pasted_text.clear();
    run.fed = 0;
    run.phrase_start = 0;
    log_line("streaming model " + display(dir));
    return {};
}

// A word is pasted once two hypotheses in a row contain it. After "send the red", the hypothesis
// "send the report" makes "send the" stable; if "send" was pasted before, "the" goes out now.
Result<void> update_partial(DaemonState& state, std::string_view phrase) {
    StreamingRun& run = *state.streaming;
    std::string stable = stable_prefix(run.partial_text, phrase);
    // A stable part no longer than the pasted text has nothing to add, as when the hypothesis
    // shrinks.
    if (stable.size() <= run.pasted_text.size()) {
        return {};
    }
    auto rest = rest_after_words(stable, run.pasted_text);
    // Words already typed are not taken back, so a stable part that departs from them pastes
    // nothing and leaves pasted_text unchanged.
    if (!rest) {
        log_line("streaming: revision past the pasted prefix; waiting for handoff");
        return {};
    }
    if (!rest->empty()) {
        PV_TRY(paste_streamed(state, *rest, false));
    }
    run.pasted_text = std::move(stable);
    return {};
}

// Unlike update_partial, this takes the whole phrase without waiting for a second hypothesis to
// agree.
Result<void> finish_phrase(DaemonState& state, std::string_view phrase) {
    StreamingRun& run = *state.streaming;
    std::string_view finished = trim(phrase);
    if (finished.empty()) {
        return {};
    }
    auto rest = rest_after_words(finished, trim(run.pasted_text));
    // A revised phrase still counts as handled: success lets online_tick reset the recogniser and
    // begin the next phrase.
    if (!rest) {
        log_line("streaming: final phrase revised pasted text; not re-pasting it");
        return {};
    }
    if (!rest->empty()) {
        PV_TRY(paste_streamed(state, *rest, false));
    }
    run.pasted_text = std::string(finished);
    return {};
}

// Works in a fixed order: the cleaned text goes to the run's history text and the status, then the
// uncleaned text to the clipboard, then the paste keystroke is sent. Failures carry
// ErrorKind::Told because the user has a notice already.
Result<void> paste_streamed(DaemonState& state, std::string_view text, bool final) {
    StreamingRun& run = *state.streaming;
    std::string clipboard_text(text);
    if (!final) {
        // The next phrase continues after a blank.
        clipboard_text += ' ';
    }
    std::string cleaned =
        state.config.cleanup ? remove_fillers(text, state.config.fillers) : std::string(text);
    std::string recorded(trim(cleaned));
    // A piece that consists of fillers alone is empty after cleanup and is not pasted either.
    if (recorded.empty()) {
        return {};
    }
    // Collected before the paste is tried, so that words whose paste fails still reach the history
    // when the run ends.
    run.streamed_text += recorded;
    run.streamed_text += ' ';
    update_status(state, [&](DaemonStatus& s) { s.text = recorded; });
    if (state.fake_delivery) {
        log_line("streamed (fake delivery)");
        return {};
    }

    // A phrase the clipboard does not take, or that would go behind
    // transcripts it has not taken yet, is kept with them; the run ends there
    // with the one notice that says so.
    // Phrases of this run still being decoded join whatever this one leaves.
    state.kept.unpasted_run = KeptClipboard::UnpastedRun{state.generation->load(), clipboard_text};
    if (!state.kept.pending.empty()) {
        keep_pending(state, clipboard_text);
        return fail(Error("the clipboard has not taken the kept transcripts", ErrorKind::Told));
    }
    auto copy_started = DaemonClock::now();
    if (ClipboardPut put = put_on_clipboard(state, clipboard_text); put.why) {
        keep_pending(state, clipboard_text, put.offered);
        return fail(Error(*put.why, ErrorKind::Told));
    }
    // The time the copy just took is what primary_wait works out its wait from.
    float copy_ms =
        std::chrono::duration<float, std::milli>(DaemonClock::now() - copy_started).count();
    state.kept.last_text = clipboard_form(clipboard_text);
    auto pasted = paste_keystroke(
        *state.desktop, state.config.paste, run.stream_window, hotkey_chords(state.config), [] {},
        [&] { return take_primary(state, primary_wait(copy_ms)); });
    if (!pasted) {
        give_back_primary(state);
        // The phrase stays on the clipboard: the words were transcribed.
        log_and_notify("Streaming stopped", "Paste failed; paste it yourself");
        return fail(Error(std::move(pasted).error().context("stream paste").format_line(),
                          ErrorKind::Told));
    }
    if (auto reason = copied_reason(*pasted)) {
        log_and_notify("Streaming stopped", *reason);
        // Told already: the failure report adds no second notice.
        return fail(Error(pasted->outcome == PasteOutcome::NoPasteTool ? "no paste tool" : *reason,
                          ErrorKind::Told));
    }
    // The failing returns above skip this, which is how keep_late_phrase finds a text to join.
    state.kept.unpasted_run.reset();
    // Stays true once a paste of the run took the primary selection, even if a later one did not.
    state.kept.primary_taken = state.kept.primary_taken || pasted->primary;
    run.typed = true;
    run.fetches_at_last_paste = pasted->fetches;
    // Earlier pieces schedule no restore, because more pieces still need the clipboard;
    // finish_streaming_run covers a run whose final text is empty.
    if (final) {
        schedule_restore(state, *pasted);
    }
    state.last_activity = DaemonClock::now();
    log_line(fmt::format("streamed {} chars", char_count(recorded)));
    return {};
}

void keep_late_phrase(DaemonState& state, const StreamText& late) {
    auto& run = state.kept.unpasted_run;
    std::string_view text = trim(late.text);
    // Only a phrase of the same generation as the unpasted text may join it; blank text would add
    // nothing.
    if (!run || run->generation != late.generation || text.empty()) {
        return;
    }
    std::string cleaned =
        state.config.cleanup ? remove_fillers(text, state.config.fillers) : std::string(text);
    // The run and its streamed_text are gone by now, so the phrase is recorded by itself.
    if (state.config.history && !trim(cleaned).empty()) {
        record_history(state, trim(cleaned));
    }
    // The old trailing blank is trimmed before one is added: "one two " and "three" give "one two
    // three ", without the last blank when the phrase is final.
    run->text =
        std::string(trim_end(run->text)) + " " + std::string(text) + (late.final ? "" : " ");
    if (!state.kept.pending.empty()) {
        // While transcripts are still pending, the joined text goes in with them and not onto the
        // clipboard ahead of them.
        extend_pending(state, run->text);
    } else if (ClipboardPut put = put_on_clipboard(state, run->text); !put.why) {
        state.kept.last_text = clipboard_form(run->text);
    } else {
        keep_pending(state, run->text, put.offered);
    }
    log_line(fmt::format("streaming: {} chars decoded after the run ended join the clipboard",
                         char_count(text)));
}

void record_streamed_history(DaemonState& state) {
    if (!state.streaming) {
        return;
    }
    std::string text(trim(state.streaming->streamed_text));
    if (!state.config.history || text.empty()) {
        return;
    }
    record_history(state, text);
    // Emptying the text makes a second call do nothing, so several ways of ending a run can each
    // call this without a duplicate entry.
    state.streaming->streamed_text.clear();
}

Result<void> deliver_stream_text(DaemonState& state, StreamText stream_text) {
    if (stream_text.generation != state.generation->load()) {
        return {};
    }
    if (!state.streaming) {
        keep_late_phrase(state, stream_text);
        return {};
    }
    StreamingRun& run = *state.streaming;
    // Final phrases were never counted, and the test for zero keeps the count from going below it.
    if (!stream_text.final && run.phrases_in_flight > 0) {
        --run.phrases_in_flight;
    }
    std::string_view text = trim(stream_text.text);
    if (!text.empty()) {
        PV_TRY(paste_streamed(state, text, stream_text.final));
    }
    if (stream_text.final) {
        finish_streaming_run(state);
    }
    return {};
}

// Unlike finish_streaming_run, this plays no Done cue and schedules no restore.
void end_streaming_after_failure(DaemonState& state, std::string_view message) {
    say_and_record(message);
    record_streamed_history(state);
    state.capture.reset();
    set_phase(state, Phase::Idle);
}

// An endpoint finishes the phrase at any length. With a segment of 4 s, a phrase without one goes
// on below 4 s, is handed off at the first pause from 4 s, and is forced at 6 s. A configured 1 s
// is raised to 2 s first.
OnlineStep choose_online_step(float phrase_seconds, float segment_seconds, bool endpoint,
                              bool pause) {
    float segment = std::fmax(segment_seconds, kLeastSegmentSeconds);
    if (endpoint) {
        return OnlineStep::Finish;
    }
    if (phrase_seconds < segment) {
        return OnlineStep::Partial;
    }
    if (pause || phrase_seconds >= kForcedHandOffFactor * segment) {
        return OnlineStep::HandOff;
    }
    return OnlineStep::Partial;
}

void streaming_tick(DaemonState& state) {
    // Outside Recording, as while the final phrase decodes, no audio is cut or fed.
    if (!state.streaming || status_phase(state) != Phase::Recording) {
        return;
    }
    if (!state.streaming->online) {
        chunk_tick(state);
        return;
    }
    if (auto ticked = online_tick(state); !ticked) {
        end_streaming_after_failure(state, "streaming: " + ticked.error().format_line());
    }
}

}  // namespace parlow
