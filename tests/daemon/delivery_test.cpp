/*
 * Runs the delivery of a dictation against a FlowFixture, whose clipboard, keystroke and log are
 * plain objects that a test sets up and reads back. The path goes from save_clipboard at a
 * recording's start, through copy_to_clipboard and paste_keystroke, to schedule_restore and
 * restore_clipboard_when_due. What has to last between those calls sits in f.state.kept: the saved
 * text, the last transcript, the due time and the fetch count at the paste. Tests that call the
 * steps one by one fill in kept.last_text themselves, and they move kept.restore_at into the past
 * instead of sleeping.
 */
#include "daemon/delivery.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <variant>

#include "daemon/flow.hpp"
#include "support/flow_fixture.hpp"

namespace parlow {
namespace {

using test::FlowFixture;

TEST(CopyToClipboard, DropsOnlyTheLineEndsAtTheEnd) {
    struct Case {
        const char* text;
        const char* copied;
    };
    // Only the final run of \r and \n goes: "hello\r\n\n" loses three characters, "hello " keeps
    // its space, and the break inside "one\ntwo\r" stays. Text made of line ends alone becomes
    // empty and still counts as a successful copy.
    const Case cases[] = {
        {"hello\r\n\n", "hello"}, {"hello ", "hello "},   {"one\ntwo\r", "one\ntwo"},
        {"\n\r\n", ""},           {"\nhello", "\nhello"},
    };
    for (const auto& c : cases) {
        FlowFixture f;
        ASSERT_TRUE(copy_to_clipboard(f.clipboard(), c.text));
        EXPECT_EQ(f.clipboard().content, c.copied) << c.text;
    }
}

TEST(CopyToClipboard, ARefusalNamesTheStep) {
    FlowFixture f;
    f.clipboard().refuse_writes = true;
    auto copied = copy_to_clipboard(f.clipboard(), "hello");
    ASSERT_FALSE(copied);
    // The part before the colon names the step, the rest is the clipboard's reason. A restore that
    // meets the same refusal says "set the clipboard" instead, so the log tells the two apart.
    EXPECT_EQ(copied.error().format_line(),
              "set clipboard text: the clipboard is held by another program");
}

TEST(PasteKeystroke, EachModeTakesItsToolOrTypesNothing) {
    using platform::PasteTool;
    const std::set<PasteTool> all = {PasteTool::XTest, PasteTool::Wtype, PasteTool::Portal,
                                     PasteTool::Ydotool};
    struct Case {
        PasteMode mode;
        std::set<PasteTool> installed;
        // The chosen tool, or why there is none.
        std::variant<PasteTool, std::string> chosen;
    };
    // In the Auto rows XTest wins over all the others, and Wtype and Portal each win over Ydotool.
    // With nothing installed the error strings together one reason per tool. A named mode looks at
    // its own tool alone: Wtype fails although XTest and Ydotool are there, and None fails with
    // all four installed.
    const Case cases[] = {
        {PasteMode::Auto, all, PasteTool::XTest},
        {PasteMode::Auto, {PasteTool::Wtype, PasteTool::Ydotool}, PasteTool::Wtype},
        {PasteMode::Auto, {PasteTool::Portal, PasteTool::Ydotool}, PasteTool::Portal},
        {PasteMode::Auto, {PasteTool::Ydotool}, PasteTool::Ydotool},
        {PasteMode::Auto,
         {},
         "no paste tool: XTest is not installed; wtype is not installed; RemoteDesktop portal is "
         "not installed; ydotool is not installed"},
        {PasteMode::Wtype, all, PasteTool::Wtype},
        {PasteMode::Wtype, {PasteTool::XTest, PasteTool::Ydotool}, "wtype is not installed"},
        {PasteMode::Ydotool, all, PasteTool::Ydotool},
        {PasteMode::Ydotool, {PasteTool::XTest, PasteTool::Wtype}, "ydotool is not installed"},
        {PasteMode::None, all, "pasting is off"},
    };
    for (const auto& c : cases) {
        FlowFixture f;
        f.desktop->tools = c.installed;
        std::string label = std::string(paste_mode_name(c.mode)) + " with " +
                            std::to_string(c.installed.size()) + " tool(s)";
        auto chosen = platform::choose_paste_tool(*f.desktop, c.mode);
        auto pasted = paste_keystroke(*f.desktop, c.mode, platform::WindowId{7});
        // Having no tool is an error from choose_paste_tool but a successful result from
        // paste_keystroke, with the outcome NoPasteTool. That is why this holds for each row,
        // whatever the row expects of the choice.
        ASSERT_TRUE(pasted) << label;
        if (auto* tool = std::get_if<PasteTool>(&c.chosen)) {
            ASSERT_TRUE(chosen) << label;
            EXPECT_EQ(chosen->tool, *tool) << label;
            EXPECT_EQ(pasted->outcome, PasteOutcome::Pasted) << label;
            // The braces build a list of one WindowId{7}: the keystroke must go to the window
            // passed in, and go there once.
            EXPECT_EQ(f.keystroke().targets, (std::vector<platform::WindowId>{{7}})) << label;
        } else {
            ASSERT_FALSE(chosen) << label;
            EXPECT_EQ(chosen.error().format_line(), std::get<std::string>(c.chosen)) << label;
            EXPECT_EQ(pasted->outcome, PasteOutcome::NoPasteTool) << label;
            // The notice says why, without the "no paste tool" context.
            std::string why = std::get<std::string>(c.chosen);
            if (why.starts_with("no paste tool: ")) {
                // 15 is the length of "no paste tool: " with its trailing space. Of the errors
                // here only the Auto one has that prefix; "wtype is not installed" and "pasting is
                // off" go into the notice uncut.
                why = why.substr(15);
            }
            EXPECT_EQ(copied_reason(*pasted), "No paste tool available: " + why) << label;
            EXPECT_TRUE(f.keystroke().targets.empty()) << label;
        }
    }
}

TEST(PasteKeystroke, AFailedKeystrokeIsAnError) {
    FlowFixture f;
    // A tool that was found but fails while pressing keys is a real error, unlike having no tool
    // at all, and its text must come through unchanged.
    f.keystroke().failure = "press ctrl: refused";
    auto pasted = paste_keystroke(*f.desktop, PasteMode::Auto, platform::WindowId{7});
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error().format_line(), "press ctrl: refused");
}

// A window the session cannot name gets Shift+Insert with the text on the
// primary selection too, unless there is none: then Ctrl+V. A window known to
// paste the primary selection fails without one.
TEST(PasteKeystroke, TheChordFollowsWhatTheSessionKnowsOfTheWindow) {
    using platform::PasteChord;
    // `known` is the chord the session reports for the window, empty when it cannot tell. `typed`
    // is the chord that must be sent, empty when the paste must fail, and `primary` says whether
    // the text must end up on the primary selection too.
    struct Case {
        const char* name;
        std::optional<PasteChord> known;
        bool no_primary;
        std::optional<PasteChord> typed;
        bool primary;
    };
    const Case cases[] = {
        {"a terminal", PasteChord::CtrlShiftV, false, PasteChord::CtrlShiftV, false},
        {"xterm", PasteChord::ShiftInsert, false, PasteChord::ShiftInsert, true},
        {"unknown", std::nullopt, false, PasteChord::ShiftInsert, true},
        {"unknown, no primary", std::nullopt, true, PasteChord::CtrlV, false},
        {"xterm, no primary", PasteChord::ShiftInsert, true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        FlowFixture f;
        f.clipboard().content = "dictated";
        f.keystroke().chord = c.known;
        f.clipboard().no_primary = c.no_primary;
        auto pasted = paste_keystroke(*f.desktop, PasteMode::Auto, platform::WindowId{7});
        // A paste must succeed exactly where the row names a chord. The failing row leaves the
        // loop body early, because `pasted` then holds an error and no value to look at.
        ASSERT_EQ(pasted.has_value(), c.typed.has_value()) << c.name;
        if (!c.typed) {
            EXPECT_EQ(pasted.error().format_line(),
                      "serve the primary selection: the compositor does not seem to support "
                      "primary selection");
            // The primary selection is served before any key is pressed, so failing to serve it
            // must leave nothing typed. Otherwise the window would paste whatever that selection
            // held before.
            EXPECT_TRUE(f.keystroke().typed.empty()) << c.name;
            continue;
        }
        // Comparing the whole list also catches a second chord sent after the right one, which
        // would paste the text twice.
        EXPECT_EQ(f.keystroke().typed, std::vector<PasteChord>{*c.typed}) << c.name;
        EXPECT_EQ(pasted->primary, c.primary) << c.name;
        EXPECT_EQ(f.clipboard().primary.has_value(), c.primary) << c.name;
    }
}

// A recording start, a pasted dictation, whatever `between` does, then the
// restore when it falls due.
struct RestoreCase {
    const char* name;
    ClipboardMode mode;
    std::optional<std::string> before;
    std::function<void(FlowFixture&)> between;
    std::optional<std::string> after;
    bool restored;
};

TEST(ClipboardRestore, PutsTheUsersTextBackOnlyOverTheDaemonsOwn) {
    auto nothing = [](FlowFixture&) {};
    // Only the first row ends with the user's text put back. That takes Keep mode, a saved text
    // and a clipboard that still reads as the transcript, and each later row removes one of these.
    // A failed read counts as "not ours", because the daemon cannot tell whose text it would
    // overwrite.
    const RestoreCase cases[] = {
        {"keep", ClipboardMode::Keep, "mine", nothing, "mine", true},
        {"the user copied something since", ClipboardMode::Keep, "mine",
         [](FlowFixture& f) { f.clipboard().content = "newer"; }, "newer", false},
        {"replace", ClipboardMode::Replace, "mine", nothing, "dictated", false},
        {"a clipboard without text", ClipboardMode::Keep, std::nullopt, nothing, "dictated", false},
        {"a clipboard that cannot be read at the restore", ClipboardMode::Keep, "mine",
         [](FlowFixture& f) { f.clipboard().refuse_reads = true; }, "dictated", false},
    };
    for (const auto& c : cases) {
        FlowFixture f;
        f.state.config.clipboard = c.mode;
        f.clipboard().content = c.before;
        save_clipboard(f.state);
        ASSERT_TRUE(copy_to_clipboard(f.clipboard(), "dictated"));
        // copy_to_clipboard is handed the clipboard but not the state, so the transcript is noted
        // here by hand. The restore needs it to recognise the daemon's own text.
        f.state.kept.last_text = "dictated";
        // The empty second field means that no fetch count was taken at the paste, so time alone
        // decides when the restore is due.
        schedule_restore(f.state, {PasteOutcome::Pasted, std::nullopt});
        c.between(f);

        // Counting writes shows an early restore even if it put back a text equal to the one
        // already there.
        auto writes = f.clipboard().writes.size();
        restore_clipboard_when_due(f.state);
        EXPECT_EQ(f.clipboard().writes.size(), writes) << c.name << ": restored before it was due";
        // A row with nothing to put back may have no due time. Setting one anyway would invent a
        // restore that was never scheduled.
        if (f.state.kept.restore_at) {
            f.state.kept.restore_at = DaemonClock::now() - std::chrono::milliseconds(1);
        }
        restore_clipboard_when_due(f.state);
        EXPECT_EQ(f.clipboard().content, c.after) << c.name;
        EXPECT_EQ(f.log().find("clipboard restored") != std::string::npos, c.restored) << c.name;
        // Both fields are cleared however the attempt ends, so a later call cannot put an old text
        // over something newer.
        EXPECT_FALSE(f.state.kept.saved_clipboard) << c.name;
        EXPECT_FALSE(f.state.kept.restore_at) << c.name;
    }
}

TEST(ClipboardRestore, DueOneHundredFiftyMillisecondsAfterThePaste) {
    FlowFixture f;
    f.state.kept.saved_clipboard = "mine";
    auto before = DaemonClock::now();
    schedule_restore(f.state, {PasteOutcome::Pasted, std::nullopt});
    ASSERT_TRUE(f.state.kept.restore_at);
    // schedule_restore reads the clock itself, somewhere between the two readings taken here, so
    // the due time is checked against a range and not one exact value.
    EXPECT_GE(*f.state.kept.restore_at, before + kRestoreDelay);
    EXPECT_LE(*f.state.kept.restore_at, DaemonClock::now() + kRestoreDelay);

    // Nothing kept, nothing to schedule.
    FlowFixture g;
    schedule_restore(g.state, {PasteOutcome::Pasted, std::nullopt});
    EXPECT_FALSE(g.state.kept.restore_at);
}

TEST(ClipboardRestore, ANewRecordingPutsThePendingTextBackBeforeSaving) {
    FlowFixture f;
    f.clipboard().content = "mine";
    save_clipboard(f.state);
    ASSERT_TRUE(copy_to_clipboard(f.clipboard(), "dictated"));
    f.state.kept.last_text = "dictated";
    schedule_restore(f.state, {PasteOutcome::Pasted, std::nullopt});

    // This is a second recording starting while the first restore is still pending. If it only
    // read the clipboard, it would save "dictated" as the user's text and "mine" would be lost. So
    // "mine" goes back first and is then saved afresh, and the old due time is dropped.
    save_clipboard(f.state);
    EXPECT_EQ(f.clipboard().content, "mine");
    EXPECT_EQ(f.state.kept.saved_clipboard, "mine");
    EXPECT_FALSE(f.state.kept.restore_at);
}

TEST(ClipboardRestore, ARestoreStillDueAtAStartTouchesNoClipboardThatMayStall) {
    FlowFixture f;
    f.clipboard().stalls = true;
    f.clipboard().content = "mine";
    save_clipboard(f.state);
    ASSERT_TRUE(copy_to_clipboard(f.clipboard(), "dictated"));
    f.state.kept.last_text = "dictated";
    schedule_restore(f.state, {PasteOutcome::Pasted, std::nullopt});

    bool touched = false;
    // The hooks go in after the first save and the copy, so they notice only what the second
    // save_clipboard does.
    f.clipboard().on_read = [&] { touched = true; };
    f.clipboard().on_write = [&] { touched = true; };
    // Here both the put-back and the fresh read are skipped. The saved "mine" simply carries over,
    // and dropping the due time keeps the old restore from running in the middle of the new
    // recording.
    save_clipboard(f.state);
    EXPECT_FALSE(touched);
    EXPECT_EQ(f.state.kept.saved_clipboard, "mine") << "goes back after this recording's paste";
    EXPECT_FALSE(f.state.kept.restore_at);
}

TEST(ClipboardRestore, AFailedPutIsReported) {
    FlowFixture f;
    f.state.kept.saved_clipboard = "mine";
    f.state.kept.last_text = "dictated";
    f.clipboard().content = "dictated";
    f.clipboard().refuse_writes = true;
    // Called directly, so no due time is involved. The clipboard holds the transcript, which gets
    // the restore as far as the write that is refused.
    restore_clipboard(f.state);
    EXPECT_NE(f.log().find("clipboard: could not restore: set the clipboard: the clipboard is "
                           "held by another program"),
              std::string::npos);
    // A refused write gives the saved text up; it is not kept for another try.
    EXPECT_FALSE(f.state.kept.saved_clipboard);
}

TEST(ClipboardRestore, ACountingClipboardWaitsForThePasteTargetsFetch) {
    using std::chrono::milliseconds;
    constexpr auto wait = RestoreStep::Wait;
    constexpr auto restore = RestoreStep::Restore;
    constexpr auto keep = RestoreStep::KeepTranscript;
    struct Case {
        const char* name;
        // Fetches at the paste; fetches by the time the restore is checked.
        std::optional<uint64_t> at_paste;
        std::optional<uint64_t> now;
        milliseconds after_paste;
        RestoreStep step;
    };
    // Before 150 ms the answer is Wait, even when a fetch was seen. After that a counting
    // clipboard restores once its count has moved past the value at the paste: 2 then 3 restores,
    // 2 then 2 waits. At 5000 ms without a change the transcript is kept. The change matters, not
    // the value, since earlier fetches may have raised the count before the paste.
    const Case cases[] = {
        {"no count: by time alone", std::nullopt, std::nullopt, milliseconds(149), wait},
        {"no count: at 150 ms", std::nullopt, std::nullopt, milliseconds(150), restore},
        {"fetched, but too soon", 0, 1, milliseconds(100), wait},
        {"fetched and 150 ms passed", 0, 1, milliseconds(150), restore},
        {"not fetched at 150 ms", 0, 0, milliseconds(150), wait},
        {"not fetched after 1 s: still waiting", 2, 2, milliseconds(1000), wait},
        {"fetched after 3 s", 2, 3, milliseconds(3000), restore},
        {"not fetched within 5 s", 2, 2, milliseconds(5000), keep},
    };
    for (const auto& c : cases) {
        FlowFixture f;
        f.state.kept.saved_clipboard = "mine";
        f.clipboard().fetched = c.at_paste;
        auto paste = DaemonClock::now();
        schedule_restore(f.state, {PasteOutcome::Pasted, f.clipboard().fetches()});
        f.clipboard().fetched = c.now;
        // The restore is timed from when it was scheduled.
        auto scheduled = *f.state.kept.restore_at - kRestoreDelay;
        ASSERT_GE(scheduled, paste);
        // The offset is added to the moment schedule_restore itself took, worked back from
        // restore_at. That puts 149 ms and 150 ms exactly on either side of the limit, however
        // long the calls above took, and passing the time in saves any sleeping.
        EXPECT_EQ(restore_step(f.state, scheduled + c.after_paste), c.step) << c.name;
    }
}

TEST(ClipboardRestore, ATranscriptNeverFetchedStaysOnTheClipboardAndTheUserIsTold) {
    FlowFixture f;
    f.clipboard().content = "mine";
    f.clipboard().fetched = 0;
    save_clipboard(f.state);
    ASSERT_TRUE(copy_to_clipboard(f.clipboard(), "dictated"));
    f.state.kept.last_text = "dictated";
    schedule_restore(f.state, {PasteOutcome::Pasted, f.clipboard().fetches()});

    // The due time is already kRestoreDelay after the paste, so this places the paste kFetchWait
    // plus kRestoreDelay ago, beyond the longest wait for a fetch.
    f.state.kept.restore_at = DaemonClock::now() - kFetchWait;
    restore_clipboard_when_due(f.state);
    EXPECT_EQ(f.clipboard().content, "dictated");
    EXPECT_FALSE(f.state.kept.saved_clipboard) << "the saved text is dropped";
    EXPECT_FALSE(f.state.kept.restore_at);
    EXPECT_NE(f.log().find("clipboard: the window did not take the transcript within 5 s; it "
                           "stays on the clipboard"),
              std::string::npos);
    EXPECT_NE(f.log().find("Transcript copied: The window did not take the text; paste it "
                           "yourself"),
              std::string::npos);
    EXPECT_EQ(f.log().find("clipboard restored"), std::string::npos);
}

TEST(ClipboardRestore, TheFetchCountIsTakenBeforeTheKeystroke) {
    FlowFixture f;
    f.state.config.clipboard = ClipboardMode::Keep;
    f.clipboard().content = "mine";
    f.clipboard().fetched = 0;
    save_clipboard(f.state);
    f.state.target_window = platform::WindowId{7};
    set_phase(f.state, Phase::Decoding);
    // The paste target fetches the transcript while the keystroke is typed.
    f.keystroke().on_paste = [&] { f.clipboard().fetched = 1; };
    deliver_transcript(f.state, Transcript{1.0f, 1, "dictated"});
    ASSERT_TRUE(f.state.kept.restore_at);
    // The count was 0 at the paste and is 1 now, so the restore may go ahead. Had it been read
    // after the keystroke, it would be 1 both times and the restore would wait for a fetch that
    // had already happened.
    EXPECT_EQ(restore_step(f.state, *f.state.kept.restore_at), RestoreStep::Restore);

    f.state.kept.restore_at = DaemonClock::now() - kRestoreDelay;
    restore_clipboard_when_due(f.state);
    EXPECT_EQ(f.clipboard().content, "mine");
    // The count belongs to one paste; left behind, it would be compared with the fetches of the
    // next.
    EXPECT_FALSE(f.state.kept.fetches_at_paste);
    std::string log = f.log();
    auto took = log.find("clipboard: the window took the transcript");
    ASSERT_NE(took, std::string::npos);
    // Searching from the first message onwards checks the order as well: the fetch is reported
    // before the restore.
    EXPECT_NE(log.find("clipboard restored", took), std::string::npos);
}

TEST(ClipboardRestore, APrimarySelectionTheWindowPastesFromIsGivenBackWithTheClipboard) {
    // Both ways a wait can end must release the primary selection: a fetch that was seen, and the
    // time limit passing without one.
    for (bool fetched : {true, false}) {
        FlowFixture f;
        f.clipboard().fetched = 0;
        f.keystroke().chord = platform::PasteChord::ShiftInsert;
        f.state.target_window = platform::WindowId{7};
        set_phase(f.state, Phase::Decoding);
        f.keystroke().on_paste = [&] {
            // The transcript was "dictated"; the trailing space is added during delivery.
            EXPECT_EQ(f.clipboard().primary, "dictated ") << "served before the keystroke";
            f.clipboard().fetched = fetched ? 1 : 0;
        };
        deliver_transcript(f.state, Transcript{1.0f, 1, "dictated"});
        // save_clipboard was not called here, so having taken the primary selection is reason
        // enough to schedule a restore.
        ASSERT_TRUE(f.state.kept.restore_at) << "without a saved clipboard too";
        f.state.kept.restore_at = DaemonClock::now() - kFetchWait;
        restore_clipboard_when_due(f.state);
        EXPECT_FALSE(f.clipboard().primary) << fetched;
        EXPECT_FALSE(f.state.kept.primary_taken) << fetched;
    }
}

TEST(CharCount, CountsCharactersNotBytes) {
    EXPECT_EQ(char_count(""), 0u);
    // Nine characters in fourteen bytes of UTF-8: the accented letter and the middle dot take two
    // bytes each and the emoji takes four.
    EXPECT_EQ(char_count("héllo \u00b7 \U0001F600"), 9u);
}

}  // namespace
}  // namespace parlow
