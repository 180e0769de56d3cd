/*
 * Turns one request line into one reply line for an accepted connection. answer_request checks
 * encoding, content, token and protocol in that order before it looks at the command. A failure up
 * to and including the token check comes back as an error Result with no reply, while later
 * refusals become a reply with ok false. Status replies are built from a copy of the shared
 * status, with their free texts cut to a byte bound.
 */
#include "daemon/requests.hpp"

#include "core/json_write.hpp"
#include "core/quote.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "protocol/client.hpp"

namespace parlow {
namespace {

// Same length and bytes, compared in time that does not depend on where they differ.
bool same_token(std::string_view given, std::string_view expected) {
    // The loop below indexes both views with one counter, so it needs equal lengths.
    if (given.size() != expected.size()) {
        return false;
    }
    // Every byte is looked at; the volatile keeps the compiler from stopping
    // at the first difference.
    volatile unsigned char differ = 0;
    for (size_t i = 0; i < given.size(); ++i) {
        // Differing bits are only ever added: 'a' ^ 'b' is 3, and no later matching byte can bring
        // the result back to 0.
        differ = differ | static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return differ == 0;
}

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

// Three cut texts leave room for the rest of a reply under the client's cap.
static_assert(3 * kMaxReplyTextBytes + 4096 < kMaxReplyBytes);

// The text as written in the reply, cut on a character boundary so that its
// escaped form stays within kMaxReplyTextBytes, the cut marked.
std::string cut_to_bound(std::string_view text) {
    // The 2 taken off are the surrounding quotes, so only the escaped content counts against the
    // bound.
    if (json_quote(text).size() - 2 <= kMaxReplyTextBytes) {
        return std::string(text);
    }
    // The marker is 9 bytes in UTF-8, which leaves 16,375 for text: 20,000 letters "a" keep their
    // first 16,375 and end up at exactly 16,384 with the marker.
    size_t budget = kMaxReplyTextBytes - kCutMarker.size();
    size_t used = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = pos;
        next_code_point(text, next);
        size_t escaped = json_quote(text.substr(pos, next - pos)).size() - 2;
        // Stopping before the code point that would overflow keeps an escape or a multi-byte
        // character from being split.
        if (used + escaped > budget) {
            break;
        }
        used += escaped;
        pos = next;
    }
    return std::string(text.substr(0, pos)) + std::string(kCutMarker);
}

std::optional<std::string> bounded(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return cut_to_bound(*text);
}

}  // namespace

Result<Answer> answer_request(std::string_view line, const std::string& token,
                              const SharedStatus& status, const Sender<DaemonEvent>& events) {
    if (!is_valid_utf8(line)) {
        return fail("stream did not contain valid UTF-8");
    }
    std::string_view text = trim(line);
    if (text.empty()) {
        return fail("empty request");
    }
    Request request =
        PV_TRY(with_context(parse_request(text), "parse request " + quote_text(text)));
    // Checked before the protocol and the command, so a client without the token gets neither the
    // version nor the unknown-command reply. A missing token fails like a wrong one.
    if (!request.token || !same_token(*request.token, token)) {
        return fail("request did not carry the daemon's token");
    }
    auto answer = [](const Reply& reply) { return Answer{reply_json(reply), false}; };
    // A request that names no protocol passes.
    if (request.protocol && *request.protocol != kProtocol) {
        return answer(error_reply("this daemon speaks protocol " + std::to_string(kProtocol) +
                                  ", the client speaks " + std::to_string(*request.protocol) +
                                  "; upgrade or restart it with `parlow-voice quit`"));
    }
    const std::string& cmd = request.cmd;
    if (cmd == "status") {
        return answer(status_reply(status->copy()));
    }
    if (cmd == "toggle" || cmd == "toggle-stream") {
        if (cmd == "toggle") {
            events.send(Toggle{});
        } else {
            events.send(ToggleStream{});
        }
        // This confirms that the event was sent, not that the phase has changed yet.
        return answer(base_reply(true));
    }
    if (cmd == "quit") {
        return Answer{reply_json(base_reply(true)), true};
    }
    return answer(error_reply("unknown command " + quote_text(cmd)));
}

Reply status_reply(const DaemonStatus& status) {
    Reply reply = base_reply(true);
    reply.phase = std::string(phase_name(status.phase));
    reply.seconds = status.seconds;
    reply.device = status.device;
    // Another free text added to this reply needs the same cut, and the three in the static_assert
    // raised to match.
    reply.text = bounded(status.text);
    reply.hotkey = status.hotkey;
    reply.paste = status.paste;
    reply.config_revision = status.config_revision;
    reply.config_error = bounded(status.config_error);
    reply.last_error = bounded(status.last_error);
    reply.streaming = status.streaming;
    reply.timings = status.timings;
    return reply;
}

}  // namespace parlow
