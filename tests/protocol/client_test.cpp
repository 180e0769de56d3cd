/*
 * Runs the daemon client against real loopback connections. Each test writes an endpoint file into
 * an isolated home, aims it at a fake peer, a closed port or nothing, then calls
 * send_daemon_request or probe_daemon. A peer has to be constructed before the file is written,
 * since its port goes into the text. Failures are checked by their exact wording and by
 * is_unreachable, which is true when nobody listens and false when a file or a peer is there but
 * misbehaves.
 */
#include "protocol/client.hpp"

#include <gtest/gtest.h>

#include "support/http_server.hpp"
#include "support/peer.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

constexpr const char* kAccepted = "{\"ok\":true,\"app\":\"parlow-voice\",\"protocol\":1}\n";

// GoogleTest builds a new fixture for each test, so every test starts with its own home and no
// endpoint file until it writes one.
class Client : public ::testing::Test {
  protected:
    fs::path endpoint() const { return home.data_dir() / "endpoint"; }
    void write_endpoint(const std::string& text) const { test::write_text(endpoint(), text); }

    test::IsolatedHome home;
};

TEST_F(Client, SendsTheEndpointTokenAndReturnsTheReply) {
    test::FakePeer peer([](const std::string&) {
        return std::string(R"({"ok":false,"error":"request did not carry the daemon's token"})"
                           "\n");
    });
    // Blanks around the port, a plus sign and CRLF line ends must all be tolerated, and the token
    // must reach the request as plain tok123.
    write_endpoint(" +" + std::to_string(peer.port()) + " \r\ntok123\r\n");
    auto reply = send_daemon_request("status");
    ASSERT_TRUE(reply) << reply.error().format_line();
    // A refusal by the daemon is still a completed exchange: the result holds a reply, and the
    // refusal sits in its ok and error fields.
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->error, "request did not carry the daemon's token");
    EXPECT_EQ(peer.request(), "{\"cmd\":\"status\",\"protocol\":1,\"token\":\"tok123\"}\n");
}

TEST_F(Client, AnEndpointWithoutATokenLineSendsNoToken) {
    test::FakePeer peer([](const std::string&) { return std::string(kAccepted); });
    // A lone port with no line end is enough for the client, although parse_endpoint rejects text
    // of that shape.
    write_endpoint(std::to_string(peer.port()));
    ASSERT_TRUE(send_daemon_request("quit"));
    EXPECT_EQ(peer.request(), "{\"cmd\":\"quit\",\"protocol\":1}\n");
}

TEST_F(Client, EndpointFilesWithoutAPort) {
    // 65536 is one more than a 16-bit port can hold; the empty text stands for a file that exists
    // but says nothing.
    for (const std::string text : {"-1\nt\n", "+\nt\n", "65536\nt\n", "", "port\n"}) {
        write_endpoint(text);
        auto reply = send_daemon_request("status");
        ASSERT_FALSE(reply) << text;
        EXPECT_EQ(reply.error().format_line(), endpoint().string() + " has no port") << text;
        EXPECT_FALSE(is_unreachable(reply.error()));
    }
}

TEST_F(Client, NothingListeningIsUnreachable) {
    // No endpoint file exists yet, and that counts as no daemon, just like the refused connection
    // further down.
    auto missing = send_daemon_request("status");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().format_line(),
              "read " + endpoint().string() + ": no daemon is listening");
    EXPECT_TRUE(is_unreachable(missing.error()));
    EXPECT_FALSE(probe_daemon());

    test::ClosedPort closed;
    write_endpoint(std::to_string(closed.port()) + "\ntok\n");
    auto refused = send_daemon_request("status");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().format_line(),
              "connect 127.0.0.1:" + std::to_string(closed.port()) + ": no daemon is listening");
    EXPECT_TRUE(is_unreachable(refused.error()));
    EXPECT_FALSE(probe_daemon());
}

TEST_F(Client, AnUnreadableEndpointIsNotUnreachable) {
    // The byte 0xff never occurs in UTF-8. The port line is fine here, so this shows that a bad
    // token line alone fails the read.
    write_endpoint("80\n\xff\n");
    auto reply = send_daemon_request("status");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().format_line(),
              "read " + endpoint().string() + ": stream did not contain valid UTF-8");
    EXPECT_FALSE(is_unreachable(reply.error()));
}

TEST_F(Client, ASilentPeerTimesOutAndStillCountsAsPresent) {
    test::FakePeer peer([](const std::string&) { return std::nullopt; });
    write_endpoint(std::to_string(peer.port()) + "\ntok\n");
    auto start = std::chrono::steady_clock::now();
    auto reply = send_daemon_request("status");
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().format_line(), "the daemon did not answer within 2 s");
    EXPECT_FALSE(is_unreachable(reply.error()));
    // The bound sits 100 ms under the 2 s deadline, so a client that gave up early with the same
    // message would fail.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));

    test::FakePeer again([](const std::string&) { return std::nullopt; });
    write_endpoint(std::to_string(again.port()) + "\ntok\n");
    // Accepting the connection is enough for the probe; it returns true even though no reply
    // comes.
    EXPECT_TRUE(probe_daemon());
}

TEST_F(Client, WhoAnswers) {
    struct Case {
        std::string reply;
        std::string failure;  // empty: accepted
    };
    // The first reply names neither app nor protocol and is accepted, so only a value that is
    // present and different is refused.
    const Case cases[] = {
        {"{\"ok\":true}\n", ""},
        {"{\"ok\":true,\"app\":\"other\",\"protocol\":1}\n",
         "other is listening on the daemon endpoint, not parlow-voice"},
        {"{\"ok\":true,\"app\":\"parlow-voice\",\"protocol\":2}\n",
         "the running daemon speaks protocol 2, this client speaks 1; upgrade or restart it "
         "with `parlow-voice quit`"},
        {"\xff\n", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        test::FakePeer peer([&](const std::string&) { return c.reply; });
        write_endpoint(std::to_string(peer.port()) + "\ntok\n");
        auto reply = send_daemon_request("status");
        if (c.failure.empty()) {
            EXPECT_TRUE(reply) << c.reply;
        } else {
            ASSERT_FALSE(reply) << c.reply;
            EXPECT_EQ(reply.error().format_line(), c.failure);
            EXPECT_FALSE(is_unreachable(reply.error()));
        }
    }
}

}  // namespace
}  // namespace parlow
