#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/fd.hpp"

// TCP on the loopback address, the only network this system ever uses.
namespace parlow {

// A stream connected to 127.0.0.1:port, or the errno of the attempt
// (ETIMEDOUT once `timeout` has passed).
std::expected<UniqueFd, int> connect_loopback(uint16_t port, std::chrono::milliseconds timeout);

// A socket bound to 127.0.0.1 on a port the system chooses, listening.
Result<UniqueFd> listen_loopback(int backlog);

// The port a bound socket was given.
Result<uint16_t> local_port(int fd);

// SO_RCVTIMEO: a read that waits longer fails with EAGAIN.
Result<void> set_receive_timeout(int fd, std::chrono::milliseconds timeout);

// Writes every byte; a peer that has gone is an error, never a signal.
Result<void> send_all(int fd, std::string_view data);

// The user owning the socket at the other end of a loopback connection, as
// the kernel's socket diagnostics tell it; nothing when they cannot.
std::optional<uid_t> peer_uid(int fd);

// The user owning the socket that listens on 127.0.0.1:port; nothing when
// none listens or the kernel cannot tell.
std::optional<uid_t> listener_uid(uint16_t port);

struct LineLimits {
    // A line that grows past this without a line feed is refused.
    size_t max_bytes = std::numeric_limits<size_t>::max();
    // The whole line must have arrived by then.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// The bytes up to and including the first line feed, or all bytes up to the
// end of the stream. Read through an 8192-byte buffer; what follows the line
// feed is never used.
Result<std::string> read_line(int fd, const LineLimits& limits = {});

}  // namespace parlow
