/*
 * Passes the arguments to the command line and exits with the status finish_stdout returns.
 */
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/dispatch.hpp"
#include "core/process.hpp"
#include "core/stdio.hpp"

int main(int argc, char** argv) {
    parlow::reopen_closed_std_fds();
    parlow::ignore_sigpipe();
    // Skips the program name; with argc 0 the range is empty.
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    int status = parlow::finish_stdout(parlow::cli::run_command_line(words));
    std::fflush(stderr);
    // Detached threads must never meet destroyed statics.
    _exit(status);
}
