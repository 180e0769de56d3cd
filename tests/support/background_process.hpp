#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "support/support.hpp"

namespace parlow::test {

// A program that runs beside a test: standard input from /dev/null, standard
// output and error in files, and always reaped by the end (stopped with
// SIGTERM at the latest when this goes).
class BackgroundProcess {
  public:
    struct Options {
        std::vector<std::string> argv;  // argv[0] is looked up on PATH
        EnvChanges env = {};            // applied to this process's environment
        fs::path out = {};              // standard output goes here
        fs::path err = {};              // and standard error here (or into `out` too)
        bool close_std_fds = false;     // starts it with 0, 1 and 2 closed instead
    };

    // Starts the program, or gives the errno of the failed start.
    static std::expected<BackgroundProcess, int> start(const Options& options);

    BackgroundProcess() = default;  // nothing running
    BackgroundProcess(BackgroundProcess&& other) noexcept;
    BackgroundProcess& operator=(BackgroundProcess&& other) noexcept;
    ~BackgroundProcess();

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // Its exit status once an earlier wait has seen it end.
    std::optional<int> exit_status() const { return exit_status_; }

    // Its exit status (128 + the signal when one ended it) once it has ended
    // within the limit; an ended program is reaped.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);

    // Sends `signal` and gives the program `grace` to end, then kills it.
    void stop(int signal, std::chrono::milliseconds grace = std::chrono::seconds(5));

  private:
    pid_t pid_ = -1;
    std::optional<int> exit_status_;
};

}  // namespace parlow::test
