#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/fs.hpp"
#include "daemon/events.hpp"
#include "daemon/status.hpp"

// The daemon's loopback protocol: one JSON request line and one JSON reply
// line per connection, found through the endpoint file.
namespace parlow {

inline constexpr uint32_t kProtocol = 1;
inline constexpr std::string_view kAppName = "parlow-voice";

// A request line may not grow past this, and must be complete in time.
inline constexpr size_t kMaxRequestBytes = 65'536;
inline constexpr std::chrono::milliseconds kRequestDeadline{2000};

struct Endpoint {
    uint16_t port = 0;
    std::string token;
};

// "endpoint" in the Local data directory.
Result<fs::path> endpoint_file_path();

// A decimal port: digits with an optional leading "+", at most 65535,
// white space around it ignored.
std::optional<uint16_t> parse_port(std::string_view text);

// The endpoint file's text: the port line, then the token line.
std::optional<Endpoint> parse_endpoint(std::string_view text);

// The endpoint file as parse_endpoint reads it; every failure gives nothing.
std::optional<Endpoint> read_endpoint();

struct Request {
    std::string cmd;
    std::optional<std::string> token;
    std::optional<uint32_t> protocol;
};

// A request object, or an array of the same values in order.
Result<Request> parse_request(std::string_view json);

// The reply record; absent members are left out of its JSON.
struct Reply {
    bool ok = false;
    std::optional<std::string> app;
    std::optional<uint32_t> protocol;
    std::optional<std::string> phase;
    std::optional<float> seconds;
    std::optional<std::string> device;
    std::optional<std::string> text;
    std::optional<std::string> hotkey;
    std::optional<std::string> paste;
    std::optional<uint64_t> config_revision;
    std::optional<std::string> config_error;
    std::optional<std::string> last_error;
    std::optional<bool> streaming;
    std::optional<Timings> timings;
    std::optional<std::string> error;

    bool operator==(const Reply&) const = default;
};

// Compact JSON in the protocol's member order, followed by a line feed.
std::string reply_json(const Reply& reply);

Reply status_reply(const DaemonStatus& status);

// Serves one accepted connection: reads its request, answers it when it
// deserves an answer, and closes it.
void handle_daemon_request(UniqueFd connection, const std::string& token,
                           const SharedStatus& status, const Sender<DaemonEvent>& events);

}  // namespace parlow
