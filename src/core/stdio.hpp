#pragma once

#include <string_view>

namespace parlow {

// Points each of descriptors 0, 1 and 2 that is closed at /dev/null, so that
// output to a missing terminal is discarded and no file opened later takes
// the place of a standard stream. Carries on unchanged when /dev/null cannot
// be opened.
void reopen_closed_std_fds();

// The status a shell shows for a program that SIGPIPE ended.
inline constexpr int kClosedPipeStatus = 141;

// Writes a command's output to standard output. Once the reader has gone (a
// closed pipe, as in `parlow-voice log | head -1`) the program ends at once,
// quietly, with kClosedPipeStatus, as it would if SIGPIPE were not ignored.
// Any other failure shows up when finish_stdout flushes.
void write_stdout(std::string_view text);

// Flushes standard output when the program ends and gives its exit status:
// `status` when everything was written; kClosedPipeStatus, quietly, when the
// reader had gone; otherwise "Error: write standard output: " and the reason
// on standard error, and 1 unless `status` already tells of a failure.
int finish_stdout(int status);

}  // namespace parlow
