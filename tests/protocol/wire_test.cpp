/*
 * Pins down the JSON lines exchanged between client and daemon. parse_request must read both an
 * object form and a positional array form, request_line must produce exact bytes, and parse_reply
 * must fill a Reply or fail. The tables of rejected input mark how strict the parsers are about
 * types, ranges, duplicate keys and trailing data.
 */
#include "protocol/wire.hpp"

#include <gtest/gtest.h>

namespace parlow {
namespace {

TEST(Request, ReadableForms) {
    struct Case {
        std::string json;
        std::string cmd;
        std::optional<std::string> token;
        std::optional<uint32_t> protocol;
    };
    // The array form is command, token, protocol, with the later items optional. A null counts as
    // absent, unknown keys are ignored, and 4294967295 is the largest protocol that fits in 32
    // bits.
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

TEST(Request, UnreadableForms) {
    // A protocol must be written as an integer, so 1.0 is refused although its value is whole, and
    // 4294967296 is one too large. Repeated keys, a second value after the first, and arrays of no
    // or four items fail as well.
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

TEST(ClientRequest, Bytes) {
    EXPECT_EQ(request_line("status", std::string("0123abcd")),
              "{\"cmd\":\"status\",\"protocol\":1,\"token\":\"0123abcd\"}\n");
    // Without a token the key is left out entirely instead of being sent as null.
    EXPECT_EQ(request_line("toggle-stream", std::nullopt),
              "{\"cmd\":\"toggle-stream\",\"protocol\":1}\n");
    // The line feed inside the command is escaped, so the only raw one is the end of the line.
    EXPECT_EQ(request_line("a\"b\\c\n", std::nullopt),
              "{\"cmd\":\"a\\\"b\\\\c\\n\",\"protocol\":1}\n");
}

TEST(ClientReply, Readable) {
    // The unknown nested key and the trailing white space must be ignored. The revision is the
    // largest 64-bit value, which would not survive a detour through a double.
    auto reply = parse_reply(
        R"({"extra":{"nested":[1,{"x":null}]},"ok":true,"app":null,"phase":"recording",)"
        R"("seconds":3,"device":"Mic","config_revision":18446744073709551615,"streaming":true,)"
        R"("timings":{"decode_ms":412,"copy_ms":null,"total_ms":455.5},"hotkey":"h",)"
        R"("paste":"auto","last_error":"e","config_error":"c","text":"hi","error":null})"
        " \r\n");
    ASSERT_TRUE(reply) << reply.error().format_line();
    // Comparing whole objects also checks the fields not set here: app and error arrive as null
    // and must equal those of a default Reply.
    Reply expected;
    expected.ok = true;
    expected.phase = "recording";
    expected.seconds = 3.0f;
    expected.device = "Mic";
    expected.config_revision = 18446744073709551615u;
    expected.streaming = true;
    // The two empty members cover both ways a timing can be absent: copy_ms is null, and the other
    // has no key in the input.
    expected.timings = Timings{412.0f, std::nullopt, std::nullopt, 455.5f};
    expected.hotkey = "h";
    expected.paste = "auto";
    expected.last_error = "e";
    expected.config_error = "c";
    expected.text = "hi";
    EXPECT_EQ(*reply, expected);
}

TEST(ClientReply, Unreadable) {
    // ok is required and must be a boolean, so both an empty object and a null are refused. A
    // timings object holding only decode_ms fails the whole reply.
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
        // All these failures share one outer message; what exactly went wrong is not compared.
        EXPECT_EQ(reply.error().outermost(), "parse reply") << line;
    }
}

}  // namespace
}  // namespace parlow
