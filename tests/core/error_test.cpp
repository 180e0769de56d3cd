/*
 * Checks how an error gathers context on its way up and how the finished chain prints. Two helpers
 * form a small failing path: the inner one makes the failure, the outer one adds context and
 * passes it on. The table test builds chains by hand instead and compares both renderings with
 * exact text.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace parlow {
namespace {

Result<int> parse_positive(int value) {
    if (value <= 0) {
        return fail("not positive");
    }
    return value;
}

Result<int> doubled(int value) {
    // For -1 the inner failure "not positive" gets "check -1" in front and PV_TRY returns it from
    // here, so the multiplication is not reached. For 21 the value comes through and 42 is
    // returned.
    int checked = PV_TRY(with_context(parse_positive(value), "check " + std::to_string(value)));
    return checked * 2;
}

TEST(Error, ChainRendersAsOneLineAndAsTheFullForm) {
    struct Case {
        std::vector<std::string> chain;  // outermost first
        std::string line;
        std::string full;
    };
    // In the full form a single cause stands unnumbered, while two or more are numbered from 0.
    // Continuation lines of a cause are indented to line up under its text.
    const Case cases[] = {
        {{"no daemon is listening"}, "no daemon is listening", "no daemon is listening"},
        {{"parse a.toml", "bad value"},
         "parse a.toml: bad value",
         "parse a.toml\n\nCaused by:\n    bad value"},
        {{"start capture", "open the microphone", "device gone"},
         "start capture: open the microphone: device gone",
         "start capture\n\nCaused by:\n    0: open the microphone\n    1: device gone"},
        {{"parse config.toml", "TOML parse error at line 1\n  |\n  ^"},
         "parse config.toml: TOML parse error at line 1\n  |\n  ^",
         "parse config.toml\n\nCaused by:\n    TOML parse error at line 1\n      |\n      ^"},
        {{"a", "b", "c\nd"}, "a: b: c\nd", "a\n\nCaused by:\n    0: b\n    1: c\n       d"},
    };
    for (const auto& c : cases) {
        Error error(c.chain.back());
        // An error grows from its cause outwards, so the last entry seeds it and the others follow
        // in reverse: c, then b, then a. The chain must not be empty.
        for (auto it = c.chain.rbegin() + 1; it != c.chain.rend(); ++it) {
            error.context(*it);
        }
        EXPECT_EQ(error.chain(), c.chain);
        EXPECT_EQ(error.format_line(), c.line);
        EXPECT_EQ(error.format_full(), c.full);
    }
}

TEST(Error, TryPassesValuesAndFailuresWithTheirContext) {
    EXPECT_EQ(doubled(21).value(), 42);
    auto failed = doubled(-1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().format_line(), "check -1: not positive");
}

TEST(Error, KindTravelsWithTheChain) {
    // The kind is set before the context is added, so this fails if adding context resets it.
    Error error = Error("connection refused").set_kind(ErrorKind::Unreachable).context("connect");
    EXPECT_EQ(error.kind(), ErrorKind::Unreachable);
    EXPECT_EQ(Error::from_errno(ENOENT).format_line(), "No such file or directory");
}

}  // namespace
}  // namespace parlow
