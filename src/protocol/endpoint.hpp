#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/fs.hpp"

// The endpoint file, "endpoint" in the Local data directory: the daemon's
// port on one line, its token on the next. The daemon writes it at start-up;
// every client finds the daemon through it.
namespace parlow {

struct Endpoint {
    uint16_t port = 0;
    std::string token;
};

Result<fs::path> endpoint_file_path();

// A decimal port: digits with an optional leading "+", at most 65535,
// white space around it ignored.
std::optional<uint16_t> parse_port(std::string_view text);

// The endpoint file's text: the port line, then the token line.
std::optional<Endpoint> parse_endpoint(std::string_view text);

// The endpoint file as parse_endpoint reads it; every failure gives nothing.
std::optional<Endpoint> read_endpoint();

// Replaces the file at `path` whole, private to the user, so a client never
// reads half of it.
Result<void> write_endpoint(const fs::path& path, const Endpoint& endpoint);

}  // namespace parlow
