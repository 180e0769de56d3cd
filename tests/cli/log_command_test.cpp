/*
 * Runs the log command on a log file written by each test. The command prints the path of the log
 * first and then its last lines, so the expected output begins with path_line even when reading
 * fails afterwards. The cases cover the line count, the size of the part that is read, text that
 * is not UTF-8 and a log that cannot be opened.
 */
#include "support/program.hpp"

namespace parlow {
namespace {

using test::write_text;

class LogCommand : public test::Program {
  protected:
    fs::path log = data_dir() / "log";
    // Built from log, so it has to be declared after it.
    std::string path_line = log.string() + "\n";
};

TEST_F(LogCommand, WithoutALogPrintsOnlyThePath) {
    auto result = run({"log"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, path_line);
    EXPECT_EQ(result.err, "");
}

TEST_F(LogCommand, PrintsTheLastLines) {
    std::string text;
    for (int i = 1; i <= 50; ++i) {
        // Odd lines end in "\r\n" and even ones in "\n"; the output is expected to have plain line
        // breaks throughout.
        text += "[2026-03-14 09:05] line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    }
    write_text(log, text);

    auto three = run({"log", "--lines", "3"});
    EXPECT_EQ(three.exit_code, 0);
    EXPECT_EQ(three.out, path_line +
                             "[2026-03-14 09:05] line 48\n"
                             "[2026-03-14 09:05] line 49\n"
                             "[2026-03-14 09:05] line 50\n");

    // The default is 40 lines: with the path that makes 41 line breaks, and the first line shown
    // is 50 - 40 + 1 = 11.
    auto by_default = run({"log"});
    EXPECT_EQ(std::count(by_default.out.begin(), by_default.out.end(), '\n'), 41);
    EXPECT_NE(by_default.out.find("\n[2026-03-14 09:05] line 11\n"), std::string::npos);
    EXPECT_EQ(by_default.out.find("line 10\n"), std::string::npos);

    EXPECT_EQ(run({"log", "--lines", "0"}).out, path_line);
    // Asking for more lines than exist prints them all. The 25 subtracted are the carriage returns
    // of the 25 odd lines.
    EXPECT_EQ(run({"log", "--lines", "1000"}).out.size(), path_line.size() + text.size() - 25);
}

// The window begins inside a character, so its two leftover bytes are skipped and output starts at
// "after". The literal is split before "after" because its "a" would otherwise be read as part of
// the hex escape.
TEST_F(LogCommand, ReadsOnlyTheLast64KiBFromAWholeCharacter) {
    // "€" is three bytes; the 64 KiB window starts on its second byte.
    std::string head =
        "first line\nbefore \xe2\x82\xac"
        "after\n";
    size_t euro = head.find('\xe2');
    // The euro sign is at 18 and head has 27 bytes, so the body is 65527 letters and a line break.
    // The text is then 65555 bytes, and the last 65536 start at 19, the second byte of the sign.
    std::string body = std::string(65'536 + euro - head.size(), 'a') + "\n";
    std::string text = head + body;
    ASSERT_EQ(text.size() - 65'536, euro + 1);
    write_text(log, text);

    auto result = run({"log", "--lines", "5"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, path_line + "after\n" + body);
}

TEST_F(LogCommand, TextThatIsNotUtf8FailsTheCommand) {
    write_text(log, "[2026-03-14 09:05] caf\xe9\n");
    auto result = run({"log"});
    EXPECT_EQ(result.exit_code, 1);
    // The path is printed before the log is read, so it is there even though the command fails.
    EXPECT_EQ(result.out, path_line);
    EXPECT_EQ(result.err, "Error: read log\n\nCaused by:\n    the log is not valid UTF-8\n");
}

TEST_F(LogCommand, ALogThatCannotBeOpenedFailsTheCommand) {
    fs::create_directories(data_dir());
    // Unlike a log that does not exist, which is no error, this one fails. The system's own
    // wording is left out of the comparison.
    fs::create_symlink("log", log);  // a link to itself: too many levels
    auto result = run({"log"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.starts_with("Error: read log\n\nCaused by:\n    ")) << result.err;
}

}  // namespace
}  // namespace parlow
