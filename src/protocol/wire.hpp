#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

// The daemon's loopback protocol on the wire: one JSON request line and one
// JSON reply line per connection, read and written here for both ends.
namespace parlow {

inline constexpr uint32_t kProtocol = 1;
inline constexpr std::string_view kAppName = "parlow-voice";

enum class Phase { Idle, Recording, Decoding };

// "idle", "recording" or "decoding".
std::string_view phase_name(Phase phase);

// Durations of the last delivery, in milliseconds.
struct Timings {
    float decode_ms = 0;
    std::optional<float> copy_ms;
    std::optional<float> paste_ms;
    float total_ms = 0;

    bool operator==(const Timings&) const = default;
};

struct Request {
    std::string cmd;
    std::optional<std::string> token;
    std::optional<uint32_t> protocol;
};

// The client's request line: compact JSON, then a line feed; no token key
// without a token.
std::string request_line(std::string_view cmd, const std::optional<std::string>& token);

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

// One reply line read as a Reply; any failure is under "parse reply".
Result<Reply> parse_reply(std::string_view line);

}  // namespace parlow
