#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "daemon/events.hpp"
#include "daemon/state.hpp"

// The steps of a dictation on the daemon's main thread: recordings started,
// batch captures ended and their transcripts delivered, failures reported.
// Streaming dictation's own steps are in daemon/streaming.
namespace parlow {

// Starts a capture for batch or streaming dictation; the phase is left
// untouched when the microphone cannot be opened.
Result<void> start_recording(DaemonState& state, bool streaming);

// Ends a batch capture and hands its clip to the decoder.
Result<void> end_batch_capture(DaemonState& state);

// The decoder's text of a batch capture, cleaned by the rules and pasted.
void deliver_transcript(DaemonState& state, Transcript transcript);

// The paste that waited for the desktop's answer goes ahead now.
void resume_paste(DaemonState& state);

// The durations of the delivery just ended; the total runs from the end of
// the capture. Gives what it recorded.
Timings record_timings(DaemonState& state, float decode_ms, std::optional<float> copy_ms,
                       std::optional<float> paste_ms);

// Tells the user (unless `notify` is off: a notice said it already), keeps
// what was streamed, drops the capture and goes idle.
void report_failure(DaemonState& state, std::string_view message, bool notify = true);

void clear_last_error(DaemonState& state);

// Periodic steps of a quiet pass.
void enforce_max_seconds(DaemonState& state);
void restore_clipboard_when_due(DaemonState& state);

// Puts `text` (as the clipboard gets it) on the clipboard: no `why` when it
// took it. A clipboard that may stall is written by the retry thread within
// kCopyWait; a text it did not put is then kept there under the last offer
// (`offered`), for keep_pending.
struct ClipboardPut {
    std::optional<std::string> why;
    bool offered = false;
};
ClipboardPut put_on_clipboard(DaemonState& state, std::string_view text);

// The clipboard did not take `text`, or still holds off the transcripts kept
// before it: the text joins them, in order, the retry thread offers them all
// (one a line) until the clipboard takes them, and the user is told.
// `offered`: the retry thread holds this text already, under the last offer.
void keep_pending(DaemonState& state, std::string_view text, bool offered = false);

// The last kept transcript grew into `text` (a streamed run's later phrases
// joined it): offered again as such, without another notice.
void extend_pending(DaemonState& state, std::string_view text);

// The retry thread put an offer on the clipboard; the last one ends the wait,
// with one notice for all the transcripts it held.
void clipboard_took(DaemonState& state, uint64_t offer);

}  // namespace parlow
