/*
 * Follows streamed words from the recogniser's text to the focused window and the history.
 * update_partial and finish_phrase compare new text with pasted_text to find what is still to be
 * pasted, paste_streamed puts a phrase on the clipboard and presses the paste key, and
 * record_streamed_history writes out what streamed_text has gathered. The tests set up the
 * streaming state by hand, then read the clipboard writes, keystrokes, log and state that the
 * fixture exposes.
 */
#include <gtest/gtest.h>

#include "daemon/streaming.hpp"
#include "support/flow_fixture.hpp"

namespace parlow {
namespace {

using test::FlowFixture;

// Both messages are searched for in the log, so a change of wording in the daemon has to be made
// here too.
constexpr std::string_view kRevisedPartial =
    "streaming: revision past the pasted prefix; waiting for handoff";
constexpr std::string_view kRevisedFinal =
    "streaming: final phrase revised pasted text; not re-pasting it";

struct StreamFixture : FlowFixture {
    // A paste goes ahead only if the window in front is the run's own, so 7 has to match the
    // window that the fixture puts in front by default.
    StreamFixture() { state.streaming.emplace().stream_window = platform::WindowId{7}; }
};

// A word is pasted once two hypotheses in a row agree on it and it is complete in both. "the cat"
// then "the cat sat" share "the cat", but "cat" might still grow in the first, so only "the " goes
// out. "the cat sat on" then confirms "cat ". The comparison is by whole words: "the cats" starts
// with the letters of "the cat" and still counts as a revision.
TEST(UpdatePartial, PastesOnlyWordsTwoHypothesesShare) {
    struct Case {
        const char* name;
        const char* pasted;
        const char* partial;
        std::vector<std::string> hypotheses;
        std::vector<std::string> pastes;
        const char* pasted_after;
        bool revision_logged;
    };
    const Case cases[] = {
        {"stable words pasted as they settle",
         "",
         "",
         {"the cat", "the cat sat", "the cat sat on"},
         {"the ", "cat "},
         "the cat",
         false},
        {"a revision of pasted words waits",
         "the cat",
         "the cat sat",
         {"the hat sat down", "the hat sat down here"},
         {},
         "the cat",
         true},
        {"a pasted word that grew is a revision",
         "the cat",
         "the cats sat on",
         {"the cats sat on it"},
         {},
         "the cat",
         true},
        {"no complete word shared", "", "hello", {"help me"}, {}, "", false},
    };
    for (const auto& c : cases) {
        StreamFixture f;
        f.state.streaming->pasted_text = c.pasted;
        f.state.streaming->partial_text = c.partial;
        for (const auto& hypothesis : c.hypotheses) {
            ASSERT_TRUE(update_partial(f.state, hypothesis)) << c.name;
            // The next call compares its hypothesis with this one.
            f.state.streaming->partial_text = hypothesis;
        }
        EXPECT_EQ(f.clipboard().writes, c.pastes) << c.name;
        // Each clipboard write is followed by one paste keystroke.
        EXPECT_EQ(f.keystroke().targets.size(), c.pastes.size()) << c.name;
        EXPECT_EQ(f.state.streaming->pasted_text, c.pasted_after) << c.name;
        EXPECT_EQ(f.log().find(kRevisedPartial) != std::string::npos, c.revision_logged) << c.name;
    }
}

// A finished phrase needs no second hypothesis: whatever follows the pasted words goes out at
// once. With "the cat sat" pasted, "the cat sat on the mat" adds "on the mat ", whose closing
// space keeps the next phrase apart. A phrase that does not begin with the pasted words is only
// logged, since pasting it would repeat words already in the window. A blank phrase is not a
// revision.
TEST(FinishPhrase, PastesWhatTheFinishedPhraseAdds) {
    struct Case {
        const char* name;
        const char* pasted;
        const char* phrase;
        std::vector<std::string> pastes;
        bool revision_logged;
    };
    const Case cases[] = {
        {"the tail after the pasted words",
         "the cat sat",
         "the cat sat on the mat",
         {"on the mat "},
         false},
        {"nothing pasted yet", "", " hello there ", {"hello there "}, false},
        {"all of it pasted already", "the cat", "the cat", {}, false},
        {"pasted words revised", "the cat sat", "a cat sat on the mat", {}, true},
        {"a pasted word that grew", "the cat", "the cats", {}, true},
        {"empty phrase", "the cat", "  ", {}, false},
    };
    for (const auto& c : cases) {
        StreamFixture f;
        f.state.streaming->pasted_text = c.pasted;
        ASSERT_TRUE(finish_phrase(f.state, c.phrase)) << c.name;
        EXPECT_EQ(f.clipboard().writes, c.pastes) << c.name;
        EXPECT_EQ(f.log().find(kRevisedFinal) != std::string::npos, c.revision_logged) << c.name;
    }
}

TEST(PasteStreamed, PastesWithFillersAndRecordsWithout) {
    StreamFixture f;
    // The last argument marks the final phrase, which is pasted without a trailing space.
    ASSERT_TRUE(paste_streamed(f.state, "um so hello", false));
    ASSERT_TRUE(paste_streamed(f.state, "um", false));
    ASSERT_TRUE(paste_streamed(f.state, "there", true));

    // Fillers alone paste nothing; the clipboard keeps what was said.
    EXPECT_EQ(f.clipboard().writes, (std::vector<std::string>{"um so hello ", "there"}));
    // The history text has no fillers and gets a space after each phrase, the final one too.
    EXPECT_EQ(f.state.streaming->streamed_text, "so hello there ");
    EXPECT_EQ(f.status().text, "there");
    EXPECT_EQ(f.state.kept.last_text, "there");
    // The count is of the text without fillers: "so hello" has 8 characters, "um so hello" would
    // have 11.
    EXPECT_NE(f.log().find("streamed 8 chars"), std::string::npos);
}

TEST(PasteStreamed, EndsTheRunWhereThePasteCannotGo) {
    struct Case {
        const char* name;
        std::function<void(FlowFixture&)> arrange;
        const char* error;
        const char* notice;  // empty: none
    };
    // error is what the caller gets back, notice what the log must contain. Notices are matched as
    // substrings, so a shorter one also fits a longer message.
    const Case cases[] = {
        {"another window in front",
         [](FlowFixture& f) { f.windows().front = platform::WindowId{8}; },
         "Focus changed; paste it yourself", "Streaming stopped: Focus changed; paste it yourself"},
        {"no window can be read", [](FlowFixture& f) { f.windows().front.reset(); },
         "Could not read the focused window; paste it yourself",
         "Streaming stopped: Could not read the focused window; paste it yourself"},
        {"no streaming window", [](FlowFixture& f) { f.state.streaming->stream_window.reset(); },
         "Focus changed; paste it yourself", "Streaming stopped: Focus changed"},
        {"paste mode none", [](FlowFixture& f) { f.state.config.paste = PasteMode::None; },
         "no paste tool", "Streaming stopped: No paste tool available"},
        {"no paste tool in this session", [](FlowFixture& f) { f.desktop->tools.clear(); },
         "no paste tool", "Streaming stopped: No paste tool available"},
        {"the keystroke fails", [](FlowFixture& f) { f.keystroke().failure = "press ctrl: gone"; },
         "stream paste: press ctrl: gone", "Streaming stopped: Paste failed; paste it yourself"},
    };
    for (const auto& c : cases) {
        StreamFixture f;
        c.arrange(f);
        // The clipboard is filled even when the paste is then refused, which is why each case
        // finds "hello " there afterwards.
        auto pasted = paste_streamed(f.state, "hello", false);
        ASSERT_FALSE(pasted) << c.name;
        EXPECT_EQ(pasted.error().format_line(), c.error) << c.name;
        // The phrase stays on the clipboard for the user.
        EXPECT_EQ(f.clipboard().content, "hello ") << c.name;
        if (*c.notice != '\0') {
            EXPECT_NE(f.log().find(c.notice), std::string::npos) << c.name;
        }
    }
}

// Text that cannot even reach the clipboard goes to kept.pending, in order, and is delivered
// later. The error kind Told says that the user has had a notice already.
TEST(PasteStreamed, APhraseTheClipboardRefusesIsKeptWithTheTranscriptsBeforeIt) {
    StreamFixture f;
    f.clipboard().refuse_writes = true;
    auto refused = paste_streamed(f.state, "hello", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Told) << "no second notice";
    EXPECT_EQ(f.state.kept.pending, (std::vector<std::string>{"hello "}));
    EXPECT_NE(f.log().find("Transcript kept: The clipboard is busy"), std::string::npos);

    // A later run's phrase waits behind it, without touching the clipboard.
    f.state.streaming.emplace().stream_window = platform::WindowId{7};
    // The clipboard still refuses, and writing "again" ahead of the older "hello " would put them
    // out of order.
    ASSERT_FALSE(paste_streamed(f.state, "again", true));
    EXPECT_EQ(f.state.kept.pending, (std::vector<std::string>{"hello ", "again"}));
    EXPECT_TRUE(f.keystroke().targets.empty());
    EXPECT_EQ(f.state.streaming->streamed_text, "again ") << "the history still gets it";

    f.clipboard().refuse_writes = false;
    // With the clipboard free again, one event delivers both entries, each trimmed and on a line
    // of its own.
    ASSERT_TRUE(f.handle_next_event());
    EXPECT_EQ(f.clipboard().content, "hello\nagain");
}

TEST(PasteStreamed, FakeDeliveryLeavesTheDesktopAlone) {
    StreamFixture f;
    f.state.fake_delivery = true;
    f.clipboard().content = "mine";
    ASSERT_TRUE(paste_streamed(f.state, "hello", true));
    // No writes at all, so the user's "mine" stays, while the history text grows as in a real
    // delivery.
    EXPECT_TRUE(f.clipboard().writes.empty());
    EXPECT_TRUE(f.keystroke().targets.empty());
    EXPECT_EQ(f.state.streaming->streamed_text, "hello ");
    EXPECT_NE(f.log().find("streamed (fake delivery)"), std::string::npos);
}

TEST(RecordStreamedHistory, WritesOneRowWhenHistoryIsOn) {
    StreamFixture f;
    f.state.streaming->streamed_text = "one two ";
    record_streamed_history(f.state);
    EXPECT_TRUE(f.history().empty());
    // With history off the text waits for the next recording start.
    EXPECT_EQ(f.state.streaming->streamed_text, "one two ");

    f.state.config.history = true;
    record_streamed_history(f.state);
    // The first call empties streamed_text, so the second finds nothing and adds no duplicate row.
    // The row itself loses the trailing space.
    record_streamed_history(f.state);
    EXPECT_EQ(f.history(), (std::vector<std::string>{"one two"}));
    EXPECT_EQ(f.state.streaming->streamed_text, "");
}

}  // namespace
}  // namespace parlow
