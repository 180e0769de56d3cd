/*
 * Drives the settings window's update function with messages and checks the State it leaves, the
 * Task it returns and the files on disk. A test writes the files that start-up should find, calls
 * boot to build a State from them, then passes messages through send, which gives update the same
 * State and Services every time. The clipboard and the download page are doubles that record into
 * Outside. Background jobs do nothing here, so a test plays their answer by sending the arrival
 * message itself. Environment changes meant for start-up must come before boot, because the State
 * is built there.
 */
#include "settings/core/update.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>
#include <functional>
#include <thread>

#include "config/toml_read.hpp"
#include "core/fd.hpp"
#include "support/pulse_server.hpp"
#include "support/support.hpp"
#include "transcript/chord.hpp"

namespace parlow::settings {
namespace {

using test::read_text;
using test::write_text;

// The window's outside world as doubles that record what update asked of them.
struct Outside {
    // Holds only the texts the clipboard accepted; a refused one is not recorded.
    std::vector<std::string> copied;
    // Read on each call, so a test can let one copy succeed and make the next one fail.
    bool clipboard_refuses = false;
    int pages_opened = 0;
    // When set, opening the page returns this text as the error, yet the attempt still counts in
    // pages_opened.
    std::optional<std::string> open_fails;

    // The page and clipboard lambdas capture this object by pointer, so it must outlive the
    // returned Services and stay at the same address.
    Services services() {
        Services s;
        // Neither job answers its sender. Tests send SuggestionsArrived or UpdateChecked by hand,
        // which keeps the order of events fixed.
        s.suggest_job = [](Config, OneShotSender<SuggestionOutcome>) {};
        s.release_check_job = [](OneShotSender<ReleaseOutcome>) {};
        s.update_status_text = [](const std::optional<std::string>& newer) {
            return newer ? *newer + " is available" : std::string("up to date");
        };
        s.open_download_page = [this]() -> Result<void> {
            ++pages_opened;
            if (open_fails) {
                return fail(*open_fails);
            }
            return {};
        };
        s.set_clipboard_text = [this](std::string_view text) -> Result<void> {
            if (clipboard_refuses) {
                // The context becomes the outermost layer of the error. The copy test relies on
                // this: its notice ends in "set clipboard text" and leaves out the inner reason.
                return fail(Error("the clipboard is held").context("set clipboard text"));
            }
            copied.emplace_back(text);
            return {};
        };
        return s;
    }
};

// A window booted by build_initial_state on a folder of the test's own.
class Window : public ::testing::Test {
  protected:
    // Members are initialised before this body runs, so home already has a root to point the model
    // folder at. Clearing the start pane and PULSE_SERVER keeps the developer's own session from
    // choosing the first tab or filling the microphone list.
    Window() {
        env.set("PARLOW_VOICE_MODEL_DIR", (home.root() / "models").string());
        env.unset("PARLOW_VOICE_START_PANE").unset("WALRUS_DICTATE_START_PANE");
        env.unset("PULSE_SERVER");
    }

    fs::path config_file() const { return home.config_dir() / "config.toml"; }
    fs::path history_file() const { return home.data_dir() / "history.tsv"; }

    // Without a text the file is left as it is, so a second boot acts like reopening the window on
    // the same disk contents. The whole State is replaced, including edits that were not saved.
    void boot(std::optional<std::string_view> config_text = std::nullopt) {
        if (config_text) {
            write_text(config_file(), *config_text);
        }
        state = build_initial_state();
    }

    // update changes state in place, so references into state.config taken before a send show its
    // effect afterwards. The returned Task matters only to the tests that inspect it.
    Task send(Message message) { return update(state, std::move(message), services); }

    test::IsolatedHome home;
    test::ScopedEnv env;
    // Must be declared before services, whose initialiser calls outside.services() and keeps
    // pointers to this member.
    Outside outside;
    Services services = outside.services();
    State state;
};

TEST_F(Window, StartsOnTheDefaultsWithoutAFile) {
    boot();
    EXPECT_EQ(state.config, default_config());
    EXPECT_EQ(state.notice, std::nullopt);
    // A missing file is not an unread one: saving stays allowed and creates the file, whereas a
    // file that fails to parse sets this flag.
    EXPECT_FALSE(state.config_unread);
    EXPECT_EQ(state.hotkey_text, "ctrl+space");
    EXPECT_EQ(state.stream_hotkey_text, "ctrl+shift+space");
    EXPECT_EQ(state.hotkey_error, std::nullopt);
    EXPECT_EQ(state.stream_hotkey_error, std::nullopt);
    EXPECT_EQ(state.devices, std::vector<std::string>{"System default"});
    // Nothing has created the models folder, which counts as an incomplete model rather than as an
    // error.
    EXPECT_EQ(state.model_status, "incomplete at " + (home.root() / "models").string());
    EXPECT_EQ(state.download_progress, std::nullopt);
    EXPECT_EQ(state.try_phrase, "um, mail tobin at sign example dot com");
    EXPECT_EQ(state.tab, Tab::Dictation);
    EXPECT_EQ(state.appearance, Appearance::System);
    EXPECT_TRUE(state.history_rows.empty());
    EXPECT_TRUE(state.history_search.empty());
    EXPECT_TRUE(state.proposals.empty());
    EXPECT_FALSE(state.saved || state.suggesting || state.suggestions_done ||
                 state.checking_update);
    EXPECT_FALSE(state.copied || state.suggestion_notice || state.suggestion_error ||
                 state.update_status || state.update_error);
}

TEST_F(Window, AFileThatDoesNotParseGivesTheDefaultsAndTheNotice) {
    boot("hotkey = \n");
    EXPECT_EQ(state.config, default_config());
    EXPECT_EQ(state.notice,
              "config.toml does not parse, so nothing can be saved here until it does: parse " +
                  config_file().string());
    EXPECT_TRUE(state.config_unread);
}

TEST_F(Window, AHotkeyThatDoesNotParseIsShownAsWritten) {
    // The file is valid TOML; only the chords are bad. The written text is kept in the config as
    // well as in the field, unlike a bad chord typed into the window, which leaves the config
    // alone. "space" fails because it has no modifier.
    boot("hotkey = \"ctrl+nope\"\nstream_hotkey = \"space\"\n");
    EXPECT_EQ(state.hotkey_text, "ctrl+nope");
    EXPECT_EQ(state.config.hotkey, "ctrl+nope");
    EXPECT_EQ(state.hotkey_error, parse_chord("ctrl+nope").error().outermost());
    EXPECT_EQ(state.stream_hotkey_error, parse_chord("space").error().outermost());
}

TEST_F(Window, HistoryIsReadOnlyWhenItIsOn) {
    // The row carries the present time, so its age cannot be the reason it is hidden in the first
    // boot.
    uint64_t now = static_cast<uint64_t>(time(nullptr));
    write_text(history_file(), std::to_string(now) + "\thello there\n");
    boot("history = false\n");
    EXPECT_TRUE(state.history_rows.empty());
    // The second boot rewrites only config.toml. The same history file now yields its row, so the
    // switch alone decides.
    boot("history = true\n");
    EXPECT_EQ(state.history_rows, (std::vector<HistoryRow>{{now, "hello there"}}));
}

TEST_F(Window, APageRequestAtStartUpIsTakenAndGone) {
    // Both sources name a page: the request file says text, the variable says history. The request
    // wins at the first boot and is used up by it, so the second boot falls back to the variable
    // and opens History.
    write_text(home.data_dir() / "settings-request", "text\n");
    env.set("PARLOW_VOICE_START_PANE", "history");
    boot();
    EXPECT_EQ(state.tab, Tab::Text);
    send(msg::Tick{});
    EXPECT_EQ(state.tab, Tab::Text);
    boot();
    EXPECT_EQ(state.tab, Tab::History);
}

TEST_F(Window, TheMicrophonesFollowSystemDefault) {
    std::optional<test::PulseServer> pulse;
    // A machine that cannot start the server skips the test instead of failing it.
    try {
        pulse.emplace();
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no PulseAudio server here: " << e.what();
    }
    for (const auto& [name, value] : pulse->client_env()) {
        // An entry without a value means the variable must be absent. This has to happen before
        // boot, which builds the device list.
        value ? env.set(name, *value) : env.unset(name);
    }
    boot();
    // An assertion, because the next check indexes the list. "System default" takes the first
    // place, and the real devices follow it.
    ASSERT_GE(state.devices.size(), 3u);
    EXPECT_EQ(state.devices[0], "System default");
    EXPECT_NE(std::find(state.devices.begin(), state.devices.end(), "Parlow Test Microphone"),
              state.devices.end());
}

// Each simple message and the one change it makes, on a fresh window.
TEST_F(Window, SettersAndSwitches) {
    // The name appears in the failure trace, and holds judges the State after the message was
    // applied.
    struct Case {
        const char* name;
        Message message;
        std::function<bool(const State&)> holds;
    };
    // The toggles expect the opposite of the default, so they depend on starting from a fresh
    // State. For the second pickers, "1.5 s" gives 1.5 and "30 s s" gives 30, while "long s" and "
    // s" hold no number and leave the defaults of 20 and 3 in place. "System default" is a label,
    // not a device name, so it must leave device empty.
    const Case cases[] = {
        {"tab", msg::TabSelected{Tab::History}, [](auto& s) { return s.tab == Tab::History; }},
        {"device", msg::DeviceSelected{"USB mic"},
         [](auto& s) { return s.config.device == "USB mic"; }},
        {"system default", msg::DeviceSelected{"System default"},
         [](auto& s) { return !s.config.device; }},
        {"paste", msg::PasteSelected{PasteMode::Ydotool},
         [](auto& s) { return s.config.paste == PasteMode::Ydotool; }},
        {"clipboard", msg::ClipboardPicked{ClipboardMode::Replace},
         [](auto& s) { return s.config.clipboard == ClipboardMode::Replace; }},
        {"appearance", msg::AppearancePicked{Appearance::Dark},
         [](auto& s) { return s.appearance == Appearance::Dark; }},
        {"try phrase", msg::TryPhraseEdited{"hello"},
         [](auto& s) { return s.try_phrase == "hello"; }},
        {"search", msg::HistorySearchEdited{"foo"},
         [](auto& s) { return s.history_search == "foo"; }},
        {"phrase chunk", msg::StreamSecondsPicked{"1.5 s"},
         [](auto& s) { return s.config.stream_seconds == 1.5f; }},
        {"segment", msg::SegmentSecondsPicked{"12 s"},
         [](auto& s) { return s.config.stream_segment_seconds == 12.0f; }},
        {"split", msg::ChunkSecondsPicked{"30 s s"},
         [](auto& s) { return s.config.chunk_seconds == 30.0f; }},
        {"not a number", msg::ChunkSecondsPicked{"long s"},
         [](auto& s) { return s.config.chunk_seconds == 20.0f; }},
        {"empty label", msg::StreamSecondsPicked{" s"},
         [](auto& s) { return s.config.stream_seconds == 3.0f; }},
        {"word by word", msg::StreamOnlineToggled{},
         [](auto& s) { return s.config.stream_online; }},
        {"tones", msg::TonesToggled{}, [](auto& s) { return !s.config.tones; }},
        {"trailing space", msg::TrailingSpaceToggled{},
         [](auto& s) { return !s.config.trailing_space; }},
        {"cleanup", msg::CleanupToggled{}, [](auto& s) { return !s.config.cleanup; }},
        {"formatting", msg::FormattingToggled{}, [](auto& s) { return !s.config.formatting; }},
        {"spoken punctuation", msg::PunctuationCommandsToggled{},
         [](auto& s) { return s.config.punctuation_commands; }},
        {"commands", msg::CommandsToggled{}, [](auto& s) { return !s.config.commands; }},
    };
    boot();
    // Restored before each case, so no case sees the change made by an earlier one.
    const State fresh = state;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state = fresh;
        Task task = send(c.message);
        // None of these messages may start a job or move the focus; an empty Task is the proof.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(task));
        EXPECT_TRUE(c.holds(state));
    }
}

TEST_F(Window, AVoiceCommandWithAnUnknownActionBlocksSave) {
    boot();
    send(msg::RuleAdded{RuleList::CommandRules});
    size_t row = state.config.command_rules.size() - 1;
    // The boolean picks the side of the row: false edits the spoken phrase, true edits what it
    // leads to, here the action.
    send(msg::RuleEdited{"open mail", row, false, RuleList::CommandRules});
    send(msg::RuleEdited{" Launch ", row, true, RuleList::CommandRules});
    // The check runs before anything is written, so no file appears. The notice quotes the action
    // trimmed but in the case it was typed, hence "Launch".
    send(msg::Save{});
    EXPECT_EQ(state.notice,
              "Voice commands: the action \"Launch\" of \"open mail\" is neither discard nor quit");
    EXPECT_FALSE(fs::exists(config_file()));

    // As the pipeline reads it: trimmed and in any case.
    send(msg::RuleEdited{" QUIT ", row, true, RuleList::CommandRules});
    send(msg::Save{});
    EXPECT_TRUE(state.saved);
    EXPECT_TRUE(fs::exists(config_file()));
}

TEST_F(Window, AHotkeyThatDoesNotParseKeepsTheLastGoodOneAndBlocksSave) {
    boot();
    // "ctrl+" lacks a key. The field must still follow the typing, or the user could not finish
    // the chord, while the config keeps the last one that parsed.
    send(msg::HotkeyEdited{"ctrl+"});
    EXPECT_EQ(state.hotkey_text, "ctrl+");
    EXPECT_EQ(state.config.hotkey, "ctrl+space");
    ASSERT_TRUE(state.hotkey_error);
    // The config still holds the valid ctrl+space here. Without the check on hotkey_error, Save
    // would succeed and write a chord other than the one on screen.
    send(msg::Save{});
    EXPECT_EQ(state.notice, "Hotkey: " + *state.hotkey_error);
    EXPECT_FALSE(fs::exists(config_file()));

    // A chord that parses is stored exactly as typed, capitals included, and clears the error.
    send(msg::HotkeyEdited{"Alt+F2"});
    EXPECT_EQ(state.config.hotkey, "Alt+F2");
    EXPECT_EQ(state.hotkey_error, std::nullopt);

    // A key without a modifier is refused. With the first hotkey repaired, the notice moves on to
    // the streaming one.
    send(msg::StreamHotkeyEdited{"f2"});
    EXPECT_EQ(state.config.stream_hotkey, "ctrl+shift+space");
    send(msg::Save{});
    EXPECT_EQ(state.notice, "Streaming hotkey: " + *state.stream_hotkey_error);
    EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(Window, RuleListsAreEditedAddedAndRemovedByIndex) {
    boot();
    // A reference, so it follows every later send; before is a copy and keeps the starting lists
    // for comparison.
    Config& c = state.config;
    const Config before = c;
    // For punctuation, a typed backslash followed by n is turned into a real line break when
    // stored. Snippet text is treated differently and keeps both characters.
    send(msg::RuleEdited{"new\\nline", 0, true, RuleList::Punctuation});
    EXPECT_EQ(c.punctuation[0].becomes, "new\nline");
    EXPECT_EQ(c.punctuation[0].say, before.punctuation[0].say);
    send(msg::RuleEdited{"say it", 1, false, RuleList::CommandRules});
    EXPECT_EQ(c.command_rules[1].say, "say it");
    // A filler is a single text with no second side, so the flag makes no difference to where the
    // edit lands.
    send(msg::RuleEdited{"erm", 0, true, RuleList::Fillers});
    EXPECT_EQ(c.fillers[0], "erm");
    send(msg::RuleEdited{"done", 0, true, RuleList::ShapeRules});
    EXPECT_EQ(c.shape_rules[0].action, "done");
    send(msg::RuleEdited{"x", 0, false, RuleList::FormattingRules});
    EXPECT_EQ(c.formatting_rules[0].say, "x");

    // Every message up to the comparison has an index past the end and must change nothing. An
    // index equal to the size is the first invalid one; snippets and replacements start empty, so
    // even 0 is out of range for them.
    Config edited = c;
    send(msg::RuleEdited{"far", c.fillers.size(), false, RuleList::Fillers});
    send(msg::RuleRemoved{c.shape_rules.size(), RuleList::ShapeRules});
    send(msg::SnippetTriggerEdited{"x", 0});
    send(msg::ReplacementToEdited{"x", 0});
    send(msg::SnippetRemoved{0});
    send(msg::ReplacementRemoved{5});
    EXPECT_EQ(c, edited);

    // New rows are blank on the spoken side, but command and shape rules start with a usable
    // action, so a row needs only its phrase to become valid.
    send(msg::RuleAdded{RuleList::Fillers});
    send(msg::RuleAdded{RuleList::Punctuation});
    send(msg::RuleAdded{RuleList::FormattingRules});
    send(msg::RuleAdded{RuleList::CommandRules});
    send(msg::RuleAdded{RuleList::ShapeRules});
    EXPECT_EQ(c.fillers.back(), "");
    EXPECT_EQ(c.punctuation.back(), (SpokenRule{"", ""}));
    EXPECT_EQ(c.formatting_rules.back(), (SpokenRule{"", ""}));
    EXPECT_EQ(c.command_rules.back(), (CommandRule{"", "discard"}));
    EXPECT_EQ(c.shape_rules.back(), (CommandRule{"", "bullets"}));

    // Punctuation gained one row above and loses one here, so its size matches the starting list
    // while its old second row is now first.
    send(msg::RuleRemoved{0, RuleList::Punctuation});
    EXPECT_EQ(c.punctuation.front(), before.punctuation[1]);
    EXPECT_EQ(c.punctuation.size(), before.punctuation.size());
}

TEST_F(Window, SnippetsAndReplacementsKeepTheirTextAsTyped) {
    boot();
    Config& c = state.config;
    send(msg::SnippetAdded{});
    send(msg::SnippetTriggerEdited{"sig", 0});
    send(msg::SnippetTextEdited{"Best,\\nMe", 0});
    EXPECT_EQ(c.snippets, (std::vector<Snippet>{{"sig", "Best,\\nMe"}}));
    send(msg::ReplacementAdded{});
    // Two rows are added so that the edits go to index 1. Removing row 0 then shows that the
    // edited row moves down intact.
    send(msg::ReplacementAdded{});
    send(msg::ReplacementFromEdited{"teh", 1});
    send(msg::ReplacementToEdited{"the", 1});
    send(msg::ReplacementRemoved{0});
    EXPECT_EQ(c.replacements, (std::vector<Replacement>{{"teh", "the"}}));
    send(msg::SnippetRemoved{0});
    EXPECT_TRUE(c.snippets.empty());
}

TEST_F(Window, SaveWritesWithoutBlankRowsWhichStayOnScreen) {
    boot();
    send(msg::RuleAdded{RuleList::Fillers});
    send(msg::SnippetAdded{});
    // A snippet is blank without its trigger, even when it has text, so it is left out of the
    // file.
    send(msg::SnippetTextEdited{"text without a trigger", 0});
    send(msg::ReplacementAdded{});
    // The opposite case: a replacement with a source and an empty target is a real rule and must
    // be written.
    send(msg::ReplacementFromEdited{"teh", 0});
    send(msg::RuleAdded{RuleList::CommandRules});
    // Spaces alone count as blank, and the action the new row came with does not save it.
    send(msg::RuleEdited{"  ", state.config.command_rules.size() - 1, false,
                         RuleList::CommandRules});
    send(msg::DeviceSelected{"USB mic"});
    const Config shown = state.config;

    EXPECT_TRUE(std::holds_alternative<std::monostate>(send(msg::Save{})));
    EXPECT_TRUE(state.saved);
    EXPECT_EQ(state.notice, std::nullopt);
    // Blank rows are dropped from the written copy only; removing them from state would take away
    // a row the user is about to fill in.
    EXPECT_EQ(state.config, shown);
    auto written = read_config(config_file());
    ASSERT_TRUE(written) << written.error().format_line();
    EXPECT_EQ(*written, without_blank_rows(shown));
    EXPECT_EQ(written->fillers, default_config().fillers);
    EXPECT_TRUE(written->snippets.empty());
    EXPECT_EQ(written->replacements, (std::vector<Replacement>{{"teh", ""}}));
    EXPECT_EQ(written->command_rules, default_config().command_rules);

    // Going back to the default device must remove the key from the file, not leave the old name
    // or an empty one behind.
    send(msg::DeviceSelected{"System default"});
    send(msg::Save{});
    EXPECT_EQ(read_text(config_file()).find("device"), std::string::npos);
}

TEST_F(Window, TheSavedBannerLastsThroughFocusMovesOnly) {
    boot();
    send(msg::Save{});
    ASSERT_TRUE(state.saved);
    // Focus moves are not carried out by update; they come back as the Task for the caller to
    // perform.
    EXPECT_EQ(std::get<FocusMove>(send(msg::FocusNext{})), FocusMove::Next);
    EXPECT_EQ(std::get<FocusMove>(send(msg::FocusPrevious{})), FocusMove::Previous);
    send(msg::Save{});
    EXPECT_TRUE(state.saved);
    send(msg::Tick{});
    EXPECT_FALSE(state.saved);
    send(msg::Save{});
    send(msg::TonesToggled{});
    EXPECT_FALSE(state.saved);
}

TEST_F(Window, AFailedSaveShowsWhyAndKeepsTheFile) {
    boot("tones = true\n");
    // The file breaks after a good start, so the refusal comes from Save reading it again and not
    // from the flag set at start-up.
    write_text(config_file(), "tones = \n");
    send(msg::Save{});
    EXPECT_FALSE(state.saved);
    ASSERT_TRUE(state.notice);
    EXPECT_TRUE(state.notice->starts_with(
        "config.toml was not overwritten because it does not parse (TOML parse error"))
        << *state.notice;
    EXPECT_EQ(read_text(config_file()), "tones = \n");

    // A plain file standing where a folder is needed makes creating the folder fail with "Not a
    // directory", whatever rights the test runs with.
    write_text(home.root() / "plain-file", "");
    fs::path inside = home.root() / "plain-file" / "sub" / "config.toml";
    // Changed after boot and still obeyed, so the config path is looked up when saving and not
    // fixed at start-up.
    env.set("PARLOW_VOICE_CONFIG", inside.string());
    send(msg::Save{});
    EXPECT_EQ(state.notice, "could not save " + inside.string() + ": could not create the folder " +
                                inside.parent_path().string() + ": Not a directory");
}

// Until config.toml reads, the window holds defaults that must not replace it.
TEST_F(Window, SaveIsRefusedAfterAFailedStartUpReadUntilTheFileReads) {
    boot("# mine\nhotkey = \n");
    // This edit is made on top of defaults, not on the user's settings, and is dropped once the
    // file can be read.
    send(msg::TonesToggled{});
    send(msg::Save{});
    EXPECT_FALSE(state.saved);
    EXPECT_EQ(state.notice,
              "config.toml does not parse, so nothing can be saved here until it does: parse " +
                  config_file().string());
    EXPECT_EQ(read_text(config_file()), "# mine\nhotkey = \n");

    write_text(config_file(), "# mine\nhotkey = \"alt+f1\"\nhistory = true\n");
    // The first Save after the repair loads the file and writes nothing. Writing would replace the
    // user's settings with defaults; instead the hotkey becomes alt+f1, and tones returns to its
    // default of on because the file does not mention it.
    send(msg::Save{});
    EXPECT_FALSE(state.saved);
    EXPECT_EQ(state.notice, std::string(kConfigReadAgain));
    EXPECT_EQ(state.config.hotkey, "alt+f1");
    EXPECT_EQ(state.hotkey_text, "alt+f1");
    EXPECT_TRUE(state.config.tones);
    EXPECT_EQ(read_text(config_file()), "# mine\nhotkey = \"alt+f1\"\nhistory = true\n");

    // The window now holds the file's settings, so the same edit can be made again and saved
    // without losing the hotkey.
    send(msg::TonesToggled{});
    send(msg::Save{});
    EXPECT_TRUE(state.saved);
    auto written = read_config(config_file());
    ASSERT_TRUE(written);
    EXPECT_FALSE(written->tones);
    EXPECT_EQ(written->hotkey, "alt+f1");
}

TEST_F(Window, SuggestionsStartOnACopyAndArriveAsProposals) {
    boot();
    send(msg::RuleAdded{RuleList::Fillers});
    state.suggestion_notice = "old";
    Task task = send(msg::SuggestRules{});
    EXPECT_TRUE(state.suggesting);
    EXPECT_FALSE(state.suggestions_done);
    EXPECT_EQ(state.suggestion_notice, std::nullopt);
    // A reference into task, which has to stay alive while job is used.
    auto& job = std::get<SuggestionJob>(std::get<Job>(task));
    EXPECT_EQ(job.config, state.config);
    // Edits made while the job runs must not reach it: tones is now off in the window but still on
    // in the job.
    send(msg::TonesToggled{});
    EXPECT_TRUE(job.config.tones);

    std::vector<Proposal> proposals = {
        {"Teh", "the", "typo", ProposalKind::Replacement},
        {"my sig", "Best, Me", "", ProposalKind::Snippet},
        {"gonna", "going to", "", ProposalKind::Replacement},
    };
    send(msg::SuggestionsArrived{proposals});
    EXPECT_FALSE(state.suggesting);
    EXPECT_TRUE(state.suggestions_done);
    EXPECT_EQ(state.proposals, proposals);

    // Differs from the first proposal only in the case of "Teh", which is enough to count as the
    // same rule.
    state.config.replacements = {{"teh", "the"}};
    send(msg::SuggestionAccepted{0});
    EXPECT_EQ(state.suggestion_notice, "Already a rule here — nothing added.");
    EXPECT_EQ(state.config.replacements.size(), 1u);
    // A duplicate leaves the list too, so index 0 is now the "my sig" snippet.
    send(msg::SuggestionAccepted{0});
    EXPECT_EQ(state.suggestion_notice, "Added — Save to apply.");
    EXPECT_EQ(state.config.snippets, (std::vector<Snippet>{{"my sig", "Best, Me"}}));
    // Only "gonna" is left, at index 0. Accepting or dismissing index 1 is out of range and must
    // leave it there.
    send(msg::SuggestionAccepted{1});
    send(msg::SuggestionDismissed{1});
    EXPECT_EQ(state.proposals.size(), 1u);
    send(msg::SuggestionDismissed{0});
    EXPECT_TRUE(state.proposals.empty());

    send(msg::SuggestRules{});
    // A failure also ends the run: suggestions_done is set and the reason is shown.
    send(msg::SuggestionsArrived{std::unexpected(std::string("suggest: no server"))});
    EXPECT_TRUE(state.proposals.empty());
    EXPECT_EQ(state.suggestion_error, "suggest: no server");
    EXPECT_TRUE(state.suggestions_done);
}

TEST_F(Window, AReleaseCheckShowsItsResultAndOpensTheDownloadPage) {
    boot();
    Task task = send(msg::CheckForUpdates{});
    EXPECT_TRUE(state.checking_update);
    EXPECT_TRUE(std::holds_alternative<ReleaseCheckJob>(std::get<Job>(task)));

    send(msg::UpdateChecked{std::unexpected(std::string("Could not reach the site."))});
    EXPECT_FALSE(state.checking_update);
    EXPECT_EQ(state.update_error, "Could not reach the site.");
    EXPECT_EQ(state.update_status, std::nullopt);

    // A successful check that found nothing newer: the outer result holds a value, the optional
    // inside it does not. It also clears the error of the previous check.
    send(msg::UpdateChecked{std::optional<std::string>()});
    EXPECT_EQ(state.update_status, "up to date");
    EXPECT_EQ(state.update_error, std::nullopt);
    EXPECT_EQ(outside.pages_opened, 0);

    // A newer version opens the page straight away, with no further message from the user.
    send(msg::UpdateChecked{std::optional<std::string>("0.3.0")});
    EXPECT_EQ(state.update_status, "0.3.0 is available");
    EXPECT_EQ(outside.pages_opened, 1);

    outside.open_fails = "Could not open the download page: no browser";
    send(msg::UpdateChecked{std::optional<std::string>("0.3.0")});
    // A page that fails to open is not reported in the window's notice; it goes to the log.
    EXPECT_EQ(state.notice, std::nullopt);
    // The error log goes to the source folder; its lines reach the log as well.
    std::string log = read_text(home.data_dir() / "log");
    EXPECT_NE(log.find("settings: Could not open the download page: no browser"), std::string::npos)
        << log;
}

TEST_F(Window, HistoryIsShownCopiedAndCleared) {
    uint64_t now = static_cast<uint64_t>(time(nullptr));
    // One line ends in a carriage return and line feed, the other in a line feed alone; both must
    // become rows.
    write_text(history_file(),
               std::to_string(now) + "\tfirst\r\n" + std::to_string(now) + "\tsecond\n");
    boot();
    // History is off by default. Switching it on also loads the existing file, so no separate
    // refresh is needed.
    send(msg::HistoryToggled{});
    ASSERT_EQ(state.history_rows.size(), 2u);
    send(msg::CopyEntry{1});
    EXPECT_EQ(state.copied, 1u);
    EXPECT_EQ(outside.copied, std::vector<std::string>{"second"});
    // One past the last row. Nothing is copied, and the mark on the row copied before is cleared.
    send(msg::CopyEntry{2});
    EXPECT_EQ(state.copied, std::nullopt);
    outside.clipboard_refuses = true;
    send(msg::CopyEntry{0});
    EXPECT_EQ(state.notice, "could not copy: set clipboard text");

    write_text(history_file(), std::to_string(now) + "\tthird\n");
    send(msg::RefreshHistory{});
    EXPECT_EQ(state.history_rows, (std::vector<HistoryRow>{{now, "third"}}));
    send(msg::ClearHistory{});
    EXPECT_TRUE(state.history_rows.empty());
    EXPECT_EQ(state.notice, std::nullopt);
    EXPECT_FALSE(fs::exists(history_file()));
    // The file is already gone, which counts as success because the result is what was asked for.
    send(msg::ClearHistory{});
    EXPECT_EQ(state.notice, std::nullopt);

    send(msg::HistoryToggled{});
    EXPECT_TRUE(state.history_rows.empty());
    send(msg::RefreshHistory{});
    EXPECT_TRUE(state.history_rows.empty());
}

TEST_F(Window, AHistoryFileThatCannotBeRemovedStaysOnScreen) {
    // Puts a folder with something in it at the history file's own path, so removing it as a file
    // fails.
    write_text(history_file() / "in-the-way", "");
    boot();
    // Filled in by hand because history is off and boot loads no rows. They must stay after the
    // failure, since an empty list would suggest the entries were deleted.
    state.history_rows = {{1, "kept"}};
    send(msg::ClearHistory{});
    EXPECT_EQ(state.notice, "remove " + history_file().string());
    EXPECT_EQ(state.history_rows.size(), 1u);
}

TEST_F(Window, TickTakesPageRequestsAndRefreshesTheModelLines) {
    boot();
    // Written without a line break, whereas the start-up test ends its request with one; both
    // forms are understood.
    write_text(home.data_dir() / "settings-request", "history");
    // The two numbers are stored in this order, giving DownloadProgress{100, 400}.
    write_text(home.root() / "models" / "download-progress", "100 400\n");
    send(msg::Tick{});
    EXPECT_EQ(state.tab, Tab::History);
    EXPECT_FALSE(fs::exists(home.data_dir() / "settings-request"));
    EXPECT_EQ(state.download_progress, (DownloadProgress{100, 400}));
    EXPECT_EQ(state.model_status, "incomplete at " + (home.root() / "models").string());
}

// Hand edits made while the window was open survive a Save of other settings,
// and the window then shows them.
TEST_F(Window, SaveKeepsWhatWasEditedInTheFileMeanwhile) {
    boot("tones = true\nhistory_days = 30\nhotkey = \"ctrl+space\"\n");
    send(msg::TonesToggled{});
    EXPECT_TRUE(has_unsaved_changes(state));
    // The file still has the tones value the window started from, so the window's change to it
    // wins. The other keys changed only in the file, so the file wins there: 7 days, alt+f1 and
    // the new snippet.
    write_text(config_file(),
               "tones = true\nhistory_days = 7\nhotkey = \"alt+f1\"\n"
               "[[snippets]]\ntrigger = \"sig\"\ntext = \"Ann\"\n");
    send(msg::Save{});
    EXPECT_TRUE(state.saved);
    EXPECT_EQ(state.notice, std::string(kConfigChangedMeanwhile));
    auto saved = read_config(config_file());
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->tones);
    EXPECT_EQ(saved->history_days, 7u);
    EXPECT_EQ(saved->hotkey, "alt+f1");
    EXPECT_EQ(saved->snippets, (std::vector<Snippet>{{"sig", "Ann"}}));
    // The merged result is taken back into the window. Otherwise the next Save would treat the
    // stale values on screen as edits and undo the ones made by hand.
    EXPECT_EQ(state.config, *saved);
    EXPECT_EQ(state.hotkey_text, "alt+f1");
    EXPECT_FALSE(has_unsaved_changes(state));

    // A file nobody touched since is saved without the notice.
    send(msg::TonesToggled{});
    send(msg::Save{});
    EXPECT_EQ(state.notice, std::nullopt);
    EXPECT_TRUE(read_config(config_file())->tones);
}

TEST_F(Window, UnsavedChangesAreSettingsOrHotkeyTextNotYetWritten) {
    boot();
    EXPECT_FALSE(has_unsaved_changes(state));
    send(msg::SnippetAdded{});
    EXPECT_FALSE(has_unsaved_changes(state)) << "a blank row is never written";
    send(msg::SnippetTriggerEdited{"sig", 0});
    EXPECT_TRUE(has_unsaved_changes(state));
    send(msg::Save{});
    EXPECT_FALSE(has_unsaved_changes(state));
    // The config is unchanged because the chord does not parse, so the difference shows only in
    // the field's text. Typing the saved chord again removes it.
    send(msg::HotkeyEdited{"ctrl+"});
    EXPECT_TRUE(has_unsaved_changes(state));
    send(msg::HotkeyEdited{"ctrl+space"});
    EXPECT_FALSE(has_unsaved_changes(state));
    // The open tab and the search text belong to the window and are not written to the config.
    send(msg::TabSelected{Tab::History});
    send(msg::HistorySearchEdited{"x"});
    EXPECT_FALSE(has_unsaved_changes(state));
}

// Clear waits for the history's lock, so a prune holding it cannot rename
// its copy over the cleared file; a killed prune's copy goes too.
TEST_F(Window, ClearHistoryTakesTheHistorysLock) {
    write_text(history_file(), "1800000000\tsecret\n");
    // Stands for the copy a killed prune left behind. Its entries are as private as the main
    // file's, so Clear must remove it as well.
    write_text(home.data_dir() / ".history.tsv.Ab12Cd", "1800000000\tsecret\n");
    boot();
    state.history_rows = {{1800000000, "secret"}};
    // flock belongs to the open file description, so this lock also holds off another open of the
    // same file within this process.
    UniqueFd lock(
        open((home.data_dir() / "history.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(lock);
    ASSERT_EQ(flock(lock.get(), LOCK_EX), 0);
    // Needs its own thread because the send blocks until the lock is released. Until the join,
    // this thread alone touches state, and the main one looks only at files.
    std::thread clear([&] { send(msg::ClearHistory{}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Must not be a fatal assertion: returning with the thread still joinable would end the whole
    // program.
    EXPECT_TRUE(fs::exists(history_file())) << "cleared without the lock";
    flock(lock.get(), LOCK_UN);
    // Joining comes before any look at state, which the other thread may still be changing.
    clear.join();
    EXPECT_FALSE(fs::exists(history_file()));
    EXPECT_FALSE(fs::exists(home.data_dir() / ".history.tsv.Ab12Cd"));
    EXPECT_TRUE(state.history_rows.empty());
    EXPECT_EQ(state.notice, std::nullopt);
}

}  // namespace
}  // namespace parlow::settings
