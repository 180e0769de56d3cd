#include "core/file_watch.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>

#include "support/support.hpp"

// The watch on one file through the ways a user's editor, a dotfiles manager
// or a first start make, change and remove it, with other files changing
// beside it.
namespace parlow {
namespace {

// Whether the watch tells of a change within `ms` milliseconds.
bool tells(FileWatch& watch, int ms) {
    pollfd fd{watch.fd(), POLLIN, 0};
    bool changed = false;
    while (!changed && poll(&fd, 1, ms) > 0) {
        changed = watch.take_changes();
    }
    return changed;
}

TEST(FileWatch, SeesEveryWayTheFileChangesAndNothingElse) {
    test::TempDir dir;
    fs::path folder = dir / "config" / "parlow-voice";
    fs::path file = folder / "config.toml";
    auto watch = FileWatch::open(file);
    ASSERT_TRUE(watch) << watch.error().format_line();

    const struct {
        const char* what;
        std::function<void()> step;
        bool seen;
    } steps[] = {
        {"a file beside the missing folders", [&] { test::write_text(dir / "other.txt", "x"); },
         false},
        {"the folders are made", [&] { fs::create_directories(folder); }, true},
        {"another file in the folder", [&] { test::write_text(folder / "notes", "x"); }, false},
        {"the file is made", [&] { test::write_text(file, "paste = \"none\"\n"); }, true},
        {"the file is written again", [&] { test::write_text(file, "tones = false\n"); }, true},
        {"its time is set", [&] { fs::last_write_time(file, fs::file_time_type{}); }, true},
        {"an editor replaces it",
         [&] {
             test::write_text(folder / ".config.toml.swp", "tones = true\n");
             fs::rename(folder / ".config.toml.swp", file);
         },
         true},
        {"the replacement is written", [&] { test::write_text(file, "x = 1\n"); }, true},
        {"it is removed", [&] { fs::remove(file); }, true},
        {"the folder goes", [&] { fs::remove_all(dir / "config"); }, true},
        {"the folder and file come back",
         [&] {
             fs::create_directories(folder);
             test::write_text(file, "y = 2\n");
         },
         true},
        {"the file becomes a link elsewhere",
         [&] {
             test::write_text(dir / "dotfiles.toml", "z = 3\n");
             fs::remove(file);
             fs::create_symlink(dir / "dotfiles.toml", file);
         },
         true},
        {"the link's target is written",
         [&] { test::write_text(dir / "dotfiles.toml", "z = 4\n"); }, true},
    };
    for (const auto& step : steps) {
        step.step();
        EXPECT_EQ(tells(*watch, step.seen ? 2000 : 100), step.seen) << step.what;
        // Whatever else the step stirred up is read before the next one.
        tells(*watch, 50);
    }
}

}  // namespace
}  // namespace parlow
