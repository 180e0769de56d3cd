/*
 * Pins down which folder holds the app's data, how a folder under the legacy name is taken over,
 * how one folder is merged into another, and how the two variable prefixes are ranked. The folder
 * tests hand their variables in as a map through lookup_in, so they need no change to the process
 * environment. The last two tests call functions that take no lookup, and so set real variables
 * through ScopedEnv. The DataDir tests share a fixture that names a new and a legacy folder in a
 * temporary one but creates neither; what a test writes decides which exist.
 */
#include "config/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "support/support.hpp"

namespace parlow {
namespace {

using test::TempDir;
using test::write_text;
using Env = std::map<std::string, std::string>;

// The map is captured by value, so the lookup stays valid after a temporary Env is gone. A missing
// key gives nullopt and a key with an empty value gives an empty string; the cases below depend on
// that difference.
EnvLookup lookup_in(const Env& env) {
    return [env](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        if (it == env.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

// Each scope has its own XDG variable: XDG_CONFIG_HOME does not help the Local scope, which falls
// back to HOME. An empty or relative XDG value such as "rel" is passed over in the same way. HOME
// is treated differently: set but empty, it still counts as set and gives the relative path
// .local/share/parlow-voice, and an error comes when it is absent as well.
TEST(DataFolderPath, FolderLookupForBothScopes) {
    struct Case {
        Env env;
        DataScope scope;
        std::string expected;  // empty: the error below
        std::string error;
    };
    const Case cases[] = {
        {{{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}},
         DataScope::Roaming,
         "/c/parlow-voice",
         ""},
        {{{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}},
         DataScope::Local,
         "/d/parlow-voice",
         ""},
        {{{"HOME", "/h"}}, DataScope::Roaming, "/h/.config/parlow-voice", ""},
        {{{"HOME", "/h"}}, DataScope::Local, "/h/.local/share/parlow-voice", ""},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}},
         DataScope::Local,
         "/h/.local/share/parlow-voice",
         ""},
        {{{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}},
         DataScope::Local,
         "/h/.local/share/parlow-voice",
         ""},
        {{{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}},
         DataScope::Local,
         "/h/.local/share/parlow-voice",
         ""},
        {{{"HOME", ""}}, DataScope::Local, ".local/share/parlow-voice", ""},
        {{}, DataScope::Local, "", "neither XDG_DATA_HOME nor HOME is set"},
        {{{"XDG_DATA_HOME", "/d"}},
         DataScope::Roaming,
         "",
         "neither XDG_CONFIG_HOME nor HOME is set"},
    };
    for (const auto& c : cases) {
        auto path = data_folder_path(c.scope, "parlow-voice", lookup_in(c.env));
        // The ASSERT in each branch ends the test before error() or the path is read from a result
        // in the wrong state.
        if (c.expected.empty()) {
            ASSERT_FALSE(path);
            EXPECT_EQ(path.error().format_line(), c.error);
        } else {
            ASSERT_TRUE(path) << path.error().format_line();
            EXPECT_EQ(path->string(), c.expected);
        }
    }
}

class DataDir : public ::testing::Test {
  protected:
    // Must stay the first member: the initializers of the three below read it, and members are
    // built in the order of declaration.
    TempDir dir;
    // HOME points at a folder that should not exist, so a fallback to it would show up as a wrong
    // path.
    Env env{{"XDG_DATA_HOME", dir.path().string()}, {"HOME", "/nonexistent"}};
    fs::path fresh = dir / "parlow-voice";
    fs::path legacy = dir / "walrus-dictate";
};

TEST_F(DataDir, LegacyFolderIsRenamedWithItsContents) {
    write_text(legacy / "history.tsv", "1\tone\n");
    auto path = data_dir(DataScope::Local, lookup_in(env));
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, fresh);
    EXPECT_EQ(test::read_text(fresh / "history.tsv"), "1\tone\n");
    EXPECT_FALSE(fs::exists(legacy));
}

// With both folders there the new one wins and nothing is merged, so the old file has to be found
// where it was.
TEST_F(DataDir, BothPresentLeavesTheLegacyFolderAlone) {
    write_text(legacy / "old", "old");
    write_text(fresh / "new", "new");
    EXPECT_EQ(data_dir(DataScope::Local, lookup_in(env)).value(), fresh);
    EXPECT_TRUE(fs::exists(legacy / "old"));
}

// When the rename fails the caller gets the legacy path, where the data still is. Nothing about
// the failure sticks: the same call after the folder is writable again does the rename.
TEST_F(DataDir, FailedRenameGivesTheLegacyPathAndIsRetried) {
    write_text(legacy / "log", "x");
    // A rename needs write access to the folder that holds both names.
    fs::path base = dir / "base";
    fs::create_directories(base);
    // Moved one level down so that base can be locked while the temporary folder around it stays
    // writable.
    fs::rename(legacy, base / "walrus-dictate");
    Env in_base{{"XDG_DATA_HOME", base.string()}};
    // Root ignores folder modes; an immutable folder stops it too.
    bool immutable = false;
    chmod(base.c_str(), 0500);
    // Write access in spite of mode 0500 means that the mode does not bind this user, so the
    // immutable flag is tried. For an ordinary user immutable stays false and the step that clears
    // the flag is passed over.
    if (access(base.c_str(), W_OK) == 0) {
        ProcessOptions chattr;
        chattr.argv = {"chattr", "+i", base.string()};
        auto done = run_process(chattr);
        immutable = done && done->success();
        if (!immutable) {
            chmod(base.c_str(), 0700);
            GTEST_SKIP() << "cannot make a folder unwritable here";
        }
    }
    EXPECT_EQ(data_dir(DataScope::Local, lookup_in(in_base)).value(), base / "walrus-dictate");
    // The flag has to go before the chmod below, because the mode of an immutable folder cannot be
    // changed.
    if (immutable) {
        ProcessOptions chattr;
        chattr.argv = {"chattr", "-i", base.string()};
        ASSERT_TRUE(run_process(chattr));
    }
    chmod(base.c_str(), 0700);
    EXPECT_EQ(data_dir(DataScope::Local, lookup_in(in_base)).value(), base / "parlow-voice");
}

TEST_F(DataDir, NoFoldersGivesTheNewPathWithoutCreatingIt) {
    EXPECT_EQ(data_dir(DataScope::Local, lookup_in(env)).value(), fresh);
    EXPECT_FALSE(fs::exists(fresh));
}

// The models folder exists on both sides, so it is merged entry by entry: a.onnx joins keep.onnx.
// A file on both sides takes the source's content. The source folder goes, its parent stays.
TEST(MergeMoveDir, MergesFoldersReplacesFilesAndRemovesTheSource) {
    TempDir dir;
    fs::path source = dir / "cache" / "parlow-voice";
    fs::path target = dir / "data";
    write_text(source / "config.toml", "from cache");
    write_text(source / "models" / "a.onnx", "a");
    write_text(source / "fresh" / "b", "b");
    write_text(target / "config.toml", "old");
    write_text(target / "models" / "keep.onnx", "keep");

    merge_move_dir(source, target);

    EXPECT_EQ(test::read_text(target / "config.toml"), "from cache");
    EXPECT_EQ(test::read_text(target / "models" / "a.onnx"), "a");
    EXPECT_EQ(test::read_text(target / "models" / "keep.onnx"), "keep");
    EXPECT_EQ(test::read_text(target / "fresh" / "b"), "b");
    EXPECT_FALSE(fs::exists(source));
    EXPECT_TRUE(fs::exists(dir / "cache"));
}

// One entry that cannot move does not stop the others: file arrives, clash stays behind, and the
// source folder is therefore kept.
TEST(MergeMoveDir, AFailedMoveLeavesTheSourceInPlace) {
    TempDir dir;
    fs::path source = dir / "source";
    fs::path target = dir / "target";
    write_text(source / "file", "moved");
    // A folder in the target cannot be replaced by a file of the same name.
    write_text(source / "clash", "file");
    fs::create_directories(target / "clash" / "inside");

    merge_move_dir(source, target);

    EXPECT_EQ(test::read_text(target / "file"), "moved");
    EXPECT_TRUE(fs::exists(source / "clash")) << "the source keeps what did not move";
    EXPECT_TRUE(fs::is_directory(target / "clash"));
}

// Merging a folder into itself must not end with the removal of the source, which would delete the
// data. With a missing source the target folder is still there afterwards, though nothing was
// written to it.
TEST(MergeMoveDir, SamePathOrMissingSourceDoesNothing) {
    TempDir dir;
    write_text(dir / "a" / "f", "x");
    merge_move_dir(dir / "a", dir / "a");
    EXPECT_TRUE(fs::exists(dir / "a" / "f"));
    merge_move_dir(dir / "missing", dir / "b");
    EXPECT_TRUE(fs::is_directory(dir / "b"));
}

// An empty primary value is a value: it hides the legacy one and comes back as an empty string.
// The legacy name counts when the primary is unset, which nullopt stands for here.
TEST(PrefixedEnv, PrimaryPrefixWinsOverTheLegacyOne) {
    struct Case {
        std::optional<std::string> primary, legacy, expected;
    };
    const Case cases[] = {
        {"/new", "/old", "/new"},
        {std::nullopt, "/old", "/old"},
        {"", "/old", ""},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Both names are set or cleared in each round, so no value from outside the test can
        // decide a case.
        test::ScopedEnv env;
        c.primary ? env.set("PARLOW_VOICE_MODEL_DIR", *c.primary)
                  : env.unset("PARLOW_VOICE_MODEL_DIR");
        c.legacy ? env.set("WALRUS_DICTATE_MODEL_DIR", *c.legacy)
                 : env.unset("WALRUS_DICTATE_MODEL_DIR");
        EXPECT_EQ(prefixed_env("MODEL_DIR"), c.expected);
    }
}

// Off means unset, empty, "0" or the lone byte FF, which is not valid UTF-8. The text is not read
// as a number or a word: "00", "false" and a single blank all switch it on.
TEST(FakeDelivery, SwitchValues) {
    struct Case {
        std::optional<std::string> value;
        bool expected;
    };
    const Case cases[] = {
        {std::nullopt, false}, {"", false},     {"0", false}, {"\xFF", false}, {"1", true},
        {"yes", true},         {"false", true}, {"00", true}, {" ", true},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env;
        env.unset("WALRUS_DICTATE_FAKE_DELIVERY");
        c.value ? env.set("PARLOW_VOICE_FAKE_DELIVERY", *c.value)
                : env.unset("PARLOW_VOICE_FAKE_DELIVERY");
        EXPECT_EQ(fake_delivery(), c.expected) << c.value.value_or("(unset)");
    }
    test::ScopedEnv legacy;
    legacy.unset("PARLOW_VOICE_FAKE_DELIVERY").set("WALRUS_DICTATE_FAKE_DELIVERY", "1");
    EXPECT_TRUE(fake_delivery());
}

}  // namespace
}  // namespace parlow
