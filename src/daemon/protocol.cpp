/*
 * Defines the text forms that daemon and client exchange: the endpoint file, requests in JSON and
 * replies as one JSON line. handle_daemon_request serves one connection through serve_request,
 * which reads a line, parses it with parse_request, checks the token and protocol, then answers
 * from the status or passes an event on. Replies are built on base_reply and written out by
 * reply_json.
 */
#include "daemon/protocol.hpp"

#include <openssl/crypto.h>

#include <limits>

#include "core/decimal.hpp"
#include "core/json.hpp"
#include "core/json_write.hpp"
#include "core/lines.hpp"
#include "core/quote.hpp"
#include "core/socket.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "paths.hpp"

namespace parlow {
namespace {

// Null counts as not given. The number is read as 64 bits first, so 4294967296 is reported as out
// of range instead of wrapping to 0.
Result<std::optional<uint32_t>> protocol_number(const json::Value& value) {
    if (value.is_null()) {
        return std::optional<uint32_t>();
    }
    uint64_t number = PV_TRY(value.as<uint64_t>());
    if (number > std::numeric_limits<uint32_t>::max()) {
        return fail("protocol " + std::to_string(number) + " is out of range for a u32");
    }
    return std::optional<uint32_t>(static_cast<uint32_t>(number));
}

Result<std::optional<std::string>> token_text(const json::Value& value) {
    if (value.is_null()) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(PV_TRY(value.as<std::string>()));
}

// The short form of a request, by position: cmd, then token, then protocol. The last two may be
// left out or null.
Result<Request> request_from_array(std::span<const json::Value> items) {
    if (items.empty() || items.size() > 3) {
        return fail("invalid length " + std::to_string(items.size()) +
                    ", expected struct Request with 1 to 3 elements");
    }
    Request request;
    request.cmd = PV_TRY(with_context(items[0].as<std::string>(), "element 0"));
    if (items.size() > 1) {
        request.token = PV_TRY(with_context(token_text(items[1]), "element 1"));
    }
    if (items.size() > 2) {
        request.protocol = PV_TRY(with_context(protocol_number(items[2]), "element 2"));
    }
    return request;
}

// Only cmd is required. Members other than these three are not looked at, so they do not fail the
// request.
Result<Request> request_from_object(const json::Value& value) {
    Request request;
    request.cmd = PV_TRY(value.required<std::string>("cmd"));
    if (const json::Value* token = value.find("token")) {
        request.token = PV_TRY(with_context(token_text(*token), "member \"token\""));
    }
    if (const json::Value* protocol = value.find("protocol")) {
        request.protocol = PV_TRY(with_context(protocol_number(*protocol), "member \"protocol\""));
    }
    return request;
}

// Same length and bytes, compared in time that does not depend on where they differ.
bool same_token(std::string_view given, std::string_view expected) {
    // The length test comes first because CRYPTO_memcmp reads the same number of bytes from both
    // sides.
    return given.size() == expected.size() &&
           CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// Common start of success and error replies, so a refused client still learns the app and the
// protocol number.
Reply base_reply(bool ok) {
    Reply reply;
    reply.ok = ok;
    reply.app = std::string(kAppName);
    reply.protocol = kProtocol;
    return reply;
}

Reply error_reply(std::string message) {
    Reply reply = base_reply(false);
    reply.error = std::move(message);
    return reply;
}

// Returns a failure without writing anything when the line, its parsing or the token is at fault.
// Once the token matches, problems are answered with an error reply instead.
Result<void> serve_request(int fd, const std::string& token, const SharedStatus& status,
                           const Sender<DaemonEvent>& events) {
    // Bounds both the size of the line and the time it may take, so a silent client cannot hold
    // the call for good.
    LineLimits limits{kMaxRequestBytes, std::chrono::steady_clock::now() + kRequestDeadline};
    std::string line = PV_TRY(read_line(fd, limits));
    if (!is_valid_utf8(line)) {
        return fail("stream did not contain valid UTF-8");
    }
    std::string_view text = trim(line);
    if (text.empty()) {
        return fail("empty request");
    }
    Request request =
        PV_TRY(with_context(parse_request(text), "parse request " + quote_text(text)));
    // Comes before the protocol and command checks, so a client without the token gets no reply
    // that would tell it anything.
    if (!request.token || !same_token(*request.token, token)) {
        return fail("request did not carry the daemon's token");
    }
    auto answer = [fd](const Reply& reply) { return send_all(fd, reply_json(reply)); };
    // A request that names no protocol is let through; only a different number is refused,
    // whatever the command.
    if (request.protocol && *request.protocol != kProtocol) {
        return answer(error_reply("this daemon speaks protocol " + std::to_string(kProtocol) +
                                  ", the client speaks " + std::to_string(*request.protocol) +
                                  "; upgrade or restart it with `parlow-voice quit`"));
    }
    const std::string& cmd = request.cmd;
    if (cmd == "status") {
        // Works on a copy, so the status is not locked while the reply is written.
        return answer(status_reply(status->copy()));
    }
    if (cmd == "toggle" || cmd == "toggle-stream") {
        if (cmd == "toggle") {
            events.send(Toggle{});
        } else {
            events.send(ToggleStream{});
        }
        // Sent without waiting for the main loop to act, so ok does not say that a recording
        // started or stopped.
        return answer(base_reply(true));
    }
    if (cmd == "quit") {
        // The daemon may end as soon as the event is in: answer first.
        auto written = answer(base_reply(true));
        // Sent even when the reply could not be written; that failure is still returned.
        events.send(Quit{});
        return written;
    }
    return answer(error_reply("unknown command " + quote_text(cmd)));
}

}  // namespace

Result<fs::path> endpoint_file_path() {
    return PV_TRY(data_dir(DataScope::Local)) / "endpoint";
}

// Accepts surrounding blanks and one leading plus sign, so +8080 gives 8080. A value above 65535,
// such as 70000, gives nothing instead of being cut to 16 bits.
std::optional<uint16_t> parse_port(std::string_view text) {
    text = trim(text);
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    auto value = parse_decimal(text);
    if (!value || *value > std::numeric_limits<uint16_t>::max()) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(*value);
}

// The port is on the first line and the text that goes with it on the second, trimmed. Further
// lines are ignored; fewer than two, or a bad port, give nothing.
std::optional<Endpoint> parse_endpoint(std::string_view text) {
    auto lines = split_lines(text);
    if (lines.size() < 2) {
        return std::nullopt;
    }
    auto port = parse_port(lines[0]);
    if (!port) {
        return std::nullopt;
    }
    return Endpoint{*port, std::string(trim(lines[1]))};
}

// A missing path, an unreadable file, invalid UTF-8 and a malformed endpoint all give the same
// empty result, so callers cannot tell them apart.
std::optional<Endpoint> read_endpoint() {
    auto path = endpoint_file_path();
    if (!path) {
        return std::nullopt;
    }
    auto text = read_file(*path);
    if (!text || !is_valid_utf8(*text)) {
        return std::nullopt;
    }
    return parse_endpoint(*text);
}

// An array is tried first and an object next; other JSON, such as a bare string or number, fails
// with its kind named. The span looks into value, so the request must be filled before value goes
// out of scope.
Result<Request> parse_request(std::string_view json_text) {
    json::Value value = PV_TRY(json::parse(json_text));
    if (auto items = value.as<std::span<const json::Value>>()) {
        return request_from_array(*items);
    }
    if (!value.is_object()) {
        return fail("invalid type: " + std::string(json::kind_name(value.kind())) +
                    ", expected struct Request");
    }
    return request_from_object(value);
}

// Fields without a value are left out, so a plain success holds just ok, app and protocol. The
// closing line feed marks the end of the reply for the reader.
std::string reply_json(const Reply& reply) {
    JsonWriter out;
    out.begin_object();
    out.key("ok").boolean(reply.ok);
    auto text = [&out](std::string_view name, const std::optional<std::string>& value) {
        if (value) {
            out.key(name).string(*value);
        }
    };
    text("app", reply.app);
    if (reply.protocol) {
        out.key("protocol").unsigned_number(*reply.protocol);
    }
    text("phase", reply.phase);
    if (reply.seconds) {
        out.key("seconds").f32(*reply.seconds);
    }
    text("device", reply.device);
    text("text", reply.text);
    text("hotkey", reply.hotkey);
    text("paste", reply.paste);
    if (reply.config_revision) {
        out.key("config_revision").unsigned_number(*reply.config_revision);
    }
    text("config_error", reply.config_error);
    text("last_error", reply.last_error);
    if (reply.streaming) {
        out.key("streaming").boolean(*reply.streaming);
    }
    if (const auto& timings = reply.timings) {
        // Unlike the outer fields, these keep their key and are written as null when there is no
        // value, so timings has the same four keys each time.
        auto optional_ms = [&out](std::string_view name, std::optional<float> value) {
            out.key(name);
            value ? out.f32(*value) : out.null();
        };
        out.key("timings").begin_object();
        out.key("decode_ms").f32(timings->decode_ms);
        optional_ms("copy_ms", timings->copy_ms);
        optional_ms("paste_ms", timings->paste_ms);
        out.key("total_ms").f32(timings->total_ms);
        out.end_object();
    }
    text("error", reply.error);
    out.end_object();
    return out.take() + "\n";
}

// Leaves error unset: a failure the daemon met earlier is reported in last_error or config_error,
// while ok stays true because the request itself succeeded.
Reply status_reply(const DaemonStatus& status) {
    Reply reply = base_reply(true);
    reply.phase = std::string(phase_name(status.phase));
    reply.seconds = status.seconds;
    reply.device = status.device;
    reply.text = status.text;
    reply.hotkey = status.hotkey;
    reply.paste = status.paste;
    reply.config_revision = status.config_revision;
    reply.config_error = status.config_error;
    reply.last_error = status.last_error;
    reply.streaming = status.streaming;
    reply.timings = status.timings;
    return reply;
}

// Owns the connection, which lasts until this returns. The calling thread is held meanwhile, as
// reading and writing are done in place.
void handle_daemon_request(UniqueFd connection, const std::string& token,
                           const SharedStatus& status, const Sender<DaemonEvent>& events) {
    // Every failure before an answer ends the connection without a word.
    (void)serve_request(connection.get(), token, status, events);
}

}  // namespace parlow
