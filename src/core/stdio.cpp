#include "core/stdio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/error.hpp"

namespace parlow {
namespace {

// The reason of the first write to standard output that failed, kept because
// later calls may leave errno telling something else.
int first_stdout_error = 0;

[[noreturn]] void end_for_closed_pipe() {
    std::fflush(stderr);
    _exit(kClosedPipeStatus);
}

}  // namespace

void reopen_closed_std_fds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // Not close-on-exec: children inherit their standard streams.
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd < 0) {
            return;
        }
        if (null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
}

void write_stdout(std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && !std::ferror(stdout)) {
        return;
    }
    if (errno == EPIPE) {
        end_for_closed_pipe();
    }
    if (first_stdout_error == 0) {
        first_stdout_error = errno;
    }
}

int finish_stdout(int status) {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) {
        return status;
    }
    int reason = first_stdout_error != 0 ? first_stdout_error : errno;
    if (reason == EPIPE) {
        return kClosedPipeStatus;
    }
    std::string text =
        "Error: write standard output: " + Error::from_errno(reason).format_line() + "\n";
    std::fputs(text.c_str(), stderr);
    return status == 0 ? 1 : status;
}

}  // namespace parlow
