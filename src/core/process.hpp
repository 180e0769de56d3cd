#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace parlow {

enum class StreamMode { Pipe, Inherit, Null };

struct ProcessOptions {
    // argv[0] is looked up on PATH; no shell ever sees the words.
    std::vector<std::string> argv;
    // Bytes written to the child's standard input; nothing means /dev/null.
    std::optional<std::string> stdin_data;
    StreamMode stdout_mode = StreamMode::Pipe;
    StreamMode stderr_mode = StreamMode::Pipe;
    // Variables to set (a value) or remove (nothing) in the child's environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // The child is killed once this has passed; nothing waits for it forever.
    std::optional<std::chrono::milliseconds> timeout;
    // Once standard output has brought this many bytes the child is killed;
    // what came so far is kept.
    std::optional<size_t> max_output;
    // Starts the child in a session of its own, detached from our terminal.
    bool new_session = false;
    // Stops reading the outputs once the child has ended, for a program that
    // leaves a server of its own running with them (wl-copy).
    bool outputs_end_with_child = false;
};

struct ProcessResult {
    int exit_code = -1;   // the exit status, or -1 when a signal ended the child
    int term_signal = 0;  // the signal that ended it, or 0
    bool timed_out = false;
    std::string out;
    std::string err;

    bool success() const { return exit_code == 0; }
    // "exit status N" or "signal N", for messages.
    std::string describe() const;
};

// Runs a child to completion, feeding its input and draining both outputs
// together so that neither pipe can fill and stall it. The child is always
// reaped, and is killed when this process dies first.
Result<ProcessResult> run_process(const ProcessOptions& options);

// Starts a child that outlives the call (its own session, standard streams on
// /dev/null unless inherited); a reaper thread collects its status and then
// calls `on_exit`, when given.
Result<void> spawn_detached(const ProcessOptions& options, std::function<void()> on_exit = nullptr);

// This process's environment with `changes` applied (a value sets, nothing
// removes), as "NAME=value" entries for a child.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

// The file that PATH gives for a program name; nothing when none is executable.
std::optional<std::string> find_in_path(std::string_view program);

// Ignores SIGPIPE process-wide, so a closed pipe or socket is an error value.
void ignore_sigpipe();

}  // namespace parlow
