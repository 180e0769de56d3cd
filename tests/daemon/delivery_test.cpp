#include "daemon/delivery.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "daemon/flow.hpp"
#include "flow_fixture.hpp"

namespace parlow {
namespace {

using test::FlowFixture;

TEST(CopyToClipboard, DropsOnlyTheLineEndsAtTheEnd) {
    struct Case {
        const char* text;
        const char* copied;
    };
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
    EXPECT_EQ(copied.error().format_line(),
              "set clipboard text: the clipboard is held by another program");
}

TEST(PasteKeystroke, ModeNoneTypesNothing) {
    FlowFixture f;
    EXPECT_EQ(paste_keystroke(*f.desktop, PasteMode::None, {7}), PasteOutcome::NoPasteTool);
    EXPECT_TRUE(f.keystroke().targets.empty());
    EXPECT_EQ(paste_keystroke(*f.desktop, PasteMode::Auto, {7}), PasteOutcome::Pasted);
    EXPECT_EQ(f.keystroke().targets, (std::vector<platform::WindowId>{{7}}));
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
        f.state.last_text = "dictated";
        schedule_restore(f.state, std::nullopt);
        c.between(f);

        auto writes = f.clipboard().writes.size();
        restore_clipboard_when_due(f.state);
        EXPECT_EQ(f.clipboard().writes.size(), writes) << c.name << ": restored before it was due";
        if (f.state.restore_at) {
            f.state.restore_at = DaemonClock::now() - std::chrono::milliseconds(1);
        }
        restore_clipboard_when_due(f.state);
        EXPECT_EQ(f.clipboard().content, c.after) << c.name;
        EXPECT_EQ(f.log().find("clipboard restored") != std::string::npos, c.restored) << c.name;
        EXPECT_FALSE(f.state.saved_clipboard) << c.name;
        EXPECT_FALSE(f.state.restore_at) << c.name;
    }
}

TEST(ClipboardRestore, DueOneHundredFiftyMillisecondsAfterThePaste) {
    FlowFixture f;
    f.state.saved_clipboard = "mine";
    auto before = DaemonClock::now();
    schedule_restore(f.state, std::nullopt);
    ASSERT_TRUE(f.state.restore_at);
    EXPECT_GE(*f.state.restore_at, before + kRestoreDelay);
    EXPECT_LE(*f.state.restore_at, DaemonClock::now() + kRestoreDelay);

    // Nothing kept, nothing to schedule.
    FlowFixture g;
    schedule_restore(g.state, std::nullopt);
    EXPECT_FALSE(g.state.restore_at);
}

TEST(ClipboardRestore, ANewRecordingPutsThePendingTextBackBeforeSaving) {
    FlowFixture f;
    f.clipboard().content = "mine";
    save_clipboard(f.state);
    ASSERT_TRUE(copy_to_clipboard(f.clipboard(), "dictated"));
    f.state.last_text = "dictated";
    schedule_restore(f.state, std::nullopt);

    save_clipboard(f.state);
    EXPECT_EQ(f.clipboard().content, "mine");
    EXPECT_EQ(f.state.saved_clipboard, "mine");
    EXPECT_FALSE(f.state.restore_at);
}

TEST(ClipboardRestore, AFailedPutIsReported) {
    FlowFixture f;
    f.state.saved_clipboard = "mine";
    f.state.last_text = "dictated";
    f.clipboard().content = "dictated";
    f.clipboard().refuse_writes = true;
    restore_clipboard(f.state);
    EXPECT_NE(f.log().find("clipboard: could not restore: set the clipboard: the clipboard is "
                           "held by another program"),
              std::string::npos);
    EXPECT_FALSE(f.state.saved_clipboard);
}

TEST(CharCount, CountsCharactersNotBytes) {
    EXPECT_EQ(char_count(""), 0u);
    EXPECT_EQ(char_count("héllo \u00b7 \U0001F600"), 9u);
}

}  // namespace
}  // namespace parlow
