/*
 * Puts unusual things where config, log and history files are expected (pipes, devices, oversized
 * files, loose modes, links, a folder of another user) and checks what reading and writing them
 * does. The config tests pass a path straight to read_config. The folder tests work in an
 * IsolatedHome, call append_history, read_history and log_line, and then look at modes and
 * contents on disk. Two of them need a second user, and skip with the reason when there is none.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "config/config.hpp"
#include "config/log.hpp"
#include "core/fs.hpp"
#include "protocol/history.hpp"
#include "support/other_user.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

// Drops the file type bits but keeps setuid, setgid and sticky, so a comparison with 0700 also
// fails when one of those is set. A failed stat marks the test as failed and gives 0, as info
// starts zeroed.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Sets the umask for one test.
class ScopedUmask {
  public:
    // umask returns the mask it replaces, which the destructor puts back. The mask belongs to the
    // whole process, so other threads see the change too.
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }

  private:
    mode_t old_;
};

// Opening a pipe for reading normally waits for a writer, and /dev/zero never ends. The type must
// therefore be checked without waiting or reading to the end; the one second limit catches a slow
// answer.
TEST(SpecialFiles, ConfigThatIsNoRegularFileGivesAClearErrorAtOnce) {
    test::TempDir dir;
    fs::path fifo = dir / "fifo.toml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::path zero = dir / "zero.toml";
    fs::create_symlink("/dev/zero", zero);
    struct Case {
        fs::path path;
        std::string reason;
    };
    const Case cases[] = {{fifo, "it is a pipe, not a regular file"},
                          {zero, "it is a device, not a regular file"}};
    for (const auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        auto config = read_config(c.path);
        ASSERT_FALSE(config) << c.path;
        EXPECT_EQ(config.error().format_line(), "read " + c.path.string() + ": " + c.reason);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
}

TEST(SpecialFiles, ConfigAbove16MiBIsRefusedUnread) {
    test::TempDir dir;
    fs::path big = dir / "config.toml";
    test::write_text(big, "history = true\n");
    // Growing the file pads it with NUL bytes, so a file of 16777217 bytes, one over the limit,
    // needs no large write.
    fs::resize_file(big, kMaxConfigBytes + 1);
    auto config = read_config(big);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().format_line(),
              "read " + big.string() + ": the file is larger than 16777216 bytes");
    fs::resize_file(big, kMaxConfigBytes);
    EXPECT_FALSE(read_config(big).has_value()) << "NUL bytes are no TOML, but they are read";
}

// With a mask of 0 no permission bit is taken away for the code, so the private modes found here
// must come from the calls that make the folders and files.
TEST(PrivateFolders, UmaskZeroStillMakesPrivateFoldersAndFiles) {
    test::IsolatedHome home;
    ScopedUmask open_umask(0);
    log_line("first line");
    ASSERT_TRUE(append_history("said"));
    // Climbs from the data folder to the home root, which is left out, so folders made on the way
    // are checked too. The loop ends because the data folder lies below that root.
    for (fs::path folder = home.data_dir(); folder != home.root(); folder = folder.parent_path()) {
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    }
    EXPECT_EQ(mode_of(home.data_dir() / kLogName), 0600u);
    EXPECT_EQ(mode_of(home.data_dir() / kHistoryFile), 0600u);
    EXPECT_EQ(mode_of(home.data_dir() / kHistoryLockFile), 0600u);
}

TEST(PrivateFolders, TheUsersLooseFolderIsTightenedAndTheLogSaysSo) {
    test::IsolatedHome home;
    fs::create_directories(home.data_dir());
    // Set by chmod because the umask could strip bits from a mode given at creation.
    ASSERT_EQ(chmod(home.data_dir().c_str(), 0777), 0);
    ASSERT_TRUE(append_history("said"));
    EXPECT_EQ(mode_of(home.data_dir()), 0700u);
    EXPECT_NE(test::read_text(home.data_dir() / kLogName)
                  .find("made " + home.data_dir().string() +
                        " private (0700): group or others could write into it"),
              std::string::npos);
}

// A data folder or transcript that others may only read is as open as one
// they may write: each is closed at its next use, and the log says so.
TEST(PrivateFolders, ReadableFolderAndFilesAreTightenedWithANote) {
    test::IsolatedHome home;
    fs::path data = home.data_dir();
    fs::path history = data / kHistoryFile;
    fs::path log = data / kLogName;
    test::write_text(history, "1\tsaid\n");
    test::write_text(log, "");
    struct Case {
        fs::path path;
        mode_t loose;
        mode_t tight;
        std::string note;
    };
    // The notes name the wider access: the log with 0666 can be both read and written by others,
    // and its note speaks of writing.
    const Case cases[] = {
        {data, 0755, 0700,
         "made " + data.string() + " private (0700): group or others could read it"},
        {history, 0644, 0600,
         "made " + history.string() + " private (0600): group or others could read it"},
        {log, 0666, 0600,
         "made " + log.string() + " private (0600): group or others could write to it"},
    };
    // The three are loosened before the first call, since using one may already tighten it. The
    // log is read after log_line, when the notes and the new mode must both be in place.
    for (const auto& c : cases) {
        ASSERT_EQ(chmod(c.path.c_str(), c.loose), 0);
    }
    ASSERT_TRUE(read_history(30));
    log_line("next");
    std::string logged = test::read_text(log);
    for (const auto& c : cases) {
        EXPECT_EQ(mode_of(c.path), c.tight) << c.path;
        EXPECT_NE(logged.find(c.note), std::string::npos) << logged;
    }
}

// The other user needs access to the data folder to plant the links, so it is opened first; at the
// end it must be 0700 again. log_line gives no result to test, so the unchanged victim file is the
// proof that neither write went through its link.
TEST(PrivateFolders, LinksPlantedByAnotherUserAreNeverWrittenThrough) {
    if (auto missing = test::other_user_missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    test::IsolatedHome home;
    fs::create_directories(home.data_dir());
    test::open_to_others(home.data_dir());
    fs::path victim = home.root() / "victim.txt";
    test::write_text(victim, "the user's own file\n");
    for (std::string_view name : {kHistoryFile, kLogName}) {
        auto planted = test::run_as_other_user(
            {"ln", "-s", victim.string(), (home.data_dir() / name).string()});
        ASSERT_EQ(planted.exit_code, 0) << planted.err;
    }

    auto appended = append_history("a private sentence");
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().format_line(), "write " + (home.data_dir() / kHistoryFile).string() +
                                                  ": it is a link, which is not followed");
    log_line("a private sentence");
    auto read = read_history(30);
    ASSERT_FALSE(read);
    EXPECT_EQ(test::read_text(victim), "the user's own file\n");
    EXPECT_EQ(mode_of(home.data_dir()), 0700u);
}

TEST(PrivateFolders, AFolderOfAnotherUserIsRefusedByName) {
    if (auto missing = test::other_user_missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    test::IsolatedHome home;
    fs::create_directories(home.data_dir());
    // Giving a folder away takes root rights. The owner is checked before any file is made, which
    // is why no history file may exist after the refusal.
    ASSERT_EQ(chown(home.data_dir().c_str(), test::kOtherUid, test::kOtherUid), 0);
    auto appended = append_history("a private sentence");
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().format_line(),
              "the folder " + home.data_dir().string() +
                  " belongs to another user (uid 65534); refusing to write into it");
    EXPECT_FALSE(fs::exists(home.data_dir() / kHistoryFile));
}

}  // namespace
}  // namespace parlow
