/*
 * Runs the history command against a history.tsv and config.toml written by each test, then
 * compares output, errors and exit code. A row is a Unix time in seconds, a tab and the text. Two
 * kinds of time are used: fixed dates, which need keep_everything() so that they do not expire,
 * and times counted back from now_seconds() for the cutoff.
 */
#include <chrono>

#include "support/program.hpp"

namespace parlow {
namespace {

using test::write_text;

// Whole seconds since the Unix epoch, the unit of the first column of the file.
uint64_t now_seconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

class HistoryCommand : public test::Program {
  protected:
    // The base class is built before this member, so data_dir() can already be called here.
    fs::path file = data_dir() / "history.tsv";

    // History on, with rows kept long enough for fixed dates to stay current.
    void keep_everything() { write_text(config_file(), "history = true\nhistory_days = 100000\n"); }
};

// No configuration is written, so history is off, yet the stored text must go. The second run
// finds no file and reports the same success.
TEST_F(HistoryCommand, ClearRemovesTheFileEvenWithHistoryOff) {
    write_text(file, "1772615159\tsecret\n");
    auto cleared = run({"history", "--clear"});
    EXPECT_EQ(cleared.exit_code, 0);
    EXPECT_EQ(cleared.out, "history cleared\n");
    EXPECT_FALSE(fs::exists(file));

    auto again = run({"history", "--clear"});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.out, "history cleared\n");
}

TEST_F(HistoryCommand, ClearThatFailsNamesTheFile) {
    // Puts a folder where the file belongs. Linux answers "Is a directory" when asked to unlink
    // one, so the command fails and the folder stays.
    fs::create_directories(file / "inside");
    auto result = run({"history", "--clear"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Error: remove " + file.string() + "\n\nCaused by:\n    Is a directory\n");
}

// A row is on disk, but only the hint is printed, and being off is not an error.
TEST_F(HistoryCommand, OffByDefault) {
    write_text(file, "1772615159\thidden\n");
    auto result = run({"history"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "history is off; set `history = true` in config.toml\n");
}

// Seconds are cut off, not rounded: 1772615159 is 09:05:59 and prints as 09:05. The line without a
// time is skipped silently, and only the first tab separates, so "Buy MILK\ttoday" keeps its own.
TEST_F(HistoryCommand, ShowsTheLastRowsInUtc) {
    keep_everything();
    write_text(file,
               "1772615159\tcall the plumber back\n"
               "not a row\n"
               "1773479100\tBuy MILK\ttoday\n"
               "1795282920\tbuy bread\n");
    auto all = run({"history"});
    EXPECT_EQ(all.exit_code, 0);
    EXPECT_EQ(all.out,
              "2026-03-04 09:05  call the plumber back\n"
              "2026-03-14 09:05  Buy MILK\ttoday\n"
              "2026-11-21 17:42  buy bread\n");

    // The limit keeps the newest rows but still prints them oldest first.
    EXPECT_EQ(run({"history", "--limit", "2"}).out,
              "2026-03-14 09:05  Buy MILK\ttoday\n"
              "2026-11-21 17:42  buy bread\n");
    // The search ignores case and the spaces around the term; with them, "Buy MILK" could not
    // match, as nothing precedes it.
    EXPECT_EQ(run({"history", "--search", " BUY "}).out,
              "2026-03-14 09:05  Buy MILK\ttoday\n"
              "2026-11-21 17:42  buy bread\n");
    EXPECT_EQ(run({"history", "--search=milk", "--limit=5"}).out,
              "2026-03-14 09:05  Buy MILK\ttoday\n");
    EXPECT_EQ(run({"history", "--search", "cheese"}).out, "no entries match\n");

    // A limit of 0 prints nothing at all, not the "no entries match" message.
    auto none = run({"history", "--limit", "0"});
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(none.out, "");
}

TEST_F(HistoryCommand, RowsPastTheCutoffAreNotShown) {
    write_text(config_file(), "history = true\n");
    uint64_t now = now_seconds();
    // With no history_days set, 31 days is too old and 29 is kept. A full day on either side of
    // the cutoff means the time the test takes cannot change the result.
    write_text(file, std::to_string(now - 31 * 86'400) + "\ttoo old\n" +
                         std::to_string(now - 29 * 86'400) + "\trecent\n");
    auto result = run({"history", "--limit", "100"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.out.ends_with("  recent\n")) << result.out;
    EXPECT_EQ(result.out.find("too old"), std::string::npos);

    write_text(file, std::to_string(now - 31 * 86'400) + "\ttoo old\n");
    EXPECT_EQ(run({"history"}).out, "no entries match\n");
}

TEST_F(HistoryCommand, UnreadableInputFailsTheCommand) {
    keep_everything();
    // A lone 0xe9 starts a three-byte UTF-8 character that never follows. This fails the whole
    // command, whereas a malformed row is just skipped.
    write_text(file, "1772615159\tcaf\xe9\n");
    auto invalid = run({"history"});
    EXPECT_EQ(invalid.exit_code, 1);
    EXPECT_EQ(invalid.err,
              "Error: read " + file.string() + "\n\nCaused by:\n    the file is not valid UTF-8\n");

    // The history file is still invalid here, so an error naming the configuration shows that it
    // is parsed first.
    write_text(config_file(), "history = \"yes\"\n");
    auto config = run({"history"});
    EXPECT_EQ(config.exit_code, 1);
    EXPECT_TRUE(config.err.starts_with("Error: parse " + config_file().string() + "\n"))
        << config.err;
}

}  // namespace
}  // namespace parlow
