/*
 * Provides both ends of a loopback conversation for tests. talk() is a client that sends one
 * request and gathers bytes until the peer closes or the limit passes. FakePeer is a server that
 * takes one connection on its own thread, reads one line and either answers it or stays silent.
 * Its request_ is written by that thread, so request() joins the thread before reading it.
 */
#include "support/peer.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "core/socket.hpp"

namespace parlow::test {

using Clock = std::chrono::steady_clock;

Exchange talk(uint16_t port, std::string_view request, bool close_sending,
              std::chrono::milliseconds limit) {
    Exchange result;
    // The clock starts before connecting, so the time spent on connecting and sending counts
    // against the limit as well.
    auto start = Clock::now();
    auto connected = connect_loopback(port, std::chrono::seconds(2));
    if (!connected) {
        ADD_FAILURE() << "connect to " << port << ": "
                      << Error::from_errno(connected.error()).format_line();
        return result;
    }
    int fd = connected->get();
    // A peer that refuses an oversized request may close, and reset the
    // connection, before all of it is sent: that is a close too.
    if (!request.empty() && !send_all(fd, request)) {
        result.closed = true;
        result.elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return result;
    }
    // Closing only the sending side gives the peer end of file while its reply can still be read.
    if (close_sending) {
        shutdown(fd, SHUT_WR);
    }
    char buffer[8192];
    auto deadline = start + limit;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd entry{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check. Running out of time
        // therefore leaves closed false, with the bytes received so far.
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative value an error such as a reset; both count as
        // closed.
        if (n <= 0) {
            result.closed = true;
            break;
        }
        result.bytes.append(buffer, static_cast<size_t>(n));
    }
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return result;
}

// The socket is listening before the thread starts, so a client can connect as soon as the
// constructor returns, even if accept4() has not been reached.
FakePeer::FakePeer(Respond respond) {
    auto listening = listen_loopback(4);
    EXPECT_TRUE(listening) << listening.error().format_line();
    listening_ = std::move(*listening);
    port_ = *local_port(listening_.get());
    thread_ = std::thread([this, respond = std::move(respond)] {
        UniqueFd connection(accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            return;
        }
        auto line = read_line(connection.get());
        request_ = line ? *line : std::string();
        // An empty result from respond selects the silent behaviour below.
        if (auto answer = respond(request_)) {
            (void)send_all(connection.get(), *answer);
            return;
        }
        // Silent: hold the connection until the client hangs up.
        char byte;
        while (recv(connection.get(), &byte, 1, 0) > 0) {
        }
    });
}

// The shutdown wakes a thread still waiting in accept4() when no client came. It does not end an
// accepted connection, so a client of a silent peer must hang up before this join can finish.
FakePeer::~FakePeer() {
    shutdown(listening_.get(), SHUT_RDWR);
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Blocks until the exchange is over. With a silent peer the client has to close its connection
// first; later calls return the stored line directly.
std::string FakePeer::request() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return request_;
}

}  // namespace parlow::test
