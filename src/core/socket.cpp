/*
 * Connects, listens and transfers data over IPv4 loopback TCP, and asks the kernel which user owns
 * a socket. Waits with a deadline go through wait_for, which measures against a fixed point in
 * time, so repeated or interrupted waits do not add up. peer_uid and listener_uid both come down
 * to one socket_owner query with different addresses. Failures come back as values; for an owner,
 * nothing means that it could not be determined, and callers must not take that for a match.
 */
#include "core/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace parlow {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback_address(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Milliseconds left until the deadline for poll, at least 0.
int remaining_ms(Clock::time_point deadline) {
    // Rounded up, because with 0.3 ms left a wait of 0 would report the deadline as passed too
    // early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on fd until the deadline; false when it passed first.
std::expected<bool, int> wait_for(int fd, short events, Clock::time_point deadline) {
    while (true) {
        pollfd entry{fd, events, 0};
        int n = poll(&entry, 1, remaining_ms(deadline));
        // Also true when poll reports only an error or a hangup; the caller learns which from its
        // next call on the socket.
        if (n > 0) {
            return true;
        }
        if (n == 0) {
            return false;
        }
        if (errno != EINTR) {
            return std::unexpected(errno);
        }
    }
}

// Bounds the wait for the kernel's answer, so that a lost reply gives no owner instead of blocking
// the caller.
constexpr std::chrono::milliseconds kDiagTimeout{500};

// The owner of the TCP socket the kernel would deliver a segment from `to`
// to `from` to: an established one first, else the listener. One exact
// lookup, no dump of the whole table.
std::optional<uid_t> socket_owner(const sockaddr_in& from, const sockaddr_in& to) {
    UniqueFd diag(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag || !set_receive_timeout(diag.get(), kDiagTimeout)) {
        return std::nullopt;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    // The query is put from the side of the socket being looked for: `from` is its own address and
    // `to` its remote one. Both are already in network byte order, as the request needs them.
    message.request.id.idiag_sport = from.sin_port;
    message.request.id.idiag_dport = to.sin_port;
    message.request.id.idiag_src[0] = from.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = to.sin_addr.s_addr;
    // Without a cookie the kernel matches by the addresses and ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        return std::nullopt;
    }
    alignas(nlmsghdr) char buffer[8192];
    ssize_t n = recv(diag.get(), buffer, sizeof buffer, 0);
    if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) {
        return std::nullopt;
    }
    auto* reply = reinterpret_cast<nlmsghdr*>(buffer);
    // When no socket matches, the kernel answers with an error message, whose type differs, and
    // that ends here as nothing. The lengths are checked before the payload is read.
    if (!NLMSG_OK(reply, static_cast<uint32_t>(n)) || reply->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return std::nullopt;
    }
    auto* found = static_cast<inet_diag_msg*>(NLMSG_DATA(reply));
    if (found->id.idiag_sport != from.sin_port) {
        return std::nullopt;
    }
    return static_cast<uid_t>(found->idiag_uid);
}

}  // namespace

std::optional<uid_t> peer_uid(int fd) {
    sockaddr_in local{};
    sockaddr_in remote{};
    socklen_t local_length = sizeof local;
    socklen_t remote_length = sizeof remote;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_length) != 0 ||
        local.sin_family != AF_INET || remote.sin_family != AF_INET) {
        return std::nullopt;
    }
    // The remote address goes first, since it is the peer's own. For a client on port 50000
    // connected to our port 8000, the lookup is from 50000 to 8000 and finds the client's socket;
    // the other way round it would find ours and give our own user.
    return socket_owner(remote, local);
}

std::optional<uid_t> listener_uid(uint16_t port) {
    // Port 0 is never a connection's, so only a listener can match.
    sockaddr_in listening = loopback_address(port);
    sockaddr_in nobody = loopback_address(0);
    return socket_owner(listening, nobody);
}

std::expected<UniqueFd, int> connect_loopback(uint16_t port, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    // Non-blocking while connecting, as a blocking connect could not be held to the deadline.
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        return std::unexpected(errno);
    }
    sockaddr_in address = loopback_address(port);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // An interrupted connect carries on in the background just as one in progress does, so
        // both are waited for and connect is not called again.
        if (errno != EINPROGRESS && errno != EINTR) {
            return std::unexpected(errno);
        }
        auto ready = wait_for(fd.get(), POLLOUT, deadline);
        if (!ready) {
            return std::unexpected(ready.error());
        }
        if (!*ready) {
            return std::unexpected(ETIMEDOUT);
        }
        // Being writable only says that the attempt is over. SO_ERROR says how: 0 when connected,
        // else an errno such as ECONNREFUSED.
        int err = 0;
        socklen_t length = sizeof err;
        if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &length) != 0) {
            return std::unexpected(errno);
        }
        if (err != 0) {
            return std::unexpected(err);
        }
    }
    // Handed over in blocking mode, because send_all and read_line treat EAGAIN as a failure.
    int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(errno);
    }
    return fd;
}

Result<UniqueFd> listen_loopback(int backlog) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return fail(Error::from_errno(errno));
    }
    // Port 0 lets the kernel pick a free port, which local_port then reads back.
    sockaddr_in address = loopback_address(0);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd.get(), backlog) != 0) {
        return fail(Error::from_errno(errno));
    }
    return fd;
}

Result<uint16_t> local_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail(Error::from_errno(errno));
    }
    return ntohs(address.sin_port);
}

Result<void> set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // The remainder is in microseconds: 1500 ms becomes 1 s and 500000 µs. A timeout of 0 means
    // that receiving waits without limit.
    value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
        return fail(Error::from_errno(errno));
    }
    return {};
}

Result<void> send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may accept only a part, so the loop goes on with the rest. MSG_NOSIGNAL turns a
        // closed peer into EPIPE instead of a signal. After a failure, some of the data may
        // already have been sent.
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(Error::from_errno(errno));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<std::string> read_line(int fd, const LineLimits& limits) {
    std::string line;
    char buffer[8192];
    while (true) {
        // The deadline covers the whole line, so a peer that sends it byte by byte gains no extra
        // time.
        if (limits.deadline) {
            auto ready = wait_for(fd, POLLIN, *limits.deadline);
            if (!ready) {
                return fail(Error::from_errno(ready.error()));
            }
            if (!*ready) {
                return fail(Error::from_errno(ETIMEDOUT));
            }
        }
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(Error::from_errno(errno));
        }
        // At end of file the caller gets what has come so far, perhaps nothing. The missing line
        // feed at the end is what tells this from a complete line.
        if (n == 0) {
            return line;
        }
        std::string_view chunk(buffer, static_cast<size_t>(n));
        size_t end = chunk.find('\n');
        // The line feed is kept in the line. Bytes after it in the same chunk are dropped, so a
        // later call does not see them.
        size_t take = end == std::string_view::npos ? chunk.size() : end + 1;
        // Tested before appending, so `line` never exceeds the limit. The line feed counts: with a
        // limit of 10, nine characters and a line feed pass, ten and a line feed do not.
        if (line.size() + take > limits.max_bytes) {
            return fail("line longer than " + std::to_string(limits.max_bytes) + " bytes");
        }
        line.append(chunk.substr(0, take));
        if (end != std::string_view::npos) {
            return line;
        }
    }
}

}  // namespace parlow
