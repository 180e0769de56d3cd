#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "core/channel.hpp"
#include "daemon/events.hpp"
#include "daemon/status.hpp"
#include "protocol/wire.hpp"

// The daemon's side of its loopback protocol: one request served per connection.
namespace parlow {

// A request line may not grow past this, and must be complete in time.
inline constexpr size_t kMaxRequestBytes = 65'536;
inline constexpr std::chrono::milliseconds kRequestDeadline{2000};

// The status's free texts (the last transcript, the configuration and the
// last error) are cut to this many bytes each as the reply writes them, so
// that a status reply always fits the client's cap; a cut text ends in the
// marker.
inline constexpr size_t kMaxReplyTextBytes = 16 * 1024;
inline constexpr std::string_view kCutMarker = "\u2026 [cut]";

Reply status_reply(const DaemonStatus& status);

struct Answer {
    std::string reply;  // the reply line
    bool quit = false;  // send Quit once the reply is written
};

// The answer to one request line; a failure deserves no answer at all.
// Toggles are sent as events here; a quit is left to the caller, which must
// write the reply first.
Result<Answer> answer_request(std::string_view line, const std::string& token,
                              const SharedStatus& status, const Sender<DaemonEvent>& events);

}  // namespace parlow
