/*
 * Checks how endpoint text turns into a port and a token, first with parse_endpoint on literal
 * strings, then with read_endpoint on a file in an isolated data directory. The refusals are seen
 * only as an absent value.
 */
#include "protocol/endpoint.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace parlow {
namespace {

TEST(Endpoint, FileTexts) {
    struct Case {
        std::string text;
        std::optional<uint16_t> port;
        std::string token;
    };
    // The second line must exist but may be empty: "80\n\n" gives port 80 with an empty token,
    // while "80\n" is refused. Leading zeros do not change the value, so "0080" is 80.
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
        // Stopping on a mismatch here keeps the dereference of c.port below from reaching an empty
        // optional.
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
    // One invalid byte in the token fails the whole read, even though the port line still parses.
    test::write_text(home.data_dir() / "endpoint", "4242\nsec\xffret\n");
    EXPECT_FALSE(read_endpoint());
}

}  // namespace
}  // namespace parlow
