/*
 * Covers the transcript history from single lines up to the file: which lines parse as rows, how a
 * retention in days becomes a cut-off time, and how append, read, prune and filter treat the
 * stored rows. A row is a decimal time in Unix seconds, a tab and the text. Reading and pruning
 * share the cut-off rule that a row exactly at the cut-off is kept, and both pass over lines that
 * are not rows.
 */
#include "protocol/history.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "support/support.hpp"

namespace parlow {
namespace {

using test::read_text;
using test::write_text;

// Serves as the cut-off for parsing, reading and pruning, and as the current time in the cut-off
// arithmetic test.
constexpr uint64_t kCutoff = 1'700'000'000;

// A prune that rewrites the file renames a new one over it, which changes the inode; an equal
// inode therefore shows the file was not replaced.
ino_t inode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// The mask drops the file type bits, so the result compares directly with a value such as 0600.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST(HistoryRow, WhichLinesAreRows) {
    struct Case {
        const char* line;
        std::optional<HistoryRow> row;
    };
    // Only the first tab separates, so later tabs and trailing blanks belong to the text.
    // 18446744073709551615 is the largest 64-bit value; one more must be refused instead of
    // wrapping to 0. A plus sign and leading zeros pass, a leading space does not.
    const Case cases[] = {
        {"1700000000\thello", HistoryRow{kCutoff, "hello"}},
        {"+1700000000\thello", HistoryRow{kCutoff, "hello"}},
        {"0001700000000\thello", HistoryRow{kCutoff, "hello"}},
        {"1700000005\ta\tb ", HistoryRow{kCutoff + 5, "a\tb "}},
        {"1700000001\t", HistoryRow{kCutoff + 1, ""}},
        {"18446744073709551615\tlast", HistoryRow{18446744073709551615ull, "last"}},
        {"1699999999\tone second too old", std::nullopt},
        {"18446744073709551616\ttoo big", std::nullopt},
        {"99999999999999999999999999\ttoo big", std::nullopt},
        {"-5\tnegative", std::nullopt},
        {"17e8\texponent", std::nullopt},
        {"+\tsign only", std::nullopt},
        {"++1700000000\ttwo signs", std::nullopt},
        {" 1700000000\tspace", std::nullopt},
        {"\tempty time", std::nullopt},
        {"1700000000 no tab", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_history_row(c.line, kCutoff), c.row) << c.line;
    }
}

TEST(HistoryCutoff, DaysBackFromNowAtLeastOne) {
    // 30 days are 2,592,000 seconds, so the cut-off is 1,697,408,000. Zero days counts as one.
    EXPECT_EQ(history_cutoff(30, kCutoff), kCutoff - 30 * 86'400);
    EXPECT_EQ(history_cutoff(0, kCutoff), kCutoff - 86'400);
    EXPECT_EQ(history_cutoff(1, kCutoff), kCutoff - 86'400);
    // Two days before second 86,400 would be negative. The result stops at 0, because an unsigned
    // wrap would give a huge cut-off that expires every row.
    EXPECT_EQ(history_cutoff(2, 86'400), 0u);
    EXPECT_EQ(history_cutoff(4'294'967'295u, kCutoff), 0u);
}

class History : public ::testing::Test {
  protected:
    test::IsolatedHome home;
    // Initialised from home, so it has to stay declared after it.
    fs::path file = home.data_dir() / "history.tsv";
};

TEST_F(History, AppendWritesOnePrivateRowPerTranscript) {
    // Cut down to whole seconds like the stored time, so a row written within the same second
    // still compares as not earlier.
    auto before = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    ASSERT_TRUE(append_history("line one\nline two"));
    ASSERT_TRUE(append_history("cr\r\nlf\ttab"));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(home.data_dir()), 0700u);

    auto rows = read_history(30);
    ASSERT_TRUE(rows) << rows.error().format_line();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].text, "line one line two");
    // Each carriage return and line feed becomes one space, hence two spaces for CRLF, while the
    // tab survives.
    EXPECT_EQ((*rows)[1].text, "cr  lf\ttab");
    EXPECT_GE((*rows)[0].time, before);
    EXPECT_LE((*rows)[0].time, before + 5);
    std::string contents = read_text(file);
    // Two line feeds for two appends show that line breaks inside a transcript did not start extra
    // rows.
    EXPECT_EQ(std::count(contents.begin(), contents.end(), '\n'), 2);
}

TEST_F(History, AppendNamesAFolderItCannotCreate) {
    // A regular file in this place makes creating the data folder fail.
    write_text(home.root() / "data", "a file where the folder should be");
    auto appended = append_history("hello");
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().outermost(), "create " + home.data_dir().string());
}

TEST_F(History, ReadSkipsLinesThatAreNotRows) {
    // The carriage return before a line feed is not part of the text, and a last line without a
    // line end still counts as a row.
    write_text(file,
               "1700000000\told\r\n"
               "garbage\n"
               "\n"
               "1800000000\tnew\r\n"
               "1800000001\ttorn with no line end");
    auto rows = read_history_file(file, kCutoff);
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (std::vector<HistoryRow>{{kCutoff, "old"},
                                              {1'800'000'000, "new"},
                                              {1'800'000'001, "torn with no line end"}}));
}

TEST_F(History, ReadFailures) {
    // A history that does not exist yet reads as an empty list, not as an error.
    auto missing = read_history(30);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());

    // 0xe9 opens a multi-byte UTF-8 sequence that the line feed cuts short.
    write_text(file, "1800000000\tcaf\xe9\n");
    auto invalid = read_history_file(file, kCutoff);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().format_line(),
              "read " + file.string() + ": the file is not valid UTF-8");

    fs::remove(file);
    fs::create_directories(file);
    auto folder = read_history(30);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().format_line(), "read " + file.string() + ": Is a directory");
}

TEST_F(History, PruneKeepsRowsAtTheCutoffExactly) {
    write_text(file,
               "1699999999\tone second too old\n1700000000\tat the cut-off\n"
               "junk line\n1800000000\tnew\n");
    ASSERT_TRUE(prune_history_file(file, kCutoff));
    EXPECT_EQ(read_text(file), "1700000000\tat the cut-off\n1800000000\tnew\n");
    EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(History, PruneLeavesAFileWithNothingToDrop) {
    // Neither CRLF line ends nor a missing final line feed is a reason to rewrite; only lines to
    // drop are.
    const char* unchanged[] = {
        "1700000000\ta\n1800000000\tb\n", "1700000000\tcrlf\r\n1800000000\tno final line feed",
        "\n",  // what a prune of nothing but expired rows leaves
    };
    for (const char* contents : unchanged) {
        write_text(file, contents);
        ino_t before = inode_of(file);
        ASSERT_TRUE(prune_history_file(file, kCutoff));
        EXPECT_EQ(inode_of(file), before) << contents;
        EXPECT_EQ(read_text(file), contents);
    }
}

TEST_F(History, PruneOfOnlyExpiredRowsLeavesOneLineFeed) {
    write_text(file, "5\tancient\n6\tancient too\n");
    ASSERT_TRUE(prune_history_file(file, kCutoff));
    EXPECT_EQ(read_text(file), "\n");
    auto rows = read_history_file(file, kCutoff);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
}

TEST_F(History, PruneIgnoresWhatItCannotRead) {
    EXPECT_TRUE(prune_history(30));
    EXPECT_FALSE(fs::exists(file));

    // The row is long expired, yet the prune reports success and keeps the bytes, because the file
    // is not valid UTF-8.
    write_text(file, "5\tcaf\xe9\n");
    ASSERT_TRUE(prune_history_file(file, kCutoff));
    EXPECT_EQ(read_text(file), "5\tcaf\xe9\n");
}

TEST(FilterHistory, TrimmedQueryWithoutRegardToCase) {
    std::vector<HistoryRow> rows = {
        {1, "hello"},
        {2, "HELLO"},
        {3, "say hello there"},
        {4, "help"},
        {5,
         "\xc3\x89"
         "COLE"},  // ÉCOLE
    };
    auto texts = [](const std::vector<HistoryRow>& kept) {
        std::vector<std::string> out;
        for (const auto& row : kept) {
            out.push_back(row.text);
        }
        return out;
    };
    EXPECT_EQ(texts(filter_history(rows, "  Hello  ")),
              (std::vector<std::string>{"hello", "HELLO", "say hello there"}));
    // The literals are split because the c after \xa9 would be read as another hex digit. The
    // match shows that case is ignored beyond ASCII too.
    EXPECT_EQ(texts(filter_history(rows,
                                   "\xc3\xa9"
                                   "cole")),  // école
              (std::vector<std::string>{"\xc3\x89"
                                        "COLE"}));
    // The ideographic and no-break spaces are trimmed, but the inner blank stays and "o t" is
    // found across "hello there".
    EXPECT_EQ(texts(filter_history(rows, "\u3000o t\u00a0")),
              (std::vector<std::string>{"say hello there"}));
    // A query of nothing but white space trims to empty and keeps all rows.
    EXPECT_EQ(filter_history(rows, " \t\u2003").size(), rows.size());
    EXPECT_TRUE(filter_history(rows, "hello there friend").empty());
}

}  // namespace
}  // namespace parlow
