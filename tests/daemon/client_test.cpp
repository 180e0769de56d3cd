/*
 * Tests the command-line client of the daemon from the request line it sends to the report it
 * prints. The client finds the daemon through an endpoint file with the port on the first line and
 * an optional token on the second, sends one line of JSON and parses one line back. Tests on the
 * fixture write that file and point it at a fake peer or a closed port. A recurring question is
 * whether a failure means that no daemon is there, because other failures must not be taken for
 * that.
 */
#include <gtest/gtest.h>

#include "cli/daemon_client.hpp"
#include "cli/daemon_commands.hpp"
#include "peer.hpp"
#include "support/http_server.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using cli::is_unreachable;
using cli::parse_reply;
using cli::send_daemon_request;

constexpr const char* kAccepted = "{\"ok\":true,\"app\":\"parlow-voice\",\"protocol\":1}\n";

// The endpoint file lies in the data folder of an isolated home, so the tests do not depend on a
// daemon the user may be running.
class Client : public ::testing::Test {
  protected:
    fs::path endpoint() const { return home.data_dir() / "endpoint"; }
    void write_endpoint(const std::string& text) const { test::write_text(endpoint(), text); }

    test::IsolatedHome home;
};

TEST(ClientRequest, Bytes) {
    EXPECT_EQ(cli::request_line("status", std::string("0123abcd")),
              "{\"cmd\":\"status\",\"protocol\":1,\"token\":\"0123abcd\"}\n");
    // Without a token the member is left out altogether rather than sent as null.
    EXPECT_EQ(cli::request_line("toggle-stream", std::nullopt),
              "{\"cmd\":\"toggle-stream\",\"protocol\":1}\n");
    // The newline inside the command is escaped, so the request remains a single line and the
    // final newline alone ends it.
    EXPECT_EQ(cli::request_line("a\"b\\c\n", std::nullopt),
              "{\"cmd\":\"a\\\"b\\\\c\\n\",\"protocol\":1}\n");
}

TEST_F(Client, SendsTheEndpointTokenAndReturnsTheReply) {
    test::FakePeer peer([](const std::string&) {
        return std::string(R"({"ok":false,"error":"request did not carry the daemon's token"})"
                           "\n");
    });
    // The file is read leniently: blanks, a plus sign and CRLF line ends around the port and token
    // are accepted, and the token goes out as plain "tok123".
    write_endpoint(" +" + std::to_string(peer.port()) + " \r\ntok123\r\n");
    auto reply = send_daemon_request("status");
    ASSERT_TRUE(reply) << reply.error().format_line();
    // A refusal by the daemon is still a reply that was read, so the call succeeds and the refusal
    // shows in ok and error.
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->error, "request did not carry the daemon's token");
    EXPECT_EQ(peer.request(), "{\"cmd\":\"status\",\"protocol\":1,\"token\":\"tok123\"}\n");
}

TEST_F(Client, AnEndpointWithoutATokenLineSendsNoToken) {
    test::FakePeer peer([](const std::string&) { return std::string(kAccepted); });
    write_endpoint(std::to_string(peer.port()));
    ASSERT_TRUE(send_daemon_request("quit"));
    EXPECT_EQ(peer.request(), "{\"cmd\":\"quit\",\"protocol\":1}\n");
}

TEST_F(Client, EndpointFilesWithoutAPort) {
    // 65536 is one more than the largest port. A sign without digits, a negative number, a word
    // and an empty file are likewise no port.
    for (const std::string text : {"-1\nt\n", "+\nt\n", "65536\nt\n", "", "port\n"}) {
        write_endpoint(text);
        auto reply = send_daemon_request("status");
        ASSERT_FALSE(reply) << text;
        EXPECT_EQ(reply.error().format_line(), endpoint().string() + " has no port") << text;
        // A file that exists but is malformed is a fault to report, not a sign that no daemon is
        // running.
        EXPECT_FALSE(is_unreachable(reply.error()));
    }
}

TEST_F(Client, NothingListeningIsUnreachable) {
    // No endpoint file has been written yet. This case and the refused connection below end in the
    // same words, and only the context in front tells them apart.
    auto missing = send_daemon_request("status");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().format_line(),
              "read " + endpoint().string() + ": no daemon is listening");
    EXPECT_TRUE(is_unreachable(missing.error()));
    EXPECT_FALSE(cli::probe_daemon());

    test::ClosedPort closed;
    write_endpoint(std::to_string(closed.port()) + "\ntok\n");
    auto refused = send_daemon_request("status");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().format_line(),
              "connect 127.0.0.1:" + std::to_string(closed.port()) + ": no daemon is listening");
    EXPECT_TRUE(is_unreachable(refused.error()));
    EXPECT_FALSE(cli::probe_daemon());
}

TEST_F(Client, AnUnreadableEndpointIsNotUnreachable) {
    // The port line is good and the bad byte is in the token line, yet the read of the file as a
    // whole fails.
    write_endpoint("80\n\xff\n");
    auto reply = send_daemon_request("status");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().format_line(),
              "read " + endpoint().string() + ": stream did not contain valid UTF-8");
    EXPECT_FALSE(is_unreachable(reply.error()));
}

TEST_F(Client, ASilentPeerTimesOutAndStillCountsAsPresent) {
    // The peer gives no reply, so the client's wait has to run out. The message is the system's
    // text for EAGAIN, which a socket read reports when its time limit passes.
    test::FakePeer peer([](const std::string&) { return std::nullopt; });
    write_endpoint(std::to_string(peer.port()) + "\ntok\n");
    auto start = std::chrono::steady_clock::now();
    auto reply = send_daemon_request("status");
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().format_line(), "Resource temporarily unavailable");
    EXPECT_FALSE(is_unreachable(reply.error()));
    // The lower bound shows that the client really waited and did not give up at once.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));

    test::FakePeer again([](const std::string&) { return std::nullopt; });
    write_endpoint(std::to_string(again.port()) + "\ntok\n");
    // A connection that was accepted is enough for the probe, even though no reply follows.
    EXPECT_TRUE(cli::probe_daemon());
}

TEST_F(Client, WhoAnswers) {
    struct Case {
        std::string reply;
        std::string failure;  // empty: accepted
    };
    // A reply that names neither app nor protocol is accepted, but one that names them must match.
    // Protocol 2 against the client's 1 is refused with advice on what to do.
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
        // The handler refers to the case instead of copying it, which works because the peer lives
        // only within this turn of the loop.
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

TEST(ClientReply, Readable) {
    // Unknown members are skipped however deeply they nest, and a null app or error reads as if it
    // were not given. The blank and CRLF at the end do no harm.
    auto reply = parse_reply(
        R"({"extra":{"nested":[1,{"x":null}]},"ok":true,"app":null,"phase":"recording",)"
        R"("seconds":3,"device":"Mic","config_revision":18446744073709551615,"streaming":true,)"
        R"("timings":{"decode_ms":412,"copy_ms":null,"total_ms":455.5},"hotkey":"h",)"
        R"("paste":"auto","last_error":"e","config_error":"c","text":"hi","error":null})"
        " \r\n");
    ASSERT_TRUE(reply) << reply.error().format_line();
    Reply expected;
    expected.ok = true;
    expected.phase = "recording";
    expected.seconds = 3.0f;
    expected.device = "Mic";
    expected.config_revision = 18446744073709551615u;
    expected.streaming = true;
    // copy_ms is null and the paste time is missing, and both come out as no value. Whole numbers
    // such as 412 are accepted where a float is kept.
    expected.timings = Timings{412.0f, std::nullopt, std::nullopt, 455.5f};
    expected.hotkey = "h";
    expected.paste = "auto";
    expected.last_error = "e";
    expected.config_error = "c";
    expected.text = "hi";
    // The whole reply is compared, so fields not set above must also have kept their defaults.
    EXPECT_EQ(*reply, expected);
}

TEST(ClientReply, Unreadable) {
    // ok is the one member a reply cannot do without, and null does not satisfy it. Members of the
    // wrong type, a repeated member, a second value on the line and timings with only decode_ms
    // all make the reply unreadable.
    const std::string cases[] = {
        "",
        "{}",
        R"({"ok":null})",
        R"({"ok":true,"ok":true})",
        R"({"ok":true} {"ok":true})",
        R"({"ok":"yes"})",
        R"({"ok":true,"protocol":-1})",
        R"({"ok":true,"seconds":"1"})",
        R"({"ok":true,"timings":{"decode_ms":1}})",
        R"({"ok":true,"timings":[]})",
        R"([true])",
    };
    for (const auto& line : cases) {
        auto reply = parse_reply(line);
        ASSERT_FALSE(reply) << line;
        // The causes differ from case to case, so only the context they share is compared.
        EXPECT_EQ(reply.error().outermost(), "parse reply") << line;
    }
}

TEST(StatusReport, Lines) {
    // With no phase, the first line keeps the blank that would follow it, and missing seconds
    // count as zero.
    Reply bare;
    bare.ok = true;
    EXPECT_EQ(cli::status_report_lines(bare), std::vector<std::string>{" 0.0s"});

    // An empty device, revision 0 and streaming set to false add nothing to the report.
    Reply idle;
    idle.ok = true;
    idle.phase = "idle";
    idle.seconds = 0;
    idle.device = "";
    idle.hotkey = "ctrl+space \u00b7 ctrl+shift+space streams";
    idle.paste = "auto";
    idle.config_revision = 0;
    idle.streaming = false;
    EXPECT_EQ(
        cli::status_report_lines(idle),
        (std::vector<std::string>{"idle 0.0s", "hotkey: ctrl+space \u00b7 ctrl+shift+space streams",
                                  "paste: auto"}));

    // Seconds are shown to one decimal, so 3.24 gives 3.2, and timings to whole milliseconds, so
    // 412.4 gives 412 and 2.6 gives 3. The missing copy time shows as a dash. An empty text still
    // gets its "last: " line, whereas the idle reply, with no text set, has none.
    Reply busy = idle;
    busy.phase = "recording";
    busy.seconds = 3.24f;
    busy.device = "Microphone Array";
    busy.streaming = true;
    busy.config_revision = 2;
    busy.config_error = "parse x";
    busy.last_error = "paste failed: y";
    busy.timings = Timings{412.4f, std::nullopt, 2.6f, 455.0f};
    busy.text = "";
    EXPECT_EQ(
        cli::status_report_lines(busy),
        (std::vector<std::string>{
            "recording 3.2s \u00b7 Microphone Array",
            "hotkey: ctrl+space \u00b7 ctrl+shift+space streams", "paste: auto", "streaming: on",
            "config: revision 2", "config: parse x", "last error: paste failed: y",
            "timings: decode 412 ms \u00b7 copy - \u00b7 paste 3 ms \u00b7 total 455 ms",
            "last: "}));
}

}  // namespace
}  // namespace parlow
