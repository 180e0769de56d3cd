#pragma once

#include "core/error.hpp"
#include "core/fs.hpp"

// What both daemon entries do: the daemon itself and what comes around it.
namespace parlow {

// Every thread failure is written to the error log as "panic: " and its
// description before the hook that was installed before runs.
void install_panic_log_hook();

// The panic hook, the start line in the log, and the batch model folder to
// run with: the empty path when FAKE_MODEL is set (to anything), else the
// package folder's location.
Result<fs::path> prepare_daemon_run();

// The whole life of the resident daemon on the calling thread: start-up,
// then the main loop until the user quits. An empty `model_dir` skips the
// model check. Fails with the first start-up step that fails.
Result<void> run_daemon(const fs::path& model_dir);

}  // namespace parlow
