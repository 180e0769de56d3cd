#pragma once

#include "core/error.hpp"
#include "core/fs.hpp"

// What both daemon entries do around the daemon itself.
namespace parlow {

// Every thread failure is written to the error log as "panic: " and its
// description before the hook that was installed before runs.
void install_panic_log_hook();

// The panic hook, the start line in the log, and the batch model folder to
// run with: the empty path when FAKE_MODEL is set (to anything), else the
// package folder's location.
Result<fs::path> prepare_daemon_run();

}  // namespace parlow
