/*
 * Checks what the daemon says to its clients, first as text and then over a real socket. The Reply
 * tests fill a DaemonStatus, pass it through status_reply and reply_json, and compare the JSON.
 * The Listening tests run listener_thread on a loopback port and look at both ends of a request:
 * the bytes that come back and the event that reaches the channel. start has to run before a
 * request is sent, since it sets the port that connect_and_send uses.
 */
#include "daemon/requests.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "core/json_write.hpp"
#include "core/socket.hpp"
#include "core/thread.hpp"
#include "core/utf8.hpp"
#include "daemon/listener.hpp"
#include "protocol/client.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using namespace std::chrono_literals;

// Optional members left unset (text, config_error, last_error, timings) are missing from the line
// altogether, while an unset device is still written as an empty string.
TEST(Reply, StatusOfAFreshDaemon) {
    DaemonStatus status;
    status.paste = "auto";
    EXPECT_EQ(reply_json(status_reply(status)),
              R"({"ok":true,"app":"parlow-voice","protocol":1,"phase":"idle","seconds":0.0,)"
              R"("device":"","hotkey":"registering","paste":"auto","config_revision":0,)"
              R"("streaming":false})"
              "\n");
}

TEST(Reply, EveryMemberInOrderWithItsEscapes) {
    DaemonStatus status;
    status.phase = Phase::Recording;
    status.seconds = 2.5f;
    status.device = "Mic \"A\"\\";
    status.text = "a\b\t\n\f\r\x01\x1f \xc3\xa9 \xe2\x80\xa8";
    status.hotkey = "ctrl+space \xc2\xb7 ctrl+shift+space streams";
    status.paste = "none";
    status.config_revision = 3;
    status.config_error = "config not applied: bad";
    status.last_error = "paste failed: x";
    status.streaming = true;
    // A stage without a time is written as null, not left out, so timings has the same four
    // members whichever stages ran.
    status.timings = Timings{412.5f, std::nullopt, 3.0f, 1840.0f};
    // level and generation are set to values that would show up, yet the expected line has
    // neither: they stay inside the daemon.
    status.level = 0.7f;
    status.generation = 9;
    EXPECT_EQ(reply_json(status_reply(status)),
              R"({"ok":true,"app":"parlow-voice","protocol":1,"phase":"recording","seconds":2.5,)"
              R"("device":"Mic \"A\"\\","text":"a\b\t\n\f\r\u0001\u001f )"
              "\xc3\xa9 \xe2\x80\xa8"
              R"(","hotkey":"ctrl+space )"
              "\xc2\xb7"
              R"( ctrl+shift+space streams","paste":"none","config_revision":3,)"
              R"("config_error":"config not applied: bad","last_error":"paste failed: x",)"
              R"("streaming":true,"timings":{"decode_ms":412.5,"copy_ms":null,"paste_ms":3.0,)"
              R"("total_ms":1840.0}})"
              "\n");
}

// JSON has no way to write NaN or infinity, so a bare nan would make the whole reply unreadable.
// The 0.1f also has to come out as 0.1, not as the longer digits of its double value.
TEST(Reply, FloatsThatAreNotFiniteAreNull) {
    DaemonStatus status;
    status.seconds = NAN;
    status.timings = Timings{INFINITY, 0.1f, std::nullopt, 0.0f};
    std::string json = reply_json(status_reply(status));
    EXPECT_NE(json.find(R"("seconds":null,)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("timings":{"decode_ms":null,"copy_ms":0.1,"paste_ms":null,)"
                        R"("total_ms":0.0})"),
              std::string::npos)
        << json;
}

TEST(Reply, LongTextsAreCutToFitTheClientsCap) {
    const std::string limit_of_a(kMaxReplyTextBytes, 'a');
    struct Case {
        std::string text;
        bool cut;
    };
    // The limit counts bytes after escaping. 30,000 quotes are 30,000 bytes as text but 60,000
    // once each gets its backslash, which is over it.
    const Case cases[] = {
        {limit_of_a, false},
        {limit_of_a + "a", true},
        // Two-byte characters are never split.
        {std::string(kMaxReplyTextBytes - 1, 'a') + "\xc3\xa9", true},
        {std::string(300'000, 'x'), true},
        // Each control character takes six bytes once escaped.
        {std::string(30'000, '\x01'), true},
        {std::string(30'000, '"'), true},
    };
    for (const Case& c : cases) {
        DaemonStatus status;
        // The same text fills all three free-text members, so the cap on the whole reply is tested
        // with each of them at its limit at once.
        status.text = c.text;
        status.config_error = c.text;
        status.last_error = c.text;
        std::string json = reply_json(status_reply(status));
        EXPECT_LT(json.size(), kMaxReplyBytes) << c.text.size();
        auto reply = parse_reply(json);
        ASSERT_TRUE(reply) << reply.error().format_line();
        for (const auto& field : {reply->text, reply->config_error, reply->last_error}) {
            ASSERT_TRUE(field);
            if (!c.cut) {
                EXPECT_EQ(*field, c.text);
                continue;
            }
            ASSERT_TRUE(field->ends_with(kCutMarker)) << c.text.size();
            std::string kept = field->substr(0, field->size() - kCutMarker.size());
            EXPECT_TRUE(c.text.starts_with(kept));
            EXPECT_TRUE(is_valid_utf8(kept));
            // json_quote adds the two surrounding quotes, which the limit does not count. The cut
            // text, marker included, must fit.
            EXPECT_LE(json_quote(*field).size() - 2, kMaxReplyTextBytes);
            // The cut must not waste room either. An escape of six bytes that does not fit leaves
            // at most five unused, so falling more than seven short means too much was dropped.
            EXPECT_GT(json_quote(*field).size() - 2, kMaxReplyTextBytes - 8);
        }
    }
}

// The next event within 5 s: the listener's sender keeps the channel open.
std::optional<DaemonEvent> next_event(Receiver<DaemonEvent>& events) {
    std::optional<DaemonEvent> event;
    // The result of recv_for is not looked at: an event that is still empty tells the caller that
    // nothing came in time.
    events.recv_for(5s, event);
    return event;
}

// The daemon's listener on a loopback port of its own, serving requests as
// it does in the daemon. Like there, it runs for the life of the program.
class Listening : public ::testing::Test {
  protected:
    // ASSERT_ macros work only in functions returning void, so the port is left in port_ instead
    // of being returned.
    void start(const Sender<DaemonEvent>& events) {
        auto listening = listen_loopback(16);
        ASSERT_TRUE(listening) << listening.error().format_line();
        auto port = local_port(listening->get());
        ASSERT_TRUE(port) << port.error().format_line();
        port_ = *port;
        // The lambda below is not mutable, so a UniqueFd captured directly would be const and
        // could not be moved from. Through the shared_ptr it can.
        auto fd = std::make_shared<UniqueFd>(std::move(*listening));
        // Captures copies and not the fixture itself: the detached thread is still running when
        // the fixture is destroyed.
        auto thread = spawn_thread("listener", [fd, status = status_, events] {
            listener_thread(std::move(*fd), kToken, status, events);
        });
        ASSERT_TRUE(thread) << thread.error().format_line();
        thread->detach();
    }

    UniqueFd connect_and_send(std::string_view request) {
        auto connection = connect_loopback(port_, 5s);
        EXPECT_TRUE(connection) << strerror(connection.error());
        if (!connection) {
            return UniqueFd();
        }
        // Bounds the read loop in serve: should the listener never close the connection, recv
        // fails after 10 s and the test goes on.
        EXPECT_TRUE(set_receive_timeout(connection->get(), 10s));
        EXPECT_TRUE(send_all(connection->get(), request));
        return std::move(*connection);
    }

    // Everything the listener writes before it closes the connection.
    std::string serve(std::string_view request) {
        UniqueFd connection = connect_and_send(request);
        std::string reply;
        char buffer[4096];
        ssize_t n;
        while (connection && (n = recv(connection.get(), buffer, sizeof buffer, 0)) > 0) {
            reply.append(buffer, static_cast<size_t>(n));
        }
        return reply;
    }

    // cmd goes in unescaped, so it must be plain text. The newline ends the request.
    static std::string request(std::string_view cmd) {
        return R"({"cmd":")" + std::string(cmd) + R"(","token":")" + kToken + "\"}\n";
    }

    static constexpr const char* kToken = "0123456789abcdef0000000000001234";
    static constexpr std::string_view kAcknowledged =
        "{\"ok\":true,\"app\":\"parlow-voice\",\"protocol\":1}\n";
    uint16_t port_ = 0;
    SharedStatus status_ = std::make_shared<StatusCell>(DaemonStatus{});
};

TEST_F(Listening, CommandsBecomeEvents) {
    auto [sender, receiver] = make_channel<DaemonEvent>();
    start(sender);
    // event_index is the position of the alternative in the DaemonEvent variant, so reordering
    // those alternatives means changing this table.
    struct Case {
        std::string cmd;
        size_t event_index;
    };
    const Case cases[] = {{"toggle", 0}, {"toggle-stream", 1}, {"quit", 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(serve(request(c.cmd)), kAcknowledged) << c.cmd;
        auto event = next_event(receiver);
        ASSERT_TRUE(event) << c.cmd;
        EXPECT_EQ(event->index(), c.event_index) << c.cmd;
        // One command gives exactly one event.
        EXPECT_FALSE(receiver.try_recv()) << c.cmd;
    }
}

TEST_F(Listening, QuitIsAnsweredBeforeTheDaemonHearsOfIt) {
    auto [sender, receiver] = make_channel<DaemonEvent>();
    start(sender);
    UniqueFd connection = connect_and_send(request("quit"));
    ASSERT_TRUE(connection);
    auto quit = next_event(receiver);
    ASSERT_TRUE(quit && std::holds_alternative<Quit>(*quit));
    char buffer[256];
    // MSG_DONTWAIT makes this a test of order: the reply must already be in the socket when the
    // event is seen. A blocking read would also pass if the reply were sent afterwards.
    ssize_t n = recv(connection.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    ASSERT_GT(n, 0) << "no reply was waiting when the quit event arrived";
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), kAcknowledged);
}

// Moving the receiver into a scope that ends at once destroys it, so the listener has nobody to
// send the event to. The client's reply does not depend on that.
TEST_F(Listening, AClosedEventChannelStillGetsTheUsualReply) {
    auto [sender, receiver] = make_channel<DaemonEvent>();
    start(sender);
    { auto gone = std::move(receiver); }
    EXPECT_EQ(serve(request("toggle")), kAcknowledged);
}

}  // namespace
}  // namespace parlow
