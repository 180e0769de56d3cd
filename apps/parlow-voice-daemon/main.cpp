#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/log.hpp"
#include "core/process.hpp"
#include "core/stdio.hpp"
#include "daemon/entry.hpp"

namespace {

int run() {
    auto model_dir = parlow::prepare_daemon_run();
    auto outcome = model_dir ? parlow::run_daemon(*model_dir)
                             : parlow::Result<void>(std::unexpected(model_dir.error()));
    if (outcome) {
        return 0;
    }
    std::string line = "daemon: startup failed: " + outcome.error().format_line();
    parlow::write_error_log(line);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

}  // namespace

// The resident daemon as a program of its own. Arguments are ignored.
int main() {
    // Without a terminal, output goes nowhere rather than into a file opened later.
    parlow::reopen_closed_std_fds();
    parlow::ignore_sigpipe();
    int status = run();
    std::fflush(stdout);
    std::fflush(stderr);
    // Detached threads must never meet destroyed statics.
    _exit(status);
}
