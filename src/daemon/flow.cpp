#include "daemon/flow.hpp"

#include <fmt/format.h>

#include "audio/audio.hpp"
#include "config/log.hpp"
#include "core/unicode.hpp"
#include "daemon/clip.hpp"
#include "daemon/delivery.hpp"
#include "daemon/notices.hpp"
#include "daemon/say.hpp"
#include "daemon/streaming.hpp"
#include "transcript/text.hpp"

namespace parlow {
namespace {

constexpr float kShortestBatchSeconds = 0.3f;

float milliseconds_since(DaemonClock::time_point start) {
    return std::chrono::duration<float, std::milli>(DaemonClock::now() - start).count();
}

void act_on_spoken_command(DaemonState& state, RuleOutcome::Kind command) {
    bool quit = command == RuleOutcome::Kind::Quit;
    say_and_log(quit ? "command: quit" : "command: discard");
    if (quit) {
        state.quit_requested = true;
    } else if (!state.fake_delivery) {
        log_and_notify("Discarded", "Nothing was pasted");
    }
}

// The rules' text for a transcript; nothing when the transcript is empty, a
// spoken command, or emptied by the rules.
std::optional<std::string> apply_rules_to_transcript(DaemonState& state, std::string_view text) {
    std::string_view raw = trim(text);
    if (raw.empty()) {
        return std::nullopt;
    }
    RuleOutcome outcome = apply_rules(raw, state.rules);
    if (outcome.kind != RuleOutcome::Kind::Text) {
        act_on_spoken_command(state, outcome.kind);
        return std::nullopt;
    }
    if (trim(outcome.text).empty()) {
        log_and_notify("Nothing to paste", "The cleanup pass emptied the transcript");
        return std::nullopt;
    }
    return std::move(outcome.text);
}

Delivery make_delivery(DaemonState& state, std::string text, float decode_ms) {
    Delivery delivery;
    delivery.text = std::move(text);
    if (state.config.trailing_space) {
        delivery.text += ' ';
    }
    delivery.shown = std::string(trim_end(delivery.text));
    delivery.decode_ms = decode_ms;
    update_status(state, [&](DaemonStatus& s) { s.text = delivery.shown; });
    return delivery;
}

void deliver_without_desktop(DaemonState& state, const Delivery& delivery) {
    log_line("delivered (fake delivery)");
    record_timings(state, delivery.decode_ms, std::nullopt, std::nullopt);
    clear_last_error(state);
    set_phase(state, Phase::Idle);
}

// A clipboard that may stall is written by the retry thread, within kCopyWait.
ClipboardPut stalling_put(DaemonState& state, std::string_view text) {
    // Handed over with the clipboard, which must be the thread's alone.
    give_back_primary(state);
    CopyAnswer answer =
        state.clipboard_retry->copy_now(++state.kept.offered, std::string(clipboard_form(text)));
    switch (answer.kind) {
        case CopyAnswer::Kind::Took:
            return {};
        case CopyAnswer::Kind::Refused:
            return {"set clipboard text: " + answer.why, true};
        case CopyAnswer::Kind::NoAnswer:
            break;
    }
    return {fmt::format("set clipboard text: the clipboard did not take it within {} ms",
                        kCopyWait.count()),
            true};
}

// The clipboard's answer to a put begun now: put_on_clipboard's, in two steps.
std::move_only_function<ClipboardPut()> begin_put_on_clipboard(DaemonState& state,
                                                               std::string_view text) {
    platform::Clipboard& clipboard = state.desktop->clipboard();
    if (!clipboard.may_stall() || !state.clipboard_retry) {
        return [answer = begin_copy_to_clipboard(clipboard, text)]() mutable {
            auto copied = answer();
            return copied ? ClipboardPut{} : ClipboardPut{copied.error().format_line()};
        };
    }
    ClipboardPut put = stalling_put(state, text);
    return [put = std::move(put)]() mutable { return std::move(put); };
}

// A delivery's copy, handed to the clipboard at once and awaited at the
// latest just before the paste chord, so that the clipboard's thread takes
// the selection while the window in front is looked up. A clipboard that may
// stall is written before, as any put on it.
class DeliveryCopy {
  public:
    DeliveryCopy(DaemonState& state, std::string_view text) : state_(state) {
        auto start = DaemonClock::now();
        answer_ = begin_put_on_clipboard(state, text);
        spent_ms_ = milliseconds_since(start);
    }

    // False when the clipboard did not take the text: the transcript is kept
    // and put on it once it does, and the user is told so. The copy time
    // (the hand-over and the wait for the answer) goes to `delivery`.
    bool finish(Delivery& delivery) {
        if (took_) {
            return *took_;
        }
        auto start = DaemonClock::now();
        ClipboardPut put = answer_();
        waited_ms_ = milliseconds_since(start);
        took_ = !put.why;
        if (put.why) {
            say_and_record("clipboard: " + *put.why +
                           "; the transcript is kept until the clipboard takes it");
            update_status(state_, [&](DaemonStatus& s) { s.last_error = *put.why; });
            keep_pending(state_, delivery.text, put.offered);
            return false;
        }
        delivery.copy_ms = spent_ms_ + waited_ms_;
        state_.kept.last_text = clipboard_form(delivery.text);
        return true;
    }

    // Time spent in finish, which is no part of the paste's.
    float waited_ms() const { return waited_ms_; }

  private:
    DaemonState& state_;
    std::move_only_function<ClipboardPut()> answer_;
    float spent_ms_ = 0;
    float waited_ms_ = 0;
    std::optional<bool> took_;
};

// A paste typed (or, with no paste tool, the text left on the clipboard as
// this mode wants), a paste that failed, or one not typed because the keys or
// the window were not ready; the user is told where the text is. Or one that
// waits for the desktop to allow typing; or the clipboard did not take the
// text.
enum class PasteStep { Delivered, Failed, NotTyped, Waiting, NotCopied };

PasteStep paste_delivery(DaemonState& state, Delivery& delivery, DeliveryCopy* copy) {
    auto start = DaemonClock::now();
    std::function<bool()> copied;
    if (copy) {
        copied = [&] { return copy->finish(delivery); };
    }
    auto pasted = paste_keystroke(
        *state.desktop, state.config.paste, state.target_window, hotkey_chords(state.config),
        [events = state.events] { events.send(PasteReady{}); },
        [&] { return take_primary(state, primary_wait(delivery.copy_ms)); }, copied);
    // The keys or the window stopped the paste before the copy was awaited.
    if (copy && !copy->finish(delivery)) {
        return PasteStep::NotCopied;
    }
    delivery.paste_ms = milliseconds_since(start) - (copy ? copy->waited_ms() : 0.0f);
    if (pasted && pasted->outcome == PasteOutcome::Waiting) {
        return PasteStep::Waiting;
    }
    if (!pasted) {
        give_back_primary(state);
        std::string failure = "paste failed: " + pasted.error().format_line();
        say_and_record(failure);
        update_status(state, [&](DaemonStatus& s) { s.last_error = failure; });
        log_and_notify("Transcript copied", "Paste failed; paste it yourself");
        return PasteStep::Failed;
    }
    if (auto reason = copied_reason(*pasted)) {
        log_and_notify("Transcript copied", *reason);
        return pasted->outcome == PasteOutcome::NoPasteTool ? PasteStep::Delivered
                                                            : PasteStep::NotTyped;
    }
    schedule_restore(state, *pasted);
    return PasteStep::Delivered;
}

// The kept transcripts as the clipboard is to hold them: one a line, the
// trailing space only after the last.
std::string all_pending(const KeptClipboard& kept) {
    std::string all;
    for (const std::string& one : kept.pending) {
        if (!all.empty()) {
            all = std::string(trim_end(all)) + "\n";
        }
        all += one;
    }
    return all;
}

void log_delivered(const Delivery& delivery, const Timings& timings) {
    log_line(fmt::format(
        "delivered {} chars \u00b7 decode {:.0f} ms \u00b7 copy {:.0f} ms \u00b7 paste {:.0f} ms "
        "\u00b7 total {:.0f} ms",
        char_count(delivery.shown), timings.decode_ms, timings.copy_ms.value_or(0.0f),
        timings.paste_ms.value_or(0.0f), timings.total_ms));
}

// The paste and what follows it: the cue, the timings and the phase. A copy
// not answered yet is awaited before the chord.
void paste_and_finish(DaemonState& state, Delivery delivery, DeliveryCopy* copy = nullptr) {
    PasteStep step = paste_delivery(state, delivery, copy);
    if (step == PasteStep::NotCopied) {
        record_timings(state, delivery.decode_ms, std::nullopt, std::nullopt);
        set_phase(state, Phase::Idle);
        return;
    }
    if (step == PasteStep::Waiting) {
        log_line("paste: waiting for the desktop to allow typing");
        state.waiting_paste = std::move(delivery);
        set_phase(state, Phase::Idle);
        return;
    }
    if (step == PasteStep::NotTyped) {
        record_timings(state, delivery.decode_ms, delivery.copy_ms, std::nullopt);
        set_phase(state, Phase::Idle);
        return;
    }
    play_cue_if_on(state, CueKind::Done);
    log_delivered(delivery,
                  record_timings(state, delivery.decode_ms, delivery.copy_ms, delivery.paste_ms));
    if (step == PasteStep::Delivered) {
        clear_last_error(state);
    }
    set_phase(state, Phase::Idle);
}

}  // namespace

Result<void> start_recording(DaemonState& state, bool streaming) {
    if (state.pending_config) {
        Config pending = std::move(*state.pending_config);
        state.pending_config.reset();
        apply_config(state, std::move(pending));
    }
    Capture capture = PV_TRY(open_capture(state.sound, state.config.device));
    state.kept.unpasted_run.reset();
    // A paste still waiting for the desktop is given up: its transcript
    // stays on the clipboard.
    if (state.waiting_paste) {
        state.waiting_paste.reset();
        state.kept.saved_clipboard.reset();
        log_and_notify("Transcript copied", kNotAllowedYet);
    }

    state.generation->fetch_add(1);
    state.recogniser_unloaded = false;
    state.last_activity = state.capture_started = DaemonClock::now();
    state.capture.reset();
    state.capture = std::move(capture);

    save_clipboard(state);

    state.streaming.reset();
    if (streaming) {
        state.streaming.emplace().stream_window = state.desktop->windows().foreground();
    }

    set_phase(state, Phase::Recording);
    std::string device = state.capture->device_name;
    update_status(state, [&](DaemonStatus& s) { s.device = device; });
    (void)state.job_sender.send(DecodeJob::preload());
    play_cue_if_on(state, CueKind::Start);
    log_line("recording on " + device + (streaming ? " (streaming)" : ""));
    if (!state.fake_delivery) {
        prepare_paste_keystroke(*state.desktop, state.config.paste,
                                [events = state.events] { events.send(PasteReady{}); });
    }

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

    EndedBatch ended = end_batch_capture_audio(std::move(capture));
    float seconds = ended.seconds();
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

    // A recording that ran past the limit is delivered up to the limit.
    size_t frames = ended.frames();
    float limit = max_seconds_in_use(state.config);
    if (limit > 0 && seconds > limit) {
        uint32_t rate = ended.audio.sample_rate == 0 ? 1 : ended.audio.sample_rate;
        frames = std::min(frames, static_cast<size_t>(static_cast<double>(limit) * rate));
    }
    // The level is taken while the clip is made, in the same pass.
    BatchClip batch = prepare_batch_clip(ended, frames);
    say_and_log(fmt::format("capture {:.1f}s rms {:.4f}", seconds, batch.level));
    std::vector<float> clip = PV_TRY(std::move(batch.clip));
    set_phase(state, Phase::Decoding);
    uint64_t generation = state.generation->load();
    if (!state.job_sender.send(
            DecodeJob::batch(chunk_seconds_in_use(state.config), generation, std::move(clip)))) {
        return fail("decoder thread is gone");
    }
    return {};
}

void deliver_transcript(DaemonState& state, Transcript transcript) {
    if (transcript.generation != state.generation->load()) {
        return;
    }
    state.last_activity = DaemonClock::now();
    std::optional<std::string> text = apply_rules_to_transcript(state, transcript.text);
    if (!text) {
        set_phase(state, Phase::Idle);
        return;
    }
    Delivery delivery = make_delivery(state, std::move(*text), transcript.decode_ms);
    if (state.fake_delivery) {
        deliver_without_desktop(state, delivery);
        return;
    }
    // The clipboard has not taken the transcripts kept before this one.
    if (!state.kept.pending.empty()) {
        keep_pending(state, delivery.text);
        if (state.config.history) {
            record_history(state, delivery.shown);
        }
        record_timings(state, delivery.decode_ms, std::nullopt, std::nullopt);
        set_phase(state, Phase::Idle);
        return;
    }
    DeliveryCopy copy(state, delivery.text);
    if (state.config.history) {
        record_history(state, delivery.shown);
    }
    paste_and_finish(state, std::move(delivery), &copy);
}

void resume_paste(DaemonState& state) {
    if (!state.waiting_paste) {
        return;
    }
    Delivery delivery = std::move(*state.waiting_paste);
    state.waiting_paste.reset();
    paste_and_finish(state, std::move(delivery));
}

Timings record_timings(DaemonState& state, float decode_ms, std::optional<float> copy_ms,
                       std::optional<float> paste_ms) {
    float total_ms = state.capture_stopped ? milliseconds_since(*state.capture_stopped) : 0.0f;
    state.capture_stopped.reset();
    Timings timings{decode_ms, copy_ms, paste_ms, total_ms};
    update_status(state, [&](DaemonStatus& s) { s.timings = timings; });
    return timings;
}

void report_failure(DaemonState& state, std::string_view message, bool notify) {
    say_and_record("failed: " + std::string(message));
    record_streamed_history(state);
    state.capture.reset();
    set_phase(state, Phase::Idle);
    update_status(state, [&](DaemonStatus& s) { s.last_error = std::string(message); });
    if (notify && !state.fake_delivery) {
        log_and_notify("Parlow Voice did not transcribe", message);
    }
}

void clear_last_error(DaemonState& state) {
    update_status(state, [](DaemonStatus& s) { s.last_error.reset(); });
}

void enforce_max_seconds(DaemonState& state) {
    float limit = max_seconds_in_use(state.config);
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

ClipboardPut put_on_clipboard(DaemonState& state, std::string_view text) {
    return begin_put_on_clipboard(state, text)();
}

void keep_pending(DaemonState& state, std::string_view text, bool offered) {
    KeptClipboard& kept = state.kept;
    if (!kept.pending.empty()) {
        log_line(fmt::format("clipboard: the transcript waits with {} kept before it",
                             kept.pending.size()));
    }
    // Nothing is pasted, so no saved text or primary selection goes back:
    // the transcripts are what the clipboard is to hold. (An offered text
    // went with the primary selection given back already.)
    if (!offered) {
        give_back_primary(state);
    }
    kept.restore_at.reset();
    kept.fetches_at_paste.reset();
    kept.saved_clipboard.reset();
    kept.pending.emplace_back(clipboard_form(text));
    if (state.clipboard_retry && !offered) {
        state.clipboard_retry->offer(++kept.offered, all_pending(kept));
    }
    log_and_notify("Transcript kept",
                   "The clipboard is busy; the transcript goes on it as soon as it can");
}

void extend_pending(DaemonState& state, std::string_view text) {
    KeptClipboard& kept = state.kept;
    kept.pending.back() = clipboard_form(text);
    if (state.clipboard_retry) {
        state.clipboard_retry->offer(++kept.offered, all_pending(kept));
    }
}

void clipboard_took(DaemonState& state, uint64_t offer) {
    KeptClipboard& kept = state.kept;
    // An older offer: the newer one, with more transcripts, is still being tried.
    if (kept.pending.empty() || offer != kept.offered) {
        return;
    }
    size_t count = kept.pending.size();
    kept.last_text = all_pending(kept);
    kept.pending.clear();
    clear_last_error(state);
    if (count == 1) {
        log_and_notify("Transcript copied", "The clipboard took the transcript; paste it yourself");
    } else {
        log_and_notify("Transcript copied",
                       fmt::format("The clipboard took {} transcripts, one a line; paste them "
                                   "yourself",
                                   count));
    }
}

void restore_clipboard_when_due(DaemonState& state) {
    switch (restore_step(state, DaemonClock::now())) {
        case RestoreStep::Wait:
            break;
        case RestoreStep::Restore:
            if (state.kept.fetches_at_paste) {
                log_line("clipboard: the window took the transcript");
            }
            restore_clipboard(state);
            break;
        case RestoreStep::KeepTranscript:
            keep_transcript(state);
            break;
    }
}

}  // namespace parlow
