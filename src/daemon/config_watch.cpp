/*
 * Turns changes of a watched file into ConfigChanged events, sleeping in poll on the watch and on
 * an eventfd that a stop callback writes to, so that either can end the wait.
 */
#include "daemon/config_watch.hpp"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>

#include "config/log.hpp"

namespace parlow {

void config_watch_thread(FileWatch watch, Sender<DaemonEvent> events, StopHandles& stops) {
    // Nothing reads this counter back, so a stop written before the poll begins still ends it.
    UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        write_error_log("config watch: " + fail_errno("make its wake-up").error().format_line());
        return;
    }
    auto stop = stops.add([&wake] {
        uint64_t one = 1;
        (void)!write(wake.get(), &one, sizeof one);
    });
    // A change between the start-up read and the watch is looked for once.
    if (!events.send(ConfigChanged{})) {
        return;
    }
    for (;;) {
        pollfd fds[2] = {{watch.fd(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            write_error_log("config watch: " + fail_errno("wait").error().format_line());
            return;
        }
        // A stop is looked at first: when both are ready, the change is not sent.
        if (fds[1].revents != 0) {
            return;
        }
        if (watch.take_changes() && !events.send(ConfigChanged{})) {
            return;
        }
    }
}

}  // namespace parlow
