/*
 * Checks the two text logs: the general one in the data folder and the error log kept in a source
 * folder. Messages go in through log_line or write_error_log_in, and the tests then read the files
 * back to check stamps, permissions, rotation and whole lines under concurrent writes. An error
 * message also goes to the general log. Failing to write is part of the contract, since logging
 * must not disturb its caller.
 */
#include "config/log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <thread>

#include "support/support.hpp"

namespace parlow {
namespace {

using test::read_text;
using test::write_text;

const std::regex kStampedLine(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d\] )");

// A final newline does not add an empty last line, so the number of lines equals the number of
// newlines in a properly ended file.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(FormatUtcTime, CivilDates) {
    struct Case {
        uint64_t seconds;
        const char* text;
    };
    // Seconds are dropped, not rounded: 86'399 is one second short of a full day and still reads
    // 23:59. The last two rows sit on either side of the step to a five-digit year, which must
    // widen the text and not cut it.
    const Case cases[] = {
        {0, "1970-01-01 00:00"},
        {86'399, "1970-01-01 23:59"},
        {951'782'400, "2000-02-29 00:00"},
        {1'709'210'096, "2024-02-29 12:34"},
        {1'751'533'559, "2025-07-03 09:05"},
        {4'102'444'800, "2100-01-01 00:00"},
        {253'402'300'799, "9999-12-31 23:59"},
        {253'402'300'800, "10000-01-01 00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_utc_time(c.seconds), c.text) << c.seconds;
    }
}

class Log : public ::testing::Test {
  protected:
    // Must be declared before log, whose initializer asks it for the data folder.
    test::IsolatedHome home;
    fs::path log = home.data_dir() / "log";
};

TEST_F(Log, LineIsStampedAndTheFileIsPrivate) {
    log_line("daemon: starting");
    log_line("two\nlines");
    auto lines = lines_of(read_text(log));
    // Two calls give three lines, because a newline inside a message is written as it is and the
    // rest gets no stamp of its own.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0],
                                 std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d\] daemon: starting)")));
    EXPECT_EQ(lines[2], "lines");
    struct stat info {};
    ASSERT_EQ(stat(log.c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(home.data_dir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(Log, RotatesOnlyPastOneMebibyte) {
    struct Case {
        size_t size;
        bool rotated;
    };
    // The limit is 1024 * 1024 = 1'048'576 bytes, and the size is judged before the new line is
    // added. A file exactly at the limit is appended to and grows past it; one byte more moves it
    // aside first.
    for (const Case c : {Case{1'048'576, false}, Case{1'048'577, true}}) {
        write_text(log, std::string(c.size, 'x'));
        // += joins the suffix without a separator, giving log.1, and acts on a temporary so that
        // log itself is unchanged.
        write_text(fs::path(log) += ".1", "older copy");
        log_line("next");
        if (c.rotated) {
            EXPECT_EQ(fs::file_size(fs::path(log) += ".1"), c.size) << "the older copy is replaced";
            EXPECT_EQ(lines_of(read_text(log)).size(), 1u);
        } else {
            EXPECT_EQ(read_text(fs::path(log) += ".1"), "older copy");
            EXPECT_GT(fs::file_size(log), c.size);
        }
    }
}

TEST_F(Log, UnusableFoldersNeverBreakTheCaller) {
    {
        test::ScopedEnv env;
        env.unset("XDG_DATA_HOME").unset("HOME");
        log_line("nowhere to go");
    }
    // A file where the data folder should be.
    fs::create_directories(home.data_dir().parent_path());
    write_text(home.data_dir(), "not a folder");
    log_line("still fine");
    write_error_log_in(home.root() / "missing", "also fine");
    EXPECT_EQ(read_text(home.data_dir()), "not a folder");
}

TEST_F(Log, ConcurrentWritersKeepEveryLineWhole) {
    const int kThreads = 8, kLines = 200;
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread has its own letter and length, from 100 to 359 characters, so a torn or
            // mixed line cannot match what is expected below.
            std::string payload(100 + t * 37, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                log_line("t" + std::to_string(t) + " " + payload);
            }
        });
    }
    // Destroying a jthread joins it, so all 8 * 200 = 1600 lines are written before the file is
    // read.
    threads.clear();
    auto lines = lines_of(read_text(log));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, kStampedLine)) << line;
        std::string rest = m.suffix();
        // Takes the writer's number from the single digit after the t, which holds for at most ten
        // threads.
        int t = rest[1] - '0';
        EXPECT_EQ(rest, "t" + std::to_string(t) + " " +
                            std::string(100 + t * 37, static_cast<char>('a' + t)));
    }
}

// Adds a source folder for the error log to the isolated home, so that both files can be checked
// after one call.
class ErrorLog : public Log {
  protected:
    test::TempDir source;
    fs::path error_log = source / "parlow-voice-error.log";
};

TEST_F(ErrorLog, NewFileStartsWithTheHeaderThenOneLinePerMessage) {
    write_error_log_in(source.path(), "daemon: startup failed: boom");
    write_error_log_in(source.path(), "second");
    auto lines = lines_of(read_text(error_log));
    // Two messages and one header: the second call finds the file in place and does not repeat the
    // header.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "parlow-voice 0.2.7 \u00b7 linux x86_64 \u00b7 " + current_exe()->string());
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex(R"(\[.{16}\] daemon: startup failed: boom)")));
    EXPECT_EQ(lines_of(read_text(log)).size(), 2u) << "every message also goes to the log";
}

TEST_F(ErrorLog, RotatesPast256KibAndStartsAgainWithTheHeader) {
    write_text(error_log, std::string(262'144, 'x'));
    write_error_log_in(source.path(), "kept");
    // The limit is 256 * 1024 = 262'144 bytes. The filler has no newline, so the message ends up
    // on the same line, and a single line also shows that no header was added.
    EXPECT_EQ(lines_of(read_text(error_log)).size(), 1u) << "exactly the limit is not rotated";
    write_text(error_log, std::string(262'145, 'x'));
    write_error_log_in(source.path(), "after");
    auto lines = lines_of(read_text(error_log));
    // The full file has moved to .1, so the new one holds the header and this message.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("parlow-voice 0.2.7"));
    EXPECT_EQ(fs::file_size(fs::path(error_log) += ".1"), 262'145u);
}

TEST_F(ErrorLog, RefusesAFolderOthersCanWriteAndALinkInPlaceOfTheFile) {
    chmod(source.path().c_str(), 0777);
    write_error_log_in(source.path(), "not here");
    EXPECT_FALSE(fs::exists(error_log));
    // Restores private access, so that the next refusal can be due to the link alone.
    chmod(source.path().c_str(), 0700);

    fs::path elsewhere = source / "elsewhere";
    // The target does not exist yet; writing through the link would create it, and the check below
    // would see it.
    fs::create_symlink(elsewhere, error_log);
    write_error_log_in(source.path(), "nor through a link");
    EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(ErrorLog, MissingSourceFolderWritesOnlyTheLog) {
    // The message must reach the general log even when the error log has no folder to go to.
    write_error_log_in(source / "gone", "only the log");
    EXPECT_EQ(lines_of(read_text(log)).size(), 1u);
}

}  // namespace
}  // namespace parlow
