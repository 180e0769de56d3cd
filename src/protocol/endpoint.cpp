/*
 * Turns the endpoint file's text into a port and a token, and writes the same two lines back.
 * Reading goes through read_private_file and a UTF-8 check before parse_endpoint sees the text,
 * and a failure at any step ends as an empty optional.
 */
#include "protocol/endpoint.hpp"

#include <fmt/format.h>

#include <limits>

#include "config/paths.hpp"
#include "core/decimal.hpp"
#include "core/lines.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace parlow {

Result<fs::path> endpoint_file_path() {
    return PV_TRY(data_dir(DataScope::Local)) / "endpoint";
}

std::optional<uint16_t> parse_port(std::string_view text) {
    text = trim(text);
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    auto value = parse_decimal(text);
    // Compared before the cast, because 65536 cast to uint16_t would wrap to 0.
    if (!value || *value > std::numeric_limits<uint16_t>::max()) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(*value);
}

std::optional<Endpoint> parse_endpoint(std::string_view text) {
    auto lines = split_lines(text);
    // A blank second line still counts and gives an empty token; lines after it are ignored.
    if (lines.size() < 2) {
        return std::nullopt;
    }
    auto port = parse_port(lines[0]);
    if (!port) {
        return std::nullopt;
    }
    return Endpoint{*port, std::string(trim(lines[1]))};
}

std::optional<Endpoint> read_endpoint() {
    auto path = endpoint_file_path();
    if (!path) {
        return std::nullopt;
    }
    auto text = read_private_file(*path);
    if (!text || !is_valid_utf8(*text)) {
        return std::nullopt;
    }
    return parse_endpoint(*text);
}

Result<void> write_endpoint(const fs::path& path, const Endpoint& endpoint) {
    return with_context(
        write_file_atomic(path, fmt::format("{}\n{}\n", endpoint.port, endpoint.token), 0600),
        "write " + display(path));
}

}  // namespace parlow
