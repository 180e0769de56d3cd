#include "core/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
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
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on fd until the deadline; false when it passed first.
std::expected<bool, int> wait_for(int fd, short events, Clock::time_point deadline) {
    while (true) {
        pollfd entry{fd, events, 0};
        int n = poll(&entry, 1, remaining_ms(deadline));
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

}  // namespace

std::expected<UniqueFd, int> connect_loopback(uint16_t port, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        return std::unexpected(errno);
    }
    sockaddr_in address = loopback_address(port);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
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
        int err = 0;
        socklen_t length = sizeof err;
        if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &length) != 0) {
            return std::unexpected(errno);
        }
        if (err != 0) {
            return std::unexpected(err);
        }
    }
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
    value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
        return fail(Error::from_errno(errno));
    }
    return {};
}

Result<void> send_all(int fd, std::string_view data) {
    while (!data.empty()) {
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
        if (n == 0) {
            return line;
        }
        std::string_view chunk(buffer, static_cast<size_t>(n));
        size_t end = chunk.find('\n');
        size_t take = end == std::string_view::npos ? chunk.size() : end + 1;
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
