#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "protocol/wire.hpp"

// The client end of the daemon protocol, for the command line and the
// settings window alike.
namespace parlow {

inline constexpr std::chrono::milliseconds kConnectTimeout{2000};
// The whole reply must have come by then, and be no longer than this.
inline constexpr std::chrono::milliseconds kReplyTimeout{2000};
inline constexpr size_t kMaxReplyBytes = 65'536;

// The cause beneath every failure that means nothing is listening.
Error unreachable();

// True when the failure means that no daemon is listening.
bool is_unreachable(const Error& error);

// Sends one command to whatever listens on the port and gives the line it
// answers with; an empty line when it hangs up without answering. Nothing is
// sent when the port is held by another user.
Result<std::string> exchange_line(uint16_t port, std::string_view cmd,
                                  const std::optional<std::string>& token,
                                  std::chrono::milliseconds connect_timeout = kConnectTimeout);

// exchange_line, then the line read as a reply, without asking who answered.
Result<Reply> exchange(uint16_t port, std::string_view cmd, const std::optional<std::string>& token,
                       std::chrono::milliseconds connect_timeout = kConnectTimeout);

// One command to the daemon of the endpoint file; fails unless the reply
// comes from this system's daemon speaking this protocol. A reply with ok
// false is still a reply.
Result<Reply> send_daemon_request(std::string_view cmd);

// Whether a daemon answers; only a missing endpoint file, a refused or a
// timed-out connection, or a port another user's program holds count as none.
bool probe_daemon();

}  // namespace parlow
