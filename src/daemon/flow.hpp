#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "daemon/events.hpp"
#include "daemon/loop.hpp"

// The steps of a dictation on the daemon's main thread: recordings started
// and ended, transcripts delivered, streamed phrases pasted word by word.
namespace parlow {

// Starts a capture for batch or streaming dictation; the phase is left
// untouched when the microphone cannot be opened.
Result<void> start_recording(DaemonState& state, bool streaming);

// Ends a batch capture and hands its clip to the decoder.
Result<void> end_batch_capture(DaemonState& state);

// Ends streaming dictation: the last words are pasted at once with the
// streaming recogniser, or sent as the final phrase chunk.
Result<void> stop_streaming(DaemonState& state);

// A batch recording turns into streaming dictation of what is said from now on.
void adopt_capture_for_streaming(DaemonState& state);

// Loads the streaming recogniser of the streaming model into `online`.
Result<void> create_streaming_recognizer(DaemonState& state);

inline constexpr float kPauseWindowSeconds = 0.25f;

// Pause test over the last 250 ms: true when their RMS is below 0.008.
bool ends_in_pause(std::span<const float> samples, uint32_t rate);

// Sentence case for the streaming recogniser's capitals, with "I" and "I'..."
// restored.
std::string phrase_text(std::string_view raw);

// The words two successive hypotheses agree on: their common prefix up to its
// last space, without trailing white space.
std::string stable_prefix(std::string_view previous, std::string_view hypothesis);

// What follows `prefix` in `text`, trimmed, when `text` starts with the whole
// words of `prefix`; nothing when a pasted word was revised. An empty prefix
// gives the whole text, trimmed.
std::optional<std::string_view> rest_after_words(std::string_view text, std::string_view prefix);

// Pastes the words of a new hypothesis that agree with the previous one.
Result<void> update_partial(DaemonState& state, std::string_view phrase);

// Pastes what the finished phrase adds to what was already pasted of it.
Result<void> finish_phrase(DaemonState& state, std::string_view phrase);

// Pastes one streamed piece into the window streaming started in; the text
// the history keeps drops the fillers. A changed window ends the run.
Result<void> paste_streamed(DaemonState& state, std::string_view text, bool final);

void record_streamed_history(DaemonState& state);

// The durations of the delivery just ended; the total runs from the end of
// the capture. Gives what it recorded.
Timings record_timings(DaemonState& state, float decode_ms, std::optional<float> copy_ms,
                       std::optional<float> paste_ms);

// Tells the user, keeps what was streamed, drops the capture and goes idle.
void report_failure(DaemonState& state, std::string_view message);

// Ends streaming dictation after a failure of its tick: the capture is
// closed and what was streamed reaches the history.
void end_streaming_after_failure(DaemonState& state, std::string_view message);

void clear_last_error(DaemonState& state);

// The decoder's results.
void deliver_transcript(DaemonState& state, Transcript transcript);
void deliver_stream_text(DaemonState& state, StreamText stream_text);

// Periodic steps of a quiet pass.
void enforce_max_seconds(DaemonState& state);
void restore_clipboard_when_due(DaemonState& state);

}  // namespace parlow
