/*
 * Tests that saving settings rewrites config.toml without losing what else it holds, and that a
 * refused or failed save leaves the old file as it was. A corpus of folders gives a file, the
 * edits to make and the exact file expected; the other tests write a file in a temporary folder,
 * save and read it back. The helpers walk config_keys and reach each setting through its key's
 * pointer to member. save_config writes the configuration it is given, while save_changes also
 * takes the one the window started from and merges with the file on disk.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <variant>

#include "config/config.hpp"
#include "config/config_keys.hpp"
#include "config/toml_read.hpp"
#include "core/process.hpp"
#include "settings/core/config_rewrite.hpp"
#include "support/support.hpp"

namespace parlow::settings {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

const fs::path kCorpus = fs::path(PARLOW_TESTS_DIR) / "settings" / "core" / "rewrite";

// Gives null for an unknown name, so callers have to check. The pointer leads into what
// config_keys returns, which therefore has to outlive this call.
const ConfigKey* setting_named(std::string_view name) {
    for (const ConfigKey& key : config_keys()) {
        if (key.name == name) {
            return &key;
        }
    }
    return nullptr;
}

void copy_setting(const ConfigKey& key, Config& to, const Config& from) {
    // key.field is a variant of member pointers, one for each type of setting. Visiting it settles
    // the type, and one pointer then reads from one Config and writes to the other.
    std::visit([&](auto member) { to.*member = from.*member; }, key.field);
}

// Gives the key's setting another value of its type.
void change_setting(const ConfigKey& key, Config& config) {
    std::visit(
        [&](auto member) {
            // Each branch has to end with a value other than the one it found, as the merge test
            // at the end relies on every setting having changed.
            auto& value = config.*member;
            using T = std::remove_reference_t<decltype(value)>;
            if constexpr (std::is_same_v<T, bool>) {
                value = !value;
            } else if constexpr (std::is_enum_v<T>) {
                // Value 0 becomes 1 and any other becomes 0, so this fits enums that have both.
                value = static_cast<T>(static_cast<int>(value) == 0 ? 1 : 0);
            } else if constexpr (std::is_arithmetic_v<T>) {
                // A setting of 30 becomes 9, and one that is 9 already becomes 8.
                value = value == T(9) ? T(8) : T(9);
            } else if constexpr (std::is_same_v<T, std::string>) {
                value += "x";
            } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
                value = value ? std::nullopt : std::optional<std::string>("USB");
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                value.push_back("er");
            } else {
                // The types left over are lists whose entries are built from two texts.
                value.push_back({"sig", "Ann"});
            }
        },
        key.field);
}

// An edits file is TOML: each setting it names takes the value it gives, and
// `unset` lists settings that go back to their defaults (a device to none).
Config apply_edits(Config config, std::string_view edits) {
    auto values = config_visitor(edits);
    EXPECT_TRUE(values) << values.error().format_line();
    // The edits are parsed twice. The typed values cannot tell a setting that was left out from
    // one written with its default, so the plain table supplies the names that were given.
    toml::parse_result named = toml::parse(edits);
    EXPECT_TRUE(named) << named.error().description();
    if (!values || !named) {
        return config;
    }
    const Config defaults;
    for (auto&& [key, node] : named.table()) {
        if (key.str() == "unset") {
            for (const toml::node& name : *node.as_array()) {
                if (const ConfigKey* setting = setting_named(name.value_or(std::string_view()))) {
                    copy_setting(*setting, config, defaults);
                }
            }
            continue;
        }
        const ConfigKey* setting = setting_named(key.str());
        EXPECT_NE(setting, nullptr) << "no setting named " << key.str();
        if (setting != nullptr) {
            copy_setting(*setting, config, *values);
        }
    }
    return config;
}

// The document less the settings that the window writes.
toml::table foreign_keys(std::string_view text) {
    toml::parse_result parsed = toml::parse(text);
    EXPECT_TRUE(parsed) << parsed.error().description();
    if (!parsed) {
        return {};
    }
    toml::table table = std::move(parsed).table();
    // What is left has to be the same before and after a save. Parsed values are compared, so a
    // moved line or a lost comment does not show here; the exact text is checked against
    // after.toml.
    for (const ConfigKey& key : config_keys()) {
        table.erase(key.name);
    }
    return table;
}

struct Saved {
    std::string text;
    Config config;
};

// Each rewrite/<case>/ holds before.toml (none: no file yet), edits (none: a
// save without changes) and after.toml, the exact file after the save. With
// PARLOW_REGENERATE_GOLDEN=1 each after.toml is written from the save instead
// (scripts/regenerate-golden), so a deliberate change is reviewed as a diff.
TEST(RewriteCorpus, EachCaseGivesItsExpectedFile) {
    const char* regenerate = std::getenv("PARLOW_REGENERATE_GOLDEN");
    // Only the value 1 turns on writing. Any other, 0 included, compares as usual.
    bool regenerating = regenerate != nullptr && std::string_view(regenerate) == "1";
    std::vector<fs::path> cases;
    for (const auto& entry : fs::directory_iterator(kCorpus)) {
        cases.push_back(entry.path());
    }
    // A directory is listed in no fixed order; sorting gives the same order of cases on each run.
    std::sort(cases.begin(), cases.end());
    // An empty corpus would let the loop below pass without checking anything.
    ASSERT_GE(cases.size(), 20u);
    for (const fs::path& dir : cases) {
        SCOPED_TRACE(dir.filename().string());
        TempDir tmp;
        fs::path path = tmp / "config.toml";
        std::string before;
        if (fs::exists(dir / "before.toml")) {
            before = read_text(dir / "before.toml");
            write_text(path, before);
        }
        // A case may have no before.toml, so a path without a file has to read as a configuration
        // too.
        auto read = read_config(path);
        ASSERT_TRUE(read) << read.error().format_line();
        std::string edits = fs::exists(dir / "edits") ? read_text(dir / "edits") : "";
        Config edited = apply_edits(*read, edits);

        auto saved = save_config(path, edited);
        ASSERT_TRUE(saved) << saved.error().format_line();
        std::string after = read_text(path);
        // Written before the comparison, which then reads the new file back. The checks after it
        // still apply, so a regenerated result also has to read back with the same settings.
        if (regenerating) {
            write_text(dir / "after.toml", after);
        }
        EXPECT_EQ(after, read_text(dir / "after.toml"));

        auto reread = read_config(path);
        ASSERT_TRUE(reread) << reread.error().format_line();
        EXPECT_TRUE(same_settings(*reread, edited));
        if (!before.empty()) {
            EXPECT_EQ(foreign_keys(after), foreign_keys(before));
        }

        // Saving what was saved changes nothing.
        ASSERT_TRUE(save_config(path, edited));
        EXPECT_EQ(read_text(path), after);
    }
}

// The inode tells a file that was left alone from one replaced by an identical copy, since a
// rename over the path brings in another inode.
struct FileState {
    std::string bytes;
    ino_t inode = 0;
    mode_t mode = 0;
};

FileState state_of(const fs::path& path) {
    struct stat info {};
    // lstat describes the path itself, so a link would give its own inode and mode and not those
    // of its target.
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    // The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID
    // and sticky.
    return {read_text(path), info.st_ino, info.st_mode & 07777};
}

void expect_untouched(const fs::path& path, const FileState& before) {
    FileState now = state_of(path);
    EXPECT_EQ(now.bytes, before.bytes);
    EXPECT_EQ(now.inode, before.inode);
    EXPECT_EQ(now.mode, before.mode);
    // The folder may hold this one file and nothing else, which catches a temporary copy left by a
    // failed save. A test that calls this must not have put other files beside it.
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        EXPECT_EQ(entry.path(), path) << "left behind: " << entry.path();
    }
}

std::string not_parsed(std::string_view reader_message) {
    return "config.toml was not overwritten because it does not parse (" +
           std::string(reader_message) + "); fix it in an editor";
}

TEST(SaveConfig, RefusesAFileThatDoesNotReadAsAConfiguration) {
    // In order: no value, a wrong type, a repeated key, an entry short of a field, and a list
    // written both as an array and as tables. The second and the fourth are valid TOML that does
    // not fit the configuration; the others are not TOML at all.
    const std::string_view texts[] = {
        "hotkey = \n",
        "tones = \"yes\"\n",
        "# fine so far\nthreads = 1\nthreads = 2\n",
        "[[snippets]]\ntrigger = \"only one field\"\n",
        "replacements = []\n[[replacements]]\nfrom = \"a\"\nto = \"b\"\n",
    };
    for (std::string_view text : texts) {
        SCOPED_TRACE(text);
        TempDir tmp;
        fs::path path = tmp / "config.toml";
        write_text(path, text);
        FileState before = state_of(path);
        auto saved = save_config(path, Config{});
        ASSERT_FALSE(saved);
        // The expected text is built from the reader's own error for the same bytes, so a save has
        // to give the same complaint as reading does.
        EXPECT_EQ(saved.error().outermost(),
                  not_parsed(config_visitor(text).error().format_line()));
        expect_untouched(path, before);
    }
}

TEST(SaveConfig, TheReadersComplaintNamesAMissingValue) {
    TempDir tmp;
    write_text(tmp / "config.toml", "hotkey = \n");
    auto saved = save_config(tmp / "config.toml", Config{});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().outermost().starts_with(
        "config.toml was not overwritten because it does not parse (TOML parse error at line 1"))
        << saved.error().outermost();
}

TEST(SaveConfig, RefusesTextThatIsNotUtf8OrNotAFile) {
    TempDir tmp;
    fs::path path = tmp / "config.toml";
    // In UTF-8 the byte 0xe9 opens a sequence of three, and the quote after it cannot continue
    // one.
    write_text(path, "hotkey = \"caf\xe9\"\n");
    FileState before = state_of(path);
    auto saved = save_config(path, Config{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().outermost(), not_parsed("stream did not contain valid UTF-8"));
    expect_untouched(path, before);

    // Created only after expect_untouched has run, which would report it as left behind.
    fs::create_directory(tmp / "folder.toml");
    auto folder = save_config(tmp / "folder.toml", Config{});
    ASSERT_FALSE(folder);
    // The message says config.toml although this path ends in folder.toml, so the name in it is
    // fixed and not taken from the path.
    EXPECT_EQ(folder.error().outermost(),
              "config.toml was not overwritten because it is not a regular file");
}

TEST(SaveConfig, ATimeoutPastTheSigned64BitRangeIsRefused) {
    TempDir tmp;
    fs::path path = tmp / "config.toml";
    write_text(path, "tones = true\n");
    FileState before = state_of(path);
    Config config;
    // One more than the largest signed 64-bit number. The setting can hold it, but a TOML integer
    // is signed. The largest one itself, tried below, is saved and read back.
    config.ollama_timeout_seconds = 9223372036854775808ull;
    auto saved = save_config(path, config);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().outermost(), "out-of-range value for u64 type");
    expect_untouched(path, before);

    config.ollama_timeout_seconds = 9223372036854775807ull;
    ASSERT_TRUE(save_config(path, config));
    EXPECT_EQ(read_config(path)->ollama_timeout_seconds, 9223372036854775807ull);
}

TEST(SaveConfig, KeepsTheModeOfTheFileAndMakesANewOnePrivate) {
    TempDir tmp;
    fs::path path = tmp / "config.toml";
    ASSERT_TRUE(save_config(path, Config{}));
    EXPECT_EQ(state_of(path).mode, 0600u);

    // A mode other than the 0600 of a new file, so a save that put a fresh file in place without
    // carrying the mode over would be noticed.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    Config config;
    config.tones = false;
    ASSERT_TRUE(save_config(path, config));
    EXPECT_EQ(state_of(path).mode, 0640u);
    EXPECT_FALSE(read_config(path)->tones);
}

TEST(SaveConfig, ALinkStaysALinkToItsRewrittenTarget) {
    TempDir tmp;
    fs::path target = tmp / "dotfiles" / "parlow.toml";
    write_text(target, "# kept elsewhere\ntones = true\n");
    // The save has to follow this link. A rename onto config.toml itself would put a plain file in
    // the link's place and leave the target as it was.
    fs::create_symlink(target, tmp / "config.toml");
    Config config;
    config.tones = false;
    ASSERT_TRUE(save_config(tmp / "config.toml", config));
    EXPECT_TRUE(fs::is_symlink(tmp / "config.toml"));
    EXPECT_TRUE(read_text(target).starts_with("# kept elsewhere\ntones = false\n"));
}

// Another program edited the file after the window read it: what it added
// stays, and the settings the window writes take the window's values.
TEST(SaveConfig, AFileChangedSinceTheWindowReadItKeepsTheOtherChanges) {
    TempDir tmp;
    fs::path path = tmp / "config.toml";
    write_text(path, "hotkey = \"ctrl+space\"\n");
    Config config = *read_config(path);
    config.tones = false;

    write_text(path, "# added in an editor\nhotkey = \"alt+f1\"\nnew_key = 1\n");
    // The hotkey goes back to ctrl+space although the window changed only tones: save_config
    // writes the settings it is given, changed or not. Keeping the editor's alt+f1 takes
    // save_changes, tested further down.
    ASSERT_TRUE(save_config(path, config));
    std::string after = read_text(path);
    EXPECT_TRUE(after.starts_with("# added in an editor\nhotkey = \"ctrl+space\"\nnew_key = 1\n"))
        << after;
    EXPECT_TRUE(same_settings(*read_config(path), config));

    // An array that is never closed does not parse, so the save has to refuse and not start the
    // file afresh from the settings at hand.
    write_text(path, "hotkey = [\n");
    FileState broken = state_of(path);
    EXPECT_FALSE(save_config(path, config));
    expect_untouched(path, broken);
}

// Root may write anywhere, so an immutable file stands for a read-only one there.
class ReadOnly {
  public:
    // Locks the path for as long as the object lives. Locking can fail, for example where chattr
    // is not installed, so ok has to be asked before a test relies on it.
    explicit ReadOnly(fs::path path) : path_(std::move(path)) {
        if (geteuid() != 0) {
            // A folder keeps its execute bits so that the file inside can still be opened;
            // creating, renaming and removing entries is what 0555 refuses.
            mode_ = fs::is_directory(path_) ? 0555 : 0444;
            ok_ = chmod(path_.c_str(), mode_) == 0;
        } else {
            ok_ = chattr("+i");
        }
    }
    // The lock has to come off before the temporary folder is deleted. Locals are destroyed in
    // reverse order, so declare this object after the TempDir.
    ~ReadOnly() {
        if (geteuid() != 0) {
            chmod(path_.c_str(), 0700);
        } else if (ok_) {
            chattr("-i");
        }
    }
    bool ok() const { return ok_; }

  private:
    bool chattr(const char* flag) {
        ProcessOptions options;
        options.argv = {"chattr", flag, path_.string()};
        auto run = run_process(options);
        return run && run->success();
    }
    fs::path path_;
    mode_t mode_ = 0;
    bool ok_ = false;
};

TEST(SaveConfig, AReadOnlyFileOrFolderIsLeftAsItWas) {
    // A rename needs write permission on the folder and not on the file, so a save that merely
    // renamed a new copy into place would replace a 0444 file. The first round checks that this is
    // refused, the second that a locked folder is.
    for (bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        TempDir tmp;
        fs::path path = tmp / "config.toml";
        write_text(path, "tones = true\n");
        FileState before = state_of(path);
        ReadOnly locked(folder ? tmp.path() : path);
        if (!locked.ok()) {
            GTEST_SKIP() << "cannot make a file read-only here (no chattr or no right to it)";
        }
        Config config;
        config.tones = false;
        auto saved = save_config(path, config);
        ASSERT_FALSE(saved);
        // Root is stopped by the immutable flag and other users by the mode, and the system words
        // the two errors differently.
        EXPECT_EQ(saved.error().outermost(),
                  "could not save " + path.string() + ": " +
                      (geteuid() == 0 ? "Operation not permitted" : "Permission denied"));
        // expect_untouched would not do here: it compares the mode too, which the lock may have
        // changed and still holds.
        EXPECT_EQ(read_text(path), before.bytes);
        EXPECT_EQ(state_of(path).inode, before.inode);
    }
}

// A write that runs out of room: the size limit makes the kernel refuse the
// bytes past it as a full disk would.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // By default a write past the limit kills the process with SIGXFSZ. With the signal
        // ignored, the write fails with "File too large" instead.
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft
        // one again without special rights. The limit holds for the whole process, so the object
        // should live no longer than the write it is for.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back first, so no write can meet the low limit once the old signal
        // handling is in force again.
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit saved_{};
    sighandler_t old_handler_;
};

TEST(SaveConfig, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
    TempDir tmp;
    fs::path path = tmp / "config.toml";
    write_text(path, "# mine\ntones = true\n");
    FileState before = state_of(path);
    Result<void> saved;
    {
        // The old file has 20 bytes and the new one would need more than 64, so the write breaks
        // off partway. The block ends before the checks, which then run without the limit.
        FileSizeLimit limit(64);
        saved = save_config(path, Config{});
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().outermost(), "could not save " + path.string() + ": File too large");
    expect_untouched(path, before);
}

// A float written by hand in its shortest 32-bit form comes back as written.
TEST(SaveConfig, AFloatKeepsItsShortestThirtyTwoBitForm) {
    // As a 32-bit float 0.3 is about 0.300000012, and printed as a 64-bit number it would come
    // back with those extra digits. The list also has whole numbers that must keep their ".0",
    // forms with an exponent, and 3.4028235e+38, the largest 32-bit value.
    const char* kForms[] = {"0.3",   "0.1",    "2.7",   "0.35",  "1.5",   "20.0",
                            "300.0", "12.125", "0.001", "1e-07", "1e+20", "3.4028235e+38"};
    for (const char* form : kForms) {
        SCOPED_TRACE(form);
        TempDir tmp;
        fs::path path = tmp / "config.toml";
        std::string line = std::string("max_seconds = ") + form + "\n";
        write_text(path, line);
        auto read = read_config(path);
        ASSERT_TRUE(read) << read.error().format_line();
        ASSERT_TRUE(save_config(path, *read));
        // Only the start is compared, as the save may add other settings after this line.
        EXPECT_TRUE(read_text(path).starts_with(line)) << read_text(path);
    }
}

// The window read `base`, the user changed `mine` in it, and meanwhile an
// editor left the file as `disk`: each setting comes from whichever side
// changed it, the window winning where both did.
TEST(SaveChanges, TheWindowsOwnChangesGoOverTheFileAsItIsNow) {
    struct Case {
        std::string_view name;
        std::string_view on_disk;  // the file when Save is pressed
        void (*edit)(Config&);     // what the window changed
        std::string_view expect;   // lines the saved file holds
    };
    // Each row starts from tones = true and history_days = 7, written below. In the last one the
    // file no longer has history_days when Save is pressed. That counts as a change back to the
    // default, so 30 is saved and not the 7 the window had read.
    const Case kCases[] = {
        {"changed on disk only", "history_days = 14\n", [](Config&) {}, "history_days = 14\n"},
        {"changed in the window only", "", [](Config& c) { c.tones = false; }, "tones = false\n"},
        {"changed in both", "tones = true\nhotkey = \"alt+f1\"\n",
         [](Config& c) { c.hotkey = "ctrl+f2"; }, "hotkey = \"ctrl+f2\"\n"},
        {"added on disk", "hotkey = \"alt+f1\"\n[[snippets]]\ntrigger = \"sig\"\ntext = \"Ann\"\n",
         [](Config& c) { c.tones = false; }, "[[snippets]]\ntrigger = \"sig\"\ntext = \"Ann\"\n"},
        {"removed on disk", "tones = true\n", [](Config& c) { c.threads = 2; },
         "history_days = 30\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        fs::path path = tmp / "config.toml";
        write_text(path, "tones = true\nhistory_days = 7\n");
        // Read before the file is overwritten with on_disk, so that base holds what the window saw
        // and disk, read afterwards, what the editor left.
        Config base = *read_config(path);
        Config mine = base;
        c.edit(mine);
        write_text(path, c.on_disk);
        Config disk = *read_config(path);

        auto saved = save_changes(path, base, mine);
        ASSERT_TRUE(saved) << saved.error().format_line();
        std::string after = read_text(path);
        EXPECT_NE(after.find(c.expect), std::string::npos) << after;
        EXPECT_TRUE(same_settings(saved->disk, disk));
        EXPECT_TRUE(same_settings(saved->written, *read_config(path)));
        // Making the window's edit on top of the disk's configuration gives the merged result,
        // since the window wins where both changed a setting.
        Config expected = disk;
        c.edit(expected);
        EXPECT_TRUE(same_settings(saved->written, expected));
    }
}

// Every setting, not only those above, keeps a hand edit the window did not touch.
TEST(SaveChanges, EverySettingTakesTheFilesValueWhereTheWindowLeftIt) {
    const Config base;
    Config disk = base;
    // After this loop disk differs from base in each setting, so the next loop can take any one of
    // them as a change.
    for (const ConfigKey& key : config_keys()) {
        change_setting(key, disk);
    }
    for (const ConfigKey& key : config_keys()) {
        SCOPED_TRACE(key.name);
        // Differs from base in this one setting.
        Config probe = base;
        copy_setting(key, probe, disk);
        // If the probe equalled base, the two checks below would pass even for a merge that did
        // nothing.
        EXPECT_FALSE(same_settings(probe, base)) << "the probe does not change " << key.name;
        // The change is on the file's side in the first call and on the window's side in the
        // second; it has to survive both.
        EXPECT_TRUE(same_settings(merge_changes(base, base, probe), probe));
        EXPECT_TRUE(same_settings(merge_changes(base, probe, base), probe));
    }
    // The same with all settings changed at once, where the window changed none of them.
    EXPECT_TRUE(same_settings(merge_changes(base, base, disk), disk));
}

// A save killed between writing its temporary copy and renaming it left the
// copy behind; the next save removes it and nothing else.
TEST(SaveChanges, CopiesThatAKilledSaveLeftAreRemoved) {
    TempDir tmp;
    fs::path path = tmp / "config.toml";
    write_text(path, "tones = true\n");
    // The first two names end in a dot and six letters or digits, like a temporary copy, and the
    // second holds half a line, as a save cut off in mid-write would leave it.
    // ".config.toml.notes" has five characters after its last dot and "config.toml.bak" has no
    // leading dot, so both have to stay.
    write_text(tmp / ".config.toml.Ab12Cd", "tones = true\n");
    write_text(tmp / ".config.toml.x9Z0q1", "tones = tr");
    write_text(tmp / ".config.toml.notes", "mine");
    write_text(tmp / "config.toml.bak", "mine");
    Config base = *read_config(path);
    // The window changed nothing here, so even a save without changes has to clear the old copies
    // away.
    ASSERT_TRUE(save_changes(path, base, base));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{".config.toml.notes", "config.toml", "config.toml.bak"}));
}

}  // namespace
}  // namespace parlow::settings
