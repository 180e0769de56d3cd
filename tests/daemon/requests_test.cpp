#include "daemon/requests.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cmath>

#include "core/json_write.hpp"
#include "core/utf8.hpp"
#include "protocol/client.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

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
    status.timings = Timings{412.5f, std::nullopt, 3.0f, 1840.0f};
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
            EXPECT_LE(json_quote(*field).size() - 2, kMaxReplyTextBytes);
            EXPECT_GT(json_quote(*field).size() - 2, kMaxReplyTextBytes - 8);
        }
    }
}

// The handler over a socket pair, as a connection thread runs it.
class Handler : public ::testing::Test {
  protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        client_ = UniqueFd(fds[0]);
        server_ = UniqueFd(fds[1]);
    }

    std::string serve(std::string_view request) {
        send(client_.get(), request.data(), request.size(), MSG_NOSIGNAL);
        handle_daemon_request(std::move(server_), kToken, status_, events_);
        std::string reply;
        char buffer[4096];
        ssize_t n;
        while ((n = recv(client_.get(), buffer, sizeof buffer, 0)) > 0) {
            reply.append(buffer, static_cast<size_t>(n));
        }
        return reply;
    }

    static constexpr const char* kToken = "0123456789abcdef0000000000001234";
    UniqueFd client_;
    UniqueFd server_;
    SharedStatus status_ = std::make_shared<StatusCell>(DaemonStatus{});
    Sender<DaemonEvent> events_;
};

TEST_F(Handler, CommandsBecomeEvents) {
    struct Case {
        std::string cmd;
        size_t event_index;
    };
    const Case cases[] = {{"toggle", 0}, {"toggle-stream", 1}, {"quit", 2}};
    for (const auto& c : cases) {
        SetUp();
        auto [sender, receiver] = make_channel<DaemonEvent>();
        events_ = sender;
        std::string reply = serve(R"({"cmd":")" + c.cmd + R"(","token":")" + kToken + "\"}\n");
        EXPECT_EQ(reply, "{\"ok\":true,\"app\":\"parlow-voice\",\"protocol\":1}\n") << c.cmd;
        auto event = receiver.try_recv();
        ASSERT_TRUE(event) << c.cmd;
        EXPECT_EQ(event->index(), c.event_index) << c.cmd;
        EXPECT_FALSE(receiver.try_recv()) << c.cmd;
    }
}

TEST_F(Handler, QuitIsAnsweredBeforeTheDaemonHearsOfIt) {
    auto [sender, receiver] = make_channel<DaemonEvent>();
    events_ = sender;
    std::string request = std::string(R"({"cmd":"quit","token":")") + kToken + "\"}\n";
    send(client_.get(), request.data(), request.size(), MSG_NOSIGNAL);
    std::thread connection(
        [&] { handle_daemon_request(std::move(server_), kToken, status_, events_); });
    auto quit = receiver.recv();
    ASSERT_TRUE(quit && std::holds_alternative<Quit>(*quit));
    char buffer[256];
    ssize_t n = recv(client_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    connection.join();
    ASSERT_GT(n, 0) << "no reply was waiting when the quit event arrived";
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)),
              "{\"ok\":true,\"app\":\"parlow-voice\",\"protocol\":1}\n");
}

TEST_F(Handler, AClosedEventChannelStillGetsTheUsualReply) {
    auto [sender, receiver] = make_channel<DaemonEvent>();
    events_ = sender;
    { auto gone = std::move(receiver); }
    EXPECT_EQ(serve(std::string(R"({"cmd":"toggle","token":")") + kToken + "\"}\n"),
              "{\"ok\":true,\"app\":\"parlow-voice\",\"protocol\":1}\n");
}

}  // namespace
}  // namespace parlow
