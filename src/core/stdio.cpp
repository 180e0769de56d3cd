#include "core/stdio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace parlow {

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

}  // namespace parlow
