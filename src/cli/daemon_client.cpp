/*
 * Sends one command to the daemon over a loopback socket and turns its one-line JSON answer into a
 * `Reply`. `send_daemon_request` takes port and token from the endpoint file, `exchange` connects,
 * sends and receives, and `parse_reply` decodes the line and checks member types. A missing
 * endpoint file and a refused or timed-out connect both become the `Unreachable` kind, by which
 * callers tell "no daemon" from other failures. Each request opens its own connection.
 */
#include "cli/daemon_client.hpp"

#include <cerrno>
#include <limits>

#include "core/json.hpp"
#include "core/json_write.hpp"
#include "core/socket.hpp"
#include "core/utf8.hpp"

namespace parlow::cli {
namespace {

Result<std::optional<std::string>> text_member(const json::Value& reply, std::string_view key) {
    return reply.optional<std::string>(key, json::NullIs::Absent);
}

Result<std::optional<float>> float_member(const json::Value& value, std::string_view key) {
    auto number = PV_TRY(value.optional<double>(key, json::NullIs::Absent));
    return number ? std::optional<float>(static_cast<float>(*number)) : std::nullopt;
}

// A null member counts as missing here too, because `float_member` has already folded the two
// cases into an empty optional.
Result<float> required_float(const json::Value& value, std::string_view key) {
    auto number = PV_TRY(float_member(value, key));
    if (!number) {
        return fail("missing field `" + std::string(key) + "`");
    }
    return *number;
}

std::string invalid_type(const json::Value& value, std::string_view expected) {
    return "invalid type: " + std::string(json::kind_name(value.kind())) + ", expected " +
           std::string(expected);
}

Result<Timings> read_timings(const json::Value& value) {
    if (!value.is_object()) {
        return fail(invalid_type(value, "struct Timings"));
    }
    Timings timings;
    timings.decode_ms = PV_TRY(required_float(value, "decode_ms"));
    timings.copy_ms = PV_TRY(float_member(value, "copy_ms"));
    timings.paste_ms = PV_TRY(float_member(value, "paste_ms"));
    timings.total_ms = PV_TRY(required_float(value, "total_ms"));
    return timings;
}

Result<Reply> read_reply(const json::Value& value) {
    if (!value.is_object()) {
        return fail(invalid_type(value, "struct Reply"));
    }
    Reply reply;
    // The one member a reply must carry. The others may be left out, so a reply as short as
    // {"ok":true} parses.
    auto ok = PV_TRY(value.optional<bool>("ok"));
    if (!ok) {
        return fail("missing field `ok`");
    }
    reply.ok = *ok;
    reply.app = PV_TRY(text_member(value, "app"));
    if (auto protocol = PV_TRY(value.optional<uint64_t>("protocol", json::NullIs::Absent))) {
        // The number arrives as 64 bits. Without this test the cast below would wrap, and
        // 4294967297 would pass as protocol 1.
        if (*protocol > std::numeric_limits<uint32_t>::max()) {
            return fail("member \"protocol\": " + std::to_string(*protocol) +
                        " is out of range for a u32");
        }
        reply.protocol = static_cast<uint32_t>(*protocol);
    }
    reply.phase = PV_TRY(text_member(value, "phase"));
    reply.seconds = PV_TRY(float_member(value, "seconds"));
    reply.text = PV_TRY(text_member(value, "text"));
    reply.error = PV_TRY(text_member(value, "error"));
    reply.device = PV_TRY(text_member(value, "device"));
    reply.config_revision =
        PV_TRY(value.optional<uint64_t>("config_revision", json::NullIs::Absent));
    reply.streaming = PV_TRY(value.optional<bool>("streaming", json::NullIs::Absent));
    // Null is treated like an absent member, but an object that lacks `decode_ms` or `total_ms`
    // fails the whole reply.
    if (const json::Value* timings = value.find("timings"); timings && !timings->is_null()) {
        reply.timings = PV_TRY(with_context(read_timings(*timings), "member \"timings\""));
    }
    reply.hotkey = PV_TRY(text_member(value, "hotkey"));
    reply.paste = PV_TRY(text_member(value, "paste"));
    reply.last_error = PV_TRY(text_member(value, "last_error"));
    reply.config_error = PV_TRY(text_member(value, "config_error"));
    return reply;
}

}  // namespace

Error unreachable() {
    return Error("no daemon is listening", ErrorKind::Unreachable);
}

bool is_unreachable(const Error& error) {
    return error.kind() == ErrorKind::Unreachable;
}

// Builds one JSON object closed by a newline, with `cmd` first and then `protocol`. The `token`
// key is left out altogether, not sent as null, when there is no token.
std::string request_line(std::string_view cmd, const std::optional<std::string>& token) {
    JsonWriter out;
    out.begin_object().key("cmd").string(cmd).key("protocol").unsigned_number(kProtocol);
    if (token) {
        out.key("token").string(*token);
    }
    out.end_object();
    return out.take() + "\n";
}

Result<Reply> parse_reply(std::string_view line) {
    auto parsed = json::parse(line);
    if (!parsed) {
        return fail(std::move(parsed.error()).context("parse reply"));
    }
    return with_context(read_reply(*parsed), "parse reply");
}

Result<Reply> exchange(uint16_t port, std::string_view cmd, const std::optional<std::string>& token,
                       std::chrono::milliseconds connect_timeout) {
    std::string where = "connect 127.0.0.1:" + std::to_string(port);
    auto connected = connect_loopback(port, connect_timeout);
    if (!connected) {
        int err = connected.error();
        // Only a refusal or a timeout is taken to mean that nobody listens; other errno values
        // keep their own error. The kind has to survive the `context` call below, since
        // `is_unreachable` is asked about the wrapped error.
        Error cause =
            err == ECONNREFUSED || err == ETIMEDOUT ? unreachable() : Error::from_errno(err);
        return fail(std::move(cause).context(where));
    }
    UniqueFd stream = std::move(*connected);
    // Set before anything is sent, so that a daemon which accepts the connection but stays silent
    // cannot hold the client forever.
    PV_TRY(set_receive_timeout(stream.get(), kReplyTimeout));
    PV_TRY(send_all(stream.get(), request_line(cmd, token)));
    std::string line = PV_TRY(read_line(stream.get()));
    if (!is_valid_utf8(line)) {
        return fail("stream did not contain valid UTF-8");
    }
    return parse_reply(line);
}

Result<Reply> send_daemon_request(std::string_view cmd) {
    fs::path path = PV_TRY(endpoint_file_path());
    std::string read_context = "read " + display(path);
    auto text = read_file(path);
    if (!text) {
        // A file that does not exist means no daemon has published an endpoint. A file that exists
        // but cannot be read keeps its real error, so a permission problem is not reported as "not
        // running".
        Error cause = path_missing(path) ? unreachable() : std::move(text.error());
        return fail(std::move(cause).context(read_context));
    }
    if (!is_valid_utf8(*text)) {
        return fail(Error("stream did not contain valid UTF-8").context(read_context));
    }
    std::string_view first = *text;
    // Without a newline, `find` gives npos and the whole text is taken as the first line. The
    // carriage return is dropped next, so "4000\r\n" leaves "4000" for `parse_port`.
    first = first.substr(0, first.find('\n'));
    if (first.ends_with('\r')) {
        first.remove_suffix(1);
    }
    auto port = parse_port(first);
    if (!port) {
        return fail(display(path) + " has no port");
    }
    // The token comes from the same read as the port.
    std::optional<std::string> token;
    // When this parse gives nothing the request still goes out, just without a token; only the
    // port is required.
    if (auto endpoint = parse_endpoint(*text)) {
        token = std::move(endpoint->token);
    }
    Reply reply = PV_TRY(exchange(*port, cmd, token));
    // Checked before the protocol, so that a different program answering on the port is named as
    // such and not told to upgrade. A reply that omits `app` or `protocol` passes; only a
    // differing value is rejected.
    if (reply.app && *reply.app != kAppName) {
        return fail(*reply.app + " is listening on the daemon endpoint, not " +
                    std::string(kAppName));
    }
    if (reply.protocol && *reply.protocol != kProtocol) {
        return fail("the running daemon speaks protocol " + std::to_string(*reply.protocol) +
                    ", this client speaks " + std::to_string(kProtocol) +
                    "; upgrade or restart it with `parlow-voice quit`");
    }
    return reply;
}

// Counts failures other than `Unreachable` as a running daemon: a malformed reply or another
// protocol number still shows that something answers on the endpoint.
bool probe_daemon() {
    auto reply = send_daemon_request("status");
    return reply || !is_unreachable(reply.error());
}

}  // namespace parlow::cli
