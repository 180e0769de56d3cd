#include "protocol/client.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/socket.hpp"
#include "core/utf8.hpp"
#include "protocol/endpoint.hpp"

namespace parlow {

Error unreachable() {
    return Error("no daemon is listening", ErrorKind::Unreachable);
}

bool is_unreachable(const Error& error) {
    return error.kind() == ErrorKind::Unreachable;
}

Result<std::string> exchange_line(uint16_t port, std::string_view cmd,
                                  const std::optional<std::string>& token,
                                  std::chrono::milliseconds connect_timeout) {
    std::string where = "connect 127.0.0.1:" + std::to_string(port);
    auto connected = connect_loopback(port, connect_timeout);
    if (!connected) {
        int err = connected.error();
        Error cause =
            err == ECONNREFUSED || err == ETIMEDOUT ? unreachable() : Error::from_errno(err);
        return fail(std::move(cause).context(where));
    }
    UniqueFd stream = std::move(*connected);
    if (peer_uid(stream.get()) != geteuid()) {
        return fail(Error("127.0.0.1:" + std::to_string(port) +
                              " is held by another user's program; nothing was sent to it",
                          ErrorKind::NotOurs));
    }
    PV_TRY(send_all(stream.get(), request_line(cmd, token)));
    // Whatever holds the port cannot hang the caller nor fill its memory.
    auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    auto read = read_line(stream.get(), LineLimits{kMaxReplyBytes, deadline});
    if (!read) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail("the daemon did not answer within 2 s");
        }
        return fail(std::move(read.error()));
    }
    return std::move(*read);
}

Result<Reply> exchange(uint16_t port, std::string_view cmd, const std::optional<std::string>& token,
                       std::chrono::milliseconds connect_timeout) {
    std::string line = PV_TRY(exchange_line(port, cmd, token, connect_timeout));
    if (!is_valid_utf8(line)) {
        return fail("stream did not contain valid UTF-8");
    }
    return parse_reply(line);
}

Result<Reply> send_daemon_request(std::string_view cmd) {
    fs::path path = PV_TRY(endpoint_file_path());
    std::string read_context = "read " + display(path);
    auto text = read_private_file(path);
    if (!text) {
        Error cause = path_missing(path) ? unreachable() : std::move(text.error());
        return fail(std::move(cause).context(read_context));
    }
    if (!is_valid_utf8(*text)) {
        return fail(Error("stream did not contain valid UTF-8").context(read_context));
    }
    std::string_view first = *text;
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
    if (auto endpoint = parse_endpoint(*text)) {
        token = std::move(endpoint->token);
    }
    Reply reply = PV_TRY(exchange(*port, cmd, token));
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

bool probe_daemon() {
    auto reply = send_daemon_request("status");
    // Another user's port is a stale endpoint: our daemon takes it over.
    return reply || !(is_unreachable(reply.error()) || reply.error().kind() == ErrorKind::NotOurs);
}

}  // namespace parlow
