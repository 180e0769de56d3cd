#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/dispatch.hpp"
#include "core/error.hpp"
#include "core/process.hpp"
#include "core/stdio.hpp"

int main(int argc, char** argv) {
    parlow::reopen_closed_std_fds();
    parlow::ignore_sigpipe();
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    int status = parlow::cli::run_command_line(words);
    // Output that never reached its reader is a failure, not a success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::string text =
            "Error: write standard output: " + parlow::Error::from_errno(errno).format_line() +
            "\n";
        std::fputs(text.c_str(), stderr);
        status = status == 0 ? 1 : status;
    }
    std::fflush(stderr);
    // Detached threads must never meet destroyed statics.
    _exit(status);
}
