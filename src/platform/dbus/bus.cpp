/*
 * Turns negative sd-bus results into Result failures and gives a bus thread its sleeping and
 * working steps. wait polls the connection and the Waker's eventfd together but handles no
 * messages; process_all does that and never sleeps. wait does not say what ended it, and it leaves
 * the eventfd's count alone, so a woken thread has to call clear or its next wait returns at once.
 */
#include "platform/dbus/bus.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

namespace parlow::platform::dbus {

std::string BusError::text(int r) const {
    if (error_.message && *error_.message) {
        return error_.message;
    }
    if (error_.name) {
        return error_.name;
    }
    return Error::from_errno(-r).format_line();
}

// sd-bus returns errno values negated, so r has to be negative here: -2 is reported as errno 2.
std::unexpected<Error> fail_bus(int r, std::string context) {
    return fail(Error::from_errno(-r).context(std::move(context)));
}

Result<Bus> open_session_bus() {
    sd_bus* bus = nullptr;
    if (int r = sd_bus_open_user(&bus); r < 0) {
        return fail_bus(r, "could not connect to the session bus");
    }
    return Bus(bus);
}

Result<Message> method_call(sd_bus* bus, const char* destination, const char* path,
                            const char* interface, const char* member) {
    sd_bus_message* call = nullptr;
    if (int r = sd_bus_message_new_method_call(bus, &call, destination, path, interface, member);
        r < 0) {
        return fail_bus(r, std::string("call ") + member);
    }
    return Message(call);
}

Result<Waker> Waker::create() {
    // Non-blocking, so that clear without a pending wake, or wake on a full counter, returns
    // instead of hanging its thread.
    UniqueFd fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) {
        return fail_errno("create a wake-up descriptor");
    }
    return Waker(std::move(fd));
}

void Waker::wake() const {
    uint64_t one = 1;
    // A full counter already wakes the waiter.
    (void)!::write(fd_.get(), &one, sizeof one);
}

void Waker::clear() const {
    // One read takes the whole count and resets it to zero, however many wakes came before.
    uint64_t count;
    (void)!::read(fd_.get(), &count, sizeof count);
}

namespace {

using std::chrono::steady_clock;

// The bus's next deadline (sd-bus counts on the monotonic clock, as
// steady_clock does), when it has one.
std::optional<steady_clock::time_point> bus_deadline(sd_bus* bus) {
    uint64_t deadline_us = 0;
    if (sd_bus_get_timeout(bus, &deadline_us) < 0 ||
        deadline_us == std::numeric_limits<uint64_t>::max()) {
        return std::nullopt;
    }
    return steady_clock::time_point(std::chrono::microseconds(deadline_us));
}

// Milliseconds until `deadline`, rounded up so that the wait never ends just
// before it; -1 without one.
int timeout_ms(std::optional<steady_clock::time_point> deadline) {
    if (!deadline) {
        return -1;
    }
    // With 0.2 ms left this gives 1; a deadline already past gives 0, which makes poll return at
    // once.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
}

}  // namespace

Result<void> wait(sd_bus* bus, const Waker& waker,
                  std::optional<steady_clock::time_point> deadline) {
    pollfd fds[2] = {{waker.fd(), POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    if (bus) {
        // Asked anew before each poll, because the events wanted change with the connection's
        // state, such as output still queued.
        int events = sd_bus_get_events(bus);
        if (events < 0) {
            return fail_bus(events, "watch the session bus");
        }
        fds[1] = {sd_bus_get_fd(bus), static_cast<short>(events), 0};
        count = 2;
        // The earlier deadline wins, so a pending call can time out even when the caller set a
        // later limit or none.
        if (auto own = bus_deadline(bus); own && (!deadline || *own < *deadline)) {
            deadline = own;
        }
    }
    // A signal ends the wait as a success, so callers must cope with returning early and finding
    // no work.
    if (poll(fds, count, timeout_ms(deadline)) < 0 && errno != EINTR) {
        return fail_errno("wait for the session bus");
    }
    return {};
}

Result<void> process_all(sd_bus* bus) {
    while (true) {
        // A positive result means progress was made and more may be waiting; 0 means nothing is
        // left for now.
        int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            return fail_bus(r, "read from the session bus");
        }
        if (r == 0) {
            return {};
        }
    }
}

}  // namespace parlow::platform::dbus
