/*
 * Covers the daemon's socket protocol from both sides: the endpoint file that gives a client its
 * port and token, the JSON request, the JSON reply, and the handler that ties them together.
 * Parsing and formatting are checked on plain strings, the replies byte for byte where member
 * order matters. The handler tests use a real socket pair and an event channel, so they also see
 * what the daemon is told and when.
 */
#include "daemon/protocol.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cmath>

#include "support/support.hpp"

namespace parlow {
namespace {

TEST(Endpoint, FileTexts) {
    struct Case {
        std::string text;
        std::optional<uint16_t> port;
        std::string token;
    };
    // The first line is the port, with spaces around it, a plus sign and leading zeros allowed,
    // and it must fit 16 bits: 65535 passes, 65536 does not. The second line is the trimmed token.
    // It may be empty but must be there, so "80\n\n" is read and "80\n" is not.
    const Case cases[] = {
        {"40321\r\nabc123\r\n", 40321, "abc123"},
        {" +80 \ntok\n", 80, "tok"},
        {"0080\ntok", 80, "tok"},
        {"80\n\n", 80, ""},
        {"80\n  tok  \nignored\n", 80, "tok"},
        {"65535\nt\n", 65535, "t"},
        {"65536\ntok\n", std::nullopt, ""},
        {"-1\ntok\n", std::nullopt, ""},
        {"+\ntok\n", std::nullopt, ""},
        {"80x\ntok\n", std::nullopt, ""},
        {"\ntok\n", std::nullopt, ""},
        {"80", std::nullopt, ""},
        {"80\n", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto endpoint = parse_endpoint(c.text);
        ASSERT_EQ(endpoint.has_value(), c.port.has_value()) << c.text;
        if (endpoint) {
            EXPECT_EQ(endpoint->port, *c.port) << c.text;
            EXPECT_EQ(endpoint->token, c.token) << c.text;
        }
    }
}

TEST(Endpoint, ReadFromTheDataDirectory) {
    test::IsolatedHome home;
    EXPECT_FALSE(read_endpoint());
    test::write_text(home.data_dir() / "endpoint", "4242\nsecret\n");
    auto endpoint = read_endpoint();
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->port, 4242);
    EXPECT_EQ(endpoint->token, "secret");
    // The byte 0xff never occurs in valid UTF-8, and it makes the whole file unreadable, not just
    // the token.
    test::write_text(home.data_dir() / "endpoint", "4242\nsec\xffret\n");
    EXPECT_FALSE(read_endpoint());
}

// A request is an object with its members in any order, or an array holding cmd, token and
// protocol by position. In both, token and protocol may be null or left out, and unknown object
// members are skipped. The largest protocol is 4294967295, the top of 32 bits.
TEST(Request, ReadableForms) {
    struct Case {
        std::string json;
        std::string cmd;
        std::optional<std::string> token;
        std::optional<uint32_t> protocol;
    };
    const Case cases[] = {
        {R"({"cmd":"status","protocol":1,"token":"t"})", "status", "t", 1},
        {R"({"token":"t","cmd":"quit"})", "quit", "t", std::nullopt},
        {R"({"cmd":"x","token":null,"protocol":null,"other":[1,{"a":2}]})", "x", std::nullopt,
         std::nullopt},
        {R"({"cmd":"x","protocol":4294967295})", "x", std::nullopt, 4294967295u},
        {R"(["toggle"])", "toggle", std::nullopt, std::nullopt},
        {R"(["toggle","t"])", "toggle", "t", std::nullopt},
        {R"(["toggle",null,7])", "toggle", std::nullopt, 7},
    };
    for (const auto& c : cases) {
        auto request = parse_request(c.json);
        ASSERT_TRUE(request) << c.json << ": " << request.error().format_line();
        EXPECT_EQ(request->cmd, c.cmd) << c.json;
        EXPECT_EQ(request->token, c.token) << c.json;
        EXPECT_EQ(request->protocol, c.protocol) << c.json;
    }
}

// Nothing is coerced: 1.0 and "1" are not protocol numbers, and 4294967296 is one too large. A
// repeated member, a second document after the first and a fourth array element each spoil the
// whole request.
TEST(Request, UnreadableForms) {
    const std::string cases[] = {
        R"({"token":"t"})",
        R"({"cmd":1})",
        R"({"cmd":"x","token":5})",
        R"({"cmd":"x","protocol":-1})",
        R"({"cmd":"x","protocol":4294967296})",
        R"({"cmd":"x","protocol":1.0})",
        R"({"cmd":"x","protocol":"1"})",
        R"({"cmd":"x","cmd":"y"})",
        R"({"cmd":"x"} {"cmd":"y"})",
        R"([])",
        R"(["x","t",1,2])",
        R"([1])",
        R"("status")",
        R"(null)",
    };
    for (const auto& json : cases) {
        EXPECT_FALSE(parse_request(json)) << json;
    }
}

// The text, both errors and the timings are unset here and left out of the reply altogether, not
// sent as null. The newline at the end is part of the reply.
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
    // Inside timings a missing value is written as null, unlike the optional members of the status
    // itself, so the object keeps the same four members.
    status.timings = Timings{412.5f, std::nullopt, 3.0f, 1840.0f};
    // Level and generation are set to show that they do not appear in the reply.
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

// JSON has no way to write NaN or infinity, so null takes their place. The 0.1f must come out as
// 0.1, without the extra digits that widening it to double would show.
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

// The handler over a socket pair, as a connection thread runs it.
class Handler : public ::testing::Test {
  protected:
    // A test that serves several requests calls this again for each, because serving one moves
    // server_ away.
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        client_ = UniqueFd(fds[0]);
        server_ = UniqueFd(fds[1]);
    }

    // Request and reply are small enough for the socket buffers, so one thread can play both ends
    // in turn. The handler takes over the server end, and the read loop ends once that end is
    // closed and recv returns 0.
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
        // The position of the alternative in DaemonEvent, so reordering that variant breaks this
        // table.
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

// The daemon may exit as soon as it hears of Quit, so the reply has to be in the socket before the
// event is sent. Here recv on the channel waits for the event, and only then is the socket looked
// at.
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
    // MSG_DONTWAIT is the point of the test: a blocking read would also accept a reply written
    // after the event.
    ssize_t n = recv(client_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    connection.join();
    ASSERT_GT(n, 0) << "no reply was waiting when the quit event arrived";
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)),
              "{\"ok\":true,\"app\":\"parlow-voice\",\"protocol\":1}\n");
}

// With the receiver gone the event cannot be delivered, yet the client gets the same reply as for
// a delivered one. An ok therefore says that the command was accepted, not that it was carried
// out.
TEST_F(Handler, AClosedEventChannelStillGetsTheUsualReply) {
    auto [sender, receiver] = make_channel<DaemonEvent>();
    events_ = sender;
    { auto gone = std::move(receiver); }
    EXPECT_EQ(serve(std::string(R"({"cmd":"toggle","token":")") + kToken + "\"}\n"),
              "{\"ok\":true,\"app\":\"parlow-voice\",\"protocol\":1}\n");
}

}  // namespace
}  // namespace parlow
