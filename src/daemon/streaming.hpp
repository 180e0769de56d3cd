#pragma once

#include <string_view>

#include "core/error.hpp"
#include "daemon/events.hpp"
#include "daemon/state.hpp"

// Streaming dictation on the daemon's main thread: the run's recogniser, the
// tick that feeds it or cuts phrase chunks, the word-by-word paste of what
// it hears, and the run's end.
namespace parlow {

// Ends streaming dictation: the last words are pasted at once with the
// streaming recogniser, or sent as the final phrase chunk.
Result<void> stop_streaming(DaemonState& state);

// A batch recording turns into streaming dictation of what is said from now on.
void adopt_capture_for_streaming(DaemonState& state);

// True when the run streams with the streaming recogniser; without its model
// the run falls back to phrase chunks, and says why.
bool use_streaming_recognizer(DaemonState& state);

// Loads the streaming recogniser of the streaming model into the run.
Result<void> create_streaming_recognizer(DaemonState& state);

// Pastes the words of a new hypothesis that agree with the previous one.
Result<void> update_partial(DaemonState& state, std::string_view phrase);

// Pastes what the finished phrase adds to what was already pasted of it.
Result<void> finish_phrase(DaemonState& state, std::string_view phrase);

// Pastes one streamed piece into the window streaming started in; the text
// the history keeps drops the fillers. A changed window ends the run.
Result<void> paste_streamed(DaemonState& state, std::string_view text, bool final);

void record_streamed_history(DaemonState& state);

// The decoder's text of a phrase chunk; the final one ends the run.
Result<void> deliver_stream_text(DaemonState& state, StreamText stream_text);

// A phrase decoded after its run ended on one it could not type joins that
// one on the clipboard (and the history), without another notice; any other
// phrase of an ended run is dropped.
void keep_late_phrase(DaemonState& state, const StreamText& late);

// Ends streaming dictation after a failure of its tick: the capture is
// closed and what was streamed reaches the history.
void end_streaming_after_failure(DaemonState& state, std::string_view message);

// What the streaming recogniser's phrase does after a feed.
enum class OnlineStep {
    Partial,  // the phrase goes on
    Finish,   // the recogniser found its end
    HandOff,  // long enough without an end: finished at a pause, or forced
};

// `phrase_seconds` of the current phrase so far; `segment_seconds` as configured.
OnlineStep choose_online_step(float phrase_seconds, float segment_seconds, bool endpoint,
                              bool pause);

// One quiet pass of streaming dictation: new audio is cut into phrase chunks
// for the decoder, or fed to the streaming recogniser. Failures end the run.
void streaming_tick(DaemonState& state);

}  // namespace parlow
