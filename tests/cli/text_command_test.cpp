/*
 * Passes phrases to the text command and compares what it prints, first under the default
 * configuration and then under files written by the test. Each run is a new process, so a
 * rewritten file takes effect on the next call.
 */
#include "support/program.hpp"

namespace parlow {
namespace {

using test::write_text;

class TextCommand : public test::Program {};

TEST_F(TextCommand, PrintsWhatTheRulesMakeOfThePhrase) {
    struct Case {
        std::vector<std::string> words;
        const char* out;
    };
    // The bare -- ends the options, which lets -5 through as a word.
    const Case cases[] = {
        {{"hello", "world"}, "hello world\n"},
        {{"um", "hello", "world"}, "hello world\n"},
        {{}, "\n"},
        {{"scratch", "that"}, "command: discard\n"},
        {{"Never mind."}, "command: discard\n"},
        {{"quit parlow"}, "command: quit\n"},
        {{"--", "-5", "degrees"}, "-5 degrees\n"},
    };
    for (const auto& c : cases) {
        // A copy, because the case is const and its own words are printed on failure.
        auto words = c.words;
        words.insert(words.begin(), "text");
        auto result = run(words);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, c.out) << ::testing::PrintToString(c.words);
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(TextCommand, FollowsTheConfiguration) {
    write_text(config_file(), "commands = false\npunctuation_commands = true\n");
    EXPECT_EQ(run({"text", "scratch", "that"}).out, "scratch that\n");
    EXPECT_EQ(run({"text", "we should go period"}).out, "we should go.\n");

    // An integer where a boolean belongs must stop the command before it prints anything.
    write_text(config_file(), "commands = 1\n");
    auto broken = run({"text", "hello"});
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_EQ(broken.out, "");
    EXPECT_TRUE(
        broken.err.starts_with("Error: parse " + config_file().string() + "\n\nCaused by:\n"))
        << broken.err;
}

}  // namespace
}  // namespace parlow
