#pragma once

namespace parlow {

// Points each of descriptors 0, 1 and 2 that is closed at /dev/null, so that
// output to a missing terminal is discarded and no file opened later takes
// the place of a standard stream. Carries on unchanged when /dev/null cannot
// be opened.
void reopen_closed_std_fds();

}  // namespace parlow
