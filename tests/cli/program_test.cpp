/*
 * Runs the built program as a child process and checks what a shell user would see: the exit
 * status, standard output and standard error. Ordinary cases go through the fixture's run, while
 * the cases about closed, full or abandoned streams need their output wired up differently. The
 * statuses are the contract being held: 0 for success, 2 for a rejected command line, 1 for output
 * that cannot be written and 141 when the reader has gone. The last two tests first fill the log
 * in the fixture's data folder.
 */
#include "support/program.hpp"

namespace parlow {
namespace {

using test::Program;

TEST_F(Program, VersionAndHelp) {
    auto version = run({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "parlow-voice 0.2.7\n");
    EXPECT_EQ(version.err, "");

    auto help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.starts_with(
        "Push-to-talk dictation. Speak; the transcript lands where you were typing.\n\n"
        "Usage: parlow-voice <COMMAND>\n"))
        << help.out;
    EXPECT_NE(help.out.find("\n  history     Show the opt-in transcript history\n"),
              std::string::npos);
    EXPECT_EQ(help.err, "");
}

TEST_F(Program, MissingSubcommandPrintsHelpOnStandardError) {
    auto bare = run({});
    EXPECT_EQ(bare.exit_code, 2);
    EXPECT_EQ(bare.out, "");
    // Comparing with a second run ties the two texts together without repeating the help here.
    EXPECT_EQ(bare.err, run({"--help"}).out);

    // The element type is std::string because the usage line below is built with +, which two C
    // strings do not allow.
    for (const std::string group : {"ollama", "model"}) {
        auto alone = run({group});
        EXPECT_EQ(alone.exit_code, 2) << group;
        EXPECT_EQ(alone.out, "");
        EXPECT_EQ(alone.err, run({"help", group}).out) << group;
        EXPECT_NE(alone.err.find("Usage: parlow-voice " + group + " <COMMAND>\n"),
                  std::string::npos);
    }
}

TEST_F(Program, RejectedCommandLinesEndWithStatusTwo) {
    // 99999999999 is past even the unsigned 32-bit limit of 4294967295, and 0xe9 opens a
    // three-byte UTF-8 sequence that the end of the string cuts short.
    const std::vector<std::vector<std::string>> lines = {
        {"dictate"},                                       // unknown command
        {"model", "fetch"},                                // unknown subcommand
        {"history", "--bogus"},                            // unknown option
        {"status", "--version"},                           // version only on the root
        {"transcribe"},                                    // missing positional
        {"log", "--lines"},                                // option without value
        {"log", "--lines=-1"},                             // sign where the type has none
        {"transcribe", "--threads=99999999999", "a.wav"},  // out of range
        {"history", "--limit", "010x"},                    // not decimal
        {"history", "--clear", "--clear"},                 // repeated flag
        {"text", "caf\xe9"},                               // not UTF-8
    };
    for (const auto& line : lines) {
        auto result = run(line);
        EXPECT_EQ(result.exit_code, 2) << ::testing::PrintToString(line);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
        EXPECT_NE(result.err.find("\nUsage: parlow-voice"), std::string::npos) << result.err;
    }
}

TEST_F(Program, RunsWithItsStandardStreamsClosed) {
    // With all three streams closed there is no text to compare, so the status is the whole check.
    EXPECT_EQ(run_redirected("<&- >&- 2>&-", {"--version"}).exit_code, 0);
}

// A log longer than the output buffer, so that writes fail while the command runs.
void write_long_log(const fs::path& data_dir) {
    std::string text;
    // Lines are 26 to 29 bytes long, which makes 56890 bytes in total.
    for (int i = 0; i < 2000; ++i) {
        text += "[2026-03-14 09:05] line " + std::to_string(i) + "\n";
    }
    test::write_text(data_dir / "log", text);
}

TEST_F(Program, OutputThatCannotBeWrittenFailsTheCommand) {
    write_long_log(data_dir());
    // The version line fits in the buffer and fails at the final flush; the log lines overflow it
    // and fail midway. Both must report the same error.
    for (const auto& args : {std::vector<std::string>{"--version"},
                             std::vector<std::string>{"log", "--lines", "2000"}}) {
        // Linux fails writes to /dev/full with ENOSPC. Standard error is not redirected, so the
        // message can still be read.
        auto result = run_redirected(">/dev/full", args);
        EXPECT_EQ(result.exit_code, 1) << args[0];
        EXPECT_EQ(result.err, "Error: write standard output: No space left on device\n") << args[0];
    }
}

TEST_F(Program, OutputWhoseReaderHasGoneEndsQuietly) {
    write_long_log(data_dir());
    // Output held until the end, and output that fails while the command runs.
    for (const auto& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"log", "--lines", "2000"},
          std::vector<std::string>{"text", "hello"}}) {
        auto result = run_into_closed_pipe(args);
        // 141 is 128 + 13, the status a shell shows for a process ended by SIGPIPE.
        EXPECT_EQ(result.exit_code, 141) << args[0];
        EXPECT_EQ(result.err, "") << args[0];
    }
}

}  // namespace
}  // namespace parlow
