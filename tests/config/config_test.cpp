/*
 * Checks how configuration text becomes a Config: the defaults, the accepted spellings, the
 * refusals with their exact messages, and the choice of file through the environment. Larger
 * inputs are fixture files under the tests folder, read through read_fixture, while short ones are
 * given inline to read_text. Both helpers record a failure and hand back a default Config, so a
 * test goes on to its own comparisons. Adding a key or a default rule means updating the counts,
 * the fixture and the expected values here.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "config/config_keys.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using test::IsolatedHome;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

// PARLOW_TESTS_DIR is a macro the build has to define, so the fixtures are found whatever the
// working directory is.
const fs::path kFixtures = fs::path(PARLOW_TESTS_DIR) / "config" / "fixtures";

// The error is formatted only when the check fails, which is the one case where there is an error
// to read.
Config read_fixture(std::string_view name) {
    fs::path path = kFixtures / "read" / name;
    auto config = read_config(path);
    EXPECT_TRUE(config.has_value()) << config.error().format_line();
    return config ? *config : Config{};
}

// Parses text directly, with no file involved, and prints the text itself on failure so that the
// inline case can be recognised.
Config read_text(std::string_view text) {
    auto config = config_visitor(text);
    EXPECT_TRUE(config.has_value()) << text << "\n" << config.error().format_line();
    return config ? *config : Config{};
}

// Each refused/<case>.toml fails with "parse " + its path over the message in
// refused/<case>.expected.
TEST(ConfigRefusals, EachFixtureFailsWithItsExpectedMessage) {
    std::vector<fs::path> fixtures;
    for (const auto& entry : fs::directory_iterator(kFixtures / "refused")) {
        if (entry.path().extension() == ".toml") {
            fixtures.push_back(entry.path());
        }
    }
    // The order of a directory iterator is unspecified; sorting makes failures appear in the same
    // order on each machine.
    std::sort(fixtures.begin(), fixtures.end());
    // Without this an empty folder would let the loop pass without testing anything.
    ASSERT_FALSE(fixtures.empty());
    for (const fs::path& fixture : fixtures) {
        // replace_extension changes the path it is called on, so it works on a temporary copy and
        // leaves the fixture path whole.
        std::string expected = test::read_text(fs::path(fixture).replace_extension(".expected"));
        // Drops just the one newline that ends the file, so that messages of several lines keep
        // their inner breaks.
        if (expected.ends_with('\n')) {
            expected.pop_back();
        }
        auto config = read_config(fixture);
        ASSERT_FALSE(config.has_value()) << fixture;
        // The chain runs from the outermost context to the cause and must hold exactly these two
        // entries.
        EXPECT_EQ(config.error().chain(),
                  (std::vector<std::string>{"parse " + fixture.string(), expected}))
            << fixture;
    }
}

TEST(ConfigRead, MissingFileOrFolderGivesTheDefaults) {
    TempDir dir;
    // Both a missing file and a missing folder count as no configuration, unlike the unreadable
    // paths in the next test.
    for (const fs::path& path : {dir / "config.toml", dir / "no" / "such" / "config.toml"}) {
        auto config = read_config(path);
        ASSERT_TRUE(config.has_value()) << config.error().format_line();
        EXPECT_EQ(*config, default_config());
    }
    EXPECT_EQ(read_fixture("empty.toml"), default_config());
    Config defaults = default_config();
    EXPECT_EQ(defaults.hotkey, "ctrl+space");
    EXPECT_EQ(defaults.stream_hotkey, "ctrl+shift+space");
    // These counts pin the size of the built-in lists, so a rule added to or removed from the
    // defaults must be matched here.
    EXPECT_EQ(defaults.fillers.size(), 6u);
    EXPECT_EQ(defaults.punctuation.size(), 13u);
    EXPECT_EQ(defaults.formatting_rules.size(), 11u);
    EXPECT_EQ(defaults.command_rules.size(), 2u);
    EXPECT_EQ(defaults.shape_rules.size(), 2u);
    EXPECT_TRUE(defaults.snippets.empty());
    EXPECT_TRUE(defaults.replacements.empty());
    EXPECT_EQ(defaults.ollama_url, "http://127.0.0.1:11434");
}

TEST(ConfigRead, UnreadableFilesFailUnderRead) {
    fs::path utf16 = kFixtures / "utf16.toml";
    auto config = read_config(utf16);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().format_line(),
              "read " + utf16.string() + ": stream did not contain valid UTF-8");

    TempDir dir;
    // A folder with the file's name exists, so it must not be taken for a missing file and quietly
    // give the defaults.
    fs::create_directory(dir / "config.toml");
    config = read_config(dir / "config.toml");
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().format_line(),
              "read " + (dir / "config.toml").string() + ": Is a directory");

    // A file where a folder of the path should be is not a missing file.
    write_text(dir / "plain", "");
    config = read_config(dir / "plain" / "config.toml");
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().format_line(),
              "read " + (dir / "plain" / "config.toml").string() + ": Not a directory");
}

TEST(ConfigRead, UnknownKeysAndSectionsAreSkipped) {
    EXPECT_EQ(read_fixture("unknown_keys.toml"), default_config());
}

TEST(ConfigRead, EmptyListsReplaceTheDefaults) {
    // Only the five lists with built-in entries are cleared. An empty list in the file must win
    // over the defaults and not be treated as unset.
    Config expected = default_config();
    expected.fillers.clear();
    expected.punctuation.clear();
    expected.formatting_rules.clear();
    expected.command_rules.clear();
    expected.shape_rules.clear();
    EXPECT_EQ(read_fixture("empty_lists.toml"), expected);
}

TEST(ConfigRead, EveryKeyReachesItsField) {
    Config expected;
    expected.device = "USB Microphone";
    expected.paste = PasteMode::Ydotool;
    expected.clipboard = ClipboardMode::Replace;
    expected.chunk_seconds = 12.5f;
    expected.threads = 0;
    expected.idle_unload_minutes = 0;
    expected.trailing_space = false;
    expected.max_seconds = 60.0f;
    expected.tones = false;
    expected.hotkey = "";
    expected.stream_hotkey = "alt+f9";
    expected.stream_seconds = 2.25f;
    expected.stream_online = true;
    expected.stream_segment_seconds = -1.0f;
    expected.history = true;
    // The largest unsigned 32-bit value, to catch a narrower or signed conversion on the way.
    expected.history_days = 4294967295u;
    expected.cleanup = false;
    expected.formatting = false;
    expected.punctuation_commands = true;
    expected.commands = false;
    expected.fillers = {"like", "you know"};
    expected.punctuation = {{"comma", ","}, {"semi", ";"}};
    expected.formatting_rules = {{"dot org", ".org"}};
    expected.command_rules = {{"stop it", "quit"}};
    expected.shape_rules = {{"as bullets", "bullets"}};
    expected.snippets = {{"my address", "1 Main St\nSpringfield"}};
    expected.replacements = {{"teh", "the"}, {"recieve", "receive"}};
    expected.ollama_url = "http://127.0.0.1:9999";
    expected.ollama_model = "llama3";
    // This is 2^63 - 1, the top of the signed 64-bit range that TOML integers are expected to
    // cover.
    expected.ollama_timeout_seconds = 9223372036854775807u;
    EXPECT_EQ(read_fixture("every_key.toml"), expected);
    // A key added to the table must be added here too: each key is named in
    // the fixture and expected away from its default.
    std::string fixture = test::read_text(kFixtures / "read" / "every_key.toml");
    const Config defaults;
    for (const ConfigKey& key : config_keys()) {
        // The leading newline and the trailing space stop one key from passing for another:
        // "commands " also occurs inside "punctuation_commands ".
        bool named = fixture.find("\n" + std::string(key.name) + " ") != std::string::npos ||
                     fixture.find("[[" + std::string(key.name) + "]]") != std::string::npos;
        EXPECT_TRUE(named) << key.name << " is not in every_key.toml";
        // Each key's field is a variant of pointers to Config members of different types, and the
        // generic lambda compares whichever member the key names. A key left at its default would
        // prove nothing, since it would compare equal even if it were never read.
        bool moved = std::visit(
            [&](auto member) { return !(expected.*member == defaults.*member); }, key.field);
        EXPECT_TRUE(moved) << key.name << " keeps its default in this test";
    }
    // Rows as double-bracket sections read like the same rows inline.
    EXPECT_EQ(read_fixture("replacements_inline.toml").replacements, expected.replacements);
}

TEST(ConfigRead, AcceptedFormsOfEnumerationsAndNumbers) {
    // Besides a plain string, a mode may be written as a table whose single key is the mode's
    // name, with an empty table or list as its value. Section headers and dotted keys produce the
    // same shape.
    EXPECT_EQ(read_text("paste = { none = {} }").paste, PasteMode::None);
    EXPECT_EQ(read_text("paste = { wtype = [] }").paste, PasteMode::Wtype);
    EXPECT_EQ(read_text("[paste.ydotool]\n").paste, PasteMode::Ydotool);
    EXPECT_EQ(read_text("paste.none = {}\n").paste, PasteMode::None);
    EXPECT_EQ(read_text("[clipboard]\nreplace = {}\n").clipboard, ClipboardMode::Replace);
    EXPECT_EQ(read_text("clipboard = \"keep\"\npaste = \"auto\"").clipboard, ClipboardMode::Keep);

    EXPECT_EQ(read_text("max_seconds = 300").max_seconds, 300.0f);
    EXPECT_EQ(read_text("stream_seconds = 0.1").stream_seconds, 0.1f);
    // 1e300 is a valid double but lies beyond the float range, so it arrives as infinity. NaN
    // needs isnan, because it does not compare equal even to itself.
    Config odd = read_text("chunk_seconds = nan\nmax_seconds = -inf\nstream_seconds = 1e300");
    EXPECT_TRUE(std::isnan(odd.chunk_seconds));
    EXPECT_EQ(odd.max_seconds, -INFINITY);
    EXPECT_EQ(odd.stream_seconds, INFINITY);

    // Values the using code treats specially are returned as written.
    Config as_written = read_text("threads = -3\nmax_seconds = -1\nhotkey = \"\"");
    EXPECT_EQ(as_written.threads, -3);
    EXPECT_EQ(as_written.max_seconds, -1.0f);
    EXPECT_EQ(as_written.hotkey, "");
    EXPECT_FALSE(read_text("tones = true").device.has_value());
    // A byte-order mark is not part of the first key.
    EXPECT_FALSE(read_text("\xEF\xBB\xBFtones = false").tones);
}

TEST(ConfigInUse, DurationsThatAreNotFiniteActAsTheirDefaults) {
    struct Case {
        float written;
        float chunk, max, stream;
    };
    // Only NaN and the two infinities fall back to 20, 300 and 3 seconds. Zero and negative values
    // are finite and pass through unchanged.
    const Case cases[] = {
        {NAN, 20.0f, 300.0f, 3.0f},       {INFINITY, 20.0f, 300.0f, 3.0f},
        {-INFINITY, 20.0f, 300.0f, 3.0f}, {0.0f, 0.0f, 0.0f, 0.0f},
        {-1.0f, -1.0f, -1.0f, -1.0f},     {7.5f, 7.5f, 7.5f, 7.5f},
    };
    for (const auto& c : cases) {
        Config config;
        config.chunk_seconds = config.max_seconds = config.stream_seconds = c.written;
        EXPECT_EQ(chunk_seconds_in_use(config), c.chunk) << c.written;
        EXPECT_EQ(max_seconds_in_use(config), c.max) << c.written;
        EXPECT_EQ(stream_seconds_in_use(config), c.stream) << c.written;
    }
}

TEST(ConfigLoad, TheConfigVariableNamesTheFileTaken) {
    IsolatedHome home;
    // This file is broken on purpose: the parse error names its path, which proves that it is the
    // one taken when neither variable is set.
    write_text(home.config_dir() / "config.toml", "tones = 1\n");
    ScopedEnv env;
    // The environment running the tests may have either variable set, which would hide the default
    // location.
    env.unset("PARLOW_VOICE_CONFIG").unset("WALRUS_DICTATE_CONFIG");

    auto config = load_config();
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().outermost(), "parse " + (home.config_dir() / "config.toml").string());

    TempDir dir;
    env.set("WALRUS_DICTATE_CONFIG", (dir / "legacy.toml").string());
    write_text(dir / "legacy.toml", "history = true\n");
    config = load_config();
    ASSERT_TRUE(config.has_value()) << config.error().format_line();
    EXPECT_TRUE(config->history);

    // Naming a file that does not exist gives the defaults; the data folder's
    // file is not read.
    env.set("PARLOW_VOICE_CONFIG", (dir / "absent.toml").string());
    // Both variables are set by now, so getting the defaults instead of history = true shows that
    // PARLOW_VOICE_CONFIG takes precedence.
    config = load_config();
    ASSERT_TRUE(config.has_value()) << config.error().format_line();
    EXPECT_EQ(*config, default_config());
}

TEST(ConfigNames, EnumerationNamesReadBackAsTheirValues) {
    // Writing each name into a setting and parsing it back keeps the printed and the accepted
    // names in step. A new mode has to be added to these lists by hand.
    for (PasteMode mode :
         {PasteMode::Auto, PasteMode::Wtype, PasteMode::Ydotool, PasteMode::None}) {
        std::string name(paste_mode_name(mode));
        EXPECT_EQ(read_text("paste = \"" + name + "\"").paste, mode) << name;
    }
    for (ClipboardMode mode : {ClipboardMode::Keep, ClipboardMode::Replace}) {
        std::string name(clipboard_mode_name(mode));
        EXPECT_EQ(read_text("clipboard = \"" + name + "\"").clipboard, mode) << name;
    }
}

}  // namespace
}  // namespace parlow
