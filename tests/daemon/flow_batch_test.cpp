/*
 * Drives the daemon's batch dictation by direct calls on a fixture whose clipboard, keyboard,
 * windows and decoder queue are fakes. The tests follow one dictation: a recording starts, its end
 * turns the capture into a decode job, and the transcript that comes back is copied, pasted and
 * logged. Work that ends on another thread, such as a clipboard retry or the desktop's leave to
 * type, comes back as an event, and the state changes once handle_next_event has run it on the
 * test's thread. The phase ties the steps together, so tests that skip a step set the phase by
 * hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <thread>

#include "audio/wav.hpp"
#include "daemon/delivery.hpp"
#include "daemon/flow.hpp"
#include "daemon/loop.hpp"
#include "support/flow_fixture.hpp"
#include "transcript/chord.hpp"

namespace parlow {
namespace {

using test::FlowFixture;
using test::joined;
using test::silence;
using test::tone;

// The state just after a batch clip went to the decoder.
struct DecodingFixture : FlowFixture {
    // Window 7 is also the fixture's front window, so a delivery pastes unless a test moves the
    // focus or clears the target. The delivery clears capture_stopped again.
    DecodingFixture() {
        state.target_window = platform::WindowId{7};
        state.capture_stopped = DaemonClock::now();
        set_phase(state, Phase::Decoding);
    }
    // Generation 1 is the one a new fixture starts with, so the default counts as current. The
    // 20.0 is the decode time in milliseconds that later shows up in the timings and the log.
    void deliver(std::string text, uint64_t generation = 1) {
        deliver_transcript(state, Transcript{20.0f, generation, std::move(text)});
    }
};

TEST(DeliverTranscript, PastesAndRecordsTheDelivery) {
    DecodingFixture f;
    f.state.config.history = true;
    f.clipboard().content = "mine";
    // The user's text has to be saved before the delivery overwrites it; without a saved text no
    // restore is scheduled.
    save_clipboard(f.state);
    f.deliver("  hello there ");

    // The outer blanks are stripped and one trailing space is added for the clipboard alone.
    // History, status and the logged count use the bare text, 11 characters here.
    EXPECT_EQ(f.clipboard().content, "hello there ");
    EXPECT_EQ(f.keystroke().targets, (std::vector<platform::WindowId>{{7}}));
    EXPECT_EQ(f.history(), (std::vector<std::string>{"hello there"}));
    DaemonStatus status = f.status();
    EXPECT_EQ(status.phase, Phase::Idle);
    EXPECT_EQ(status.text, "hello there");
    ASSERT_TRUE(status.timings);
    EXPECT_EQ(status.timings->decode_ms, 20.0f);
    EXPECT_TRUE(status.timings->copy_ms && status.timings->paste_ms);
    EXPECT_GE(status.timings->total_ms, 0.0f);
    EXPECT_FALSE(f.state.capture_stopped);
    EXPECT_NE(f.log().find("delivered 11 chars \u00b7 decode 20 ms \u00b7 copy "),
              std::string::npos);
    // The user's text comes back once the paste has landed.
    EXPECT_TRUE(f.state.kept.restore_at);
}

// Table of deliveries that differ from the plain paste in one condition each. Where a paste cannot
// go ahead but the clipboard works, the transcript stays on the clipboard and a notice says why.
TEST(DeliverTranscript, EveryOtherEnding) {
    // A clipboard of nullopt means that no text reached it. Each entry of logged is a substring
    // that must turn up somewhere in the log, in no set order. A last_error of nullopt demands
    // that no error is left in the status, and timed says whether the status carries timings at
    // all.
    struct Case {
        const char* name;
        const char* text;
        std::function<void(DecodingFixture&)> arrange;
        std::optional<std::string> clipboard;
        std::vector<std::string> logged;
        std::optional<std::string> last_error;
        bool timed;
    };
    auto nothing = [](DecodingFixture&) {};
    const Case cases[] = {
        {"no paste tool",
         "hello",
         [](DecodingFixture& f) { f.desktop->tools.clear(); },
         "hello ",
         {"Transcript copied: No paste tool available: XTest is not installed; wtype is not "
          "installed; RemoteDesktop portal is not installed; ydotool is not installed\n",
          "delivered 5 chars"},
         std::nullopt,
         true},
        {"paste mode none",
         "hello",
         [](DecodingFixture& f) { f.state.config.paste = PasteMode::None; },
         "hello ",
         {"Transcript copied: No paste tool available: pasting is off\n"},
         std::nullopt,
         true},
        {"the paste fails",
         "hello",
         [](DecodingFixture& f) { f.keystroke().failure = "press ctrl: refused"; },
         "hello ",
         {"paste failed: press ctrl: refused", "Transcript copied: Paste failed; paste it yourself",
          "delivered 5 chars"},
         "paste failed: press ctrl: refused",
         true},
        {"focus changed",
         "hello",
         [](DecodingFixture& f) { f.windows().front = platform::WindowId{8}; },
         "hello ",
         {"Transcript copied: Focus changed; paste it yourself"},
         std::nullopt,
         true},
        {"no window in front",
         "hello",
         [](DecodingFixture& f) { f.windows().front.reset(); },
         "hello ",
         {"Transcript copied: Could not read the focused window; paste it yourself"},
         std::nullopt,
         true},
        {"the hotkey still held",
         "hello",
         [](DecodingFixture& f) { f.keystroke().keys_held = true; },
         "hello ",
         {"Transcript copied: Hotkey still held; paste it yourself"},
         std::nullopt,
         true},
        {"another window in front once the keys are up",
         "hello",
         [](DecodingFixture& f) {
             // The hook runs while the delivery waits for the keys, so the focus is right at the
             // start and wrong afterwards. A window check made just once, before the wait, would
             // paste into window 8. Capturing the fixture by reference holds because the hook runs
             // inside its own deliver call.
             f.keystroke().on_wait = [&f] { f.windows().front = platform::WindowId{8}; };
         },
         "hello ",
         {"Transcript copied: Focus changed; paste it yourself"},
         std::nullopt,
         true},
        {"no target window",
         "hello",
         [](DecodingFixture& f) { f.state.target_window.reset(); },
         "hello ",
         {"Transcript copied: Focus changed; paste it yourself"},
         std::nullopt,
         true},
        {"the rules of a re-read configuration",
         "hello",
         [](DecodingFixture& f) {
             // The new rules arrive after the clip went to the decoder, yet they apply to its
             // transcript: replacements are read at delivery, not at recording. The revision goes
             // from 0 to 1.
             Config config = f.state.config;
             config.replacements = {{"hello", "Howdy"}};
             apply_config(f.state, std::move(config));
         },
         "Howdy ",
         {"config applied (revision 1)", "delivered 5 chars"},
         std::nullopt,
         true},
        {"trailing space off",
         "hello",
         [](DecodingFixture& f) { f.state.config.trailing_space = false; },
         "hello",
         {},
         std::nullopt,
         true},
        {"spoken discard",
         "scratch that",
         nothing,
         std::nullopt,
         {"command: discard", "Discarded: Nothing was pasted"},
         std::nullopt,
         false},
        {"fillers only",
         "um uh",
         nothing,
         std::nullopt,
         {"Nothing to paste: The cleanup pass emptied the transcript"},
         std::nullopt,
         false},
        {"empty transcript", "   ", nothing, std::nullopt, {}, std::nullopt, false},
        {"the clipboard refuses the text",
         "hello",
         [](DecodingFixture& f) { f.clipboard().refuse_writes = true; },
         std::nullopt,
         {"clipboard: set clipboard text: the clipboard is held by another program; the "
          "transcript is kept until the clipboard takes it",
          "Transcript kept: The clipboard is busy; the transcript goes on it as soon as it can"},
         "set clipboard text: the clipboard is held by another program",
         true},
        {"fake delivery",
         "hello",
         [](DecodingFixture& f) { f.state.fake_delivery = true; },
         std::nullopt,
         {"delivered (fake delivery)"},
         std::nullopt,
         true},
    };
    // A new fixture for each case keeps log, clipboard and hooks from leaking into the next one.
    for (const auto& c : cases) {
        DecodingFixture f;
        c.arrange(f);
        f.deliver(c.text);
        DaemonStatus status = f.status();
        EXPECT_EQ(status.phase, Phase::Idle) << c.name;
        EXPECT_EQ(f.clipboard().content, c.clipboard) << c.name;
        for (const auto& line : c.logged) {
            EXPECT_NE(f.log().find(line), std::string::npos) << c.name << ": " << line;
        }
        EXPECT_EQ(status.last_error, c.last_error) << c.name;
        EXPECT_EQ(status.timings.has_value(), c.timed) << c.name;
        // No case saved a clipboard beforehand, so there is nothing to schedule a restore for,
        // even where the paste succeeds.
        EXPECT_FALSE(f.state.kept.restore_at) << c.name;
        EXPECT_FALSE(f.state.quit_requested) << c.name;
        // The keystroke check is skipped for any log with a delivered line, and that takes in the
        // fake delivery and some endings that merely copied.
        if (f.log().find("delivered ") == std::string::npos) {
            EXPECT_TRUE(f.keystroke().targets.empty()) << c.name << ": nothing is typed";
        }
    }
}

// The clipboard takes the text while the keys and the window are looked at;
// its answer still comes before the chord, and a refusal types nothing even
// where the keys or the window would have stopped the paste anyway.
TEST(DeliverTranscript, TheCopyIsAnsweredOnlyBeforeTheChord) {
    // The two inputs refused and keys_held are crossed in full. Text is typed in one of the four
    // combinations, with the copy taken and the keys up.
    struct Case {
        const char* name;
        bool refused;
        bool keys_held;
        bool typed;
        std::string logged;
    };
    const Case cases[] = {
        {"taken", false, false, true, "delivered 5 chars"},
        {"taken, keys held", false, true, false, "Hotkey still held"},
        {"refused", true, false, false, "the transcript is kept until the clipboard takes it"},
        {"refused, keys held", true, true, false,
         "the transcript is kept until the clipboard takes it"},
    };
    for (const auto& c : cases) {
        DecodingFixture f;
        // The fake leaves a write unanswered for now, so the delivery can start its wait for the
        // keys while the copy is still open.
        f.clipboard().answers_late = true;
        f.clipboard().refuse_writes = c.refused;
        f.keystroke().keys_held = c.keys_held;
        // The start value differs from nullopt on purpose: if the wait hook did not run, the text
        // would still be there and the comparison below would fail.
        std::optional<std::string> copied_during_wait = "unset";
        f.keystroke().on_wait = [&] { copied_during_wait = f.clipboard().content; };
        std::optional<std::string> copied_at_chord;
        // Reads the clipboard at the moment of the chord. The application pastes what it finds
        // then, so the text must already be in place.
        f.keystroke().on_paste = [&] { copied_at_chord = f.clipboard().content; };
        f.deliver("hello");

        EXPECT_EQ(copied_during_wait, std::nullopt) << c.name << ": the copy overlaps the wait";
        EXPECT_EQ(f.keystroke().targets.size(), c.typed ? 1u : 0u) << c.name;
        if (c.typed) {
            EXPECT_EQ(copied_at_chord, "hello ") << c.name;
        }
        EXPECT_EQ(f.state.kept.pending.size(), c.refused ? 1u : 0u) << c.name;
        EXPECT_EQ(f.clipboard().content, c.refused ? std::nullopt : std::optional("hello "))
            << c.name;
        EXPECT_NE(f.log().find(c.logged), std::string::npos) << c.name << "\n" << f.log();
        if (c.refused) {
            // With the clipboard refused and the keys held, the refusal alone is reported. The
            // notice about the hotkey tells the user to paste, and there would be nothing to
            // paste.
            EXPECT_EQ(f.log().find("Hotkey still held"), std::string::npos) << c.name;
            EXPECT_FALSE(f.status().timings->copy_ms) << c.name;
        } else {
            EXPECT_TRUE(f.status().timings->copy_ms) << c.name;
        }
        EXPECT_EQ(f.status().phase, Phase::Idle) << c.name;
    }
}

// A refused transcript is kept in pending and offered again in the background. Once a try
// succeeds, an event clears it from pending and removes the error, but the user has to paste it.
TEST(DeliverTranscript, ATranscriptTheClipboardRefusedGoesOnItOnceItTakesIt) {
    DecodingFixture f;
    f.state.config.history = true;
    f.clipboard().refuse_writes = true;
    // Atomic because the hook is also called from the thread that retries, while this thread polls
    // the count.
    std::atomic<int> tries = 0;
    f.clipboard().on_write = [&] { ++tries; };
    f.deliver("hello");
    EXPECT_EQ(f.log().find("did not transcribe"), std::string::npos) << f.log();
    EXPECT_EQ(f.state.kept.pending, (std::vector<std::string>{"hello "}));
    EXPECT_EQ(f.status().text, "hello");
    EXPECT_EQ(f.history(), (std::vector<std::string>{"hello"})) << "kept in the history too";
    // The count takes in the delivery's own write, so reaching three shows that a retry which is
    // refused is followed by another.
    EXPECT_TRUE(test::eventually([&] { return tries >= 3; })) << "refused again: offered again";

    f.clipboard().refuse_writes = false;
    // The successful retry is reported by an event. Until it is handled here, pending and the
    // error in the status stay as they were.
    ASSERT_TRUE(f.handle_next_event());
    EXPECT_EQ(f.clipboard().content, "hello ");
    EXPECT_TRUE(f.state.kept.pending.empty());
    EXPECT_EQ(f.state.kept.last_text, "hello ");
    EXPECT_FALSE(f.status().last_error);
    EXPECT_NE(
        f.log().find("Transcript copied: The clipboard took the transcript; paste it yourself"),
        std::string::npos)
        << f.log();
    EXPECT_TRUE(f.keystroke().targets.empty())
        << "nothing is typed into a window that may have changed";
}

// While one transcript waits, later ones queue up behind it and do not reach the clipboard ahead
// of it, which would lose the spoken order.
TEST(DeliverTranscript, NewerTranscriptsJoinTheKeptOnesInOrder) {
    DecodingFixture f;
    f.clipboard().refuse_writes = true;
    f.deliver("first one");
    size_t refused_writes = f.clipboard().writes.size();
    // The delivery before left the phase at Idle, so it is put back to what it is when a
    // transcript arrives.
    set_phase(f.state, Phase::Decoding);
    f.deliver("second");
    set_phase(f.state, Phase::Decoding);
    f.deliver("third");
    EXPECT_EQ(f.state.kept.pending, (std::vector<std::string>{"first one ", "second ", "third "}));
    EXPECT_NE(f.log().find("clipboard: the transcript waits with 2 kept before it"),
              std::string::npos);
    EXPECT_EQ(f.status().phase, Phase::Idle);
    EXPECT_TRUE(f.keystroke().targets.empty());

    f.clipboard().refuse_writes = false;
    ASSERT_TRUE(f.handle_next_event());
    // In the joined text the trailing space of each transcript but the last gives way to a line
    // feed: "first one ", "second " and "third " become three lines, with one space at the very
    // end.
    EXPECT_EQ(f.clipboard().content, "first one\nsecond\nthird ");
    EXPECT_EQ(f.clipboard().writes.size(), refused_writes + 1) << "one write puts them all";
    EXPECT_TRUE(f.state.kept.pending.empty());
    std::string log = f.log();
    EXPECT_NE(log.find("Transcript copied: The clipboard took 3 transcripts, one a line; paste "
                       "them yourself"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("The clipboard took the transcript"), std::string::npos) << "one notice";

    // The clipboard is the main thread's again: the next dictation pastes.
    set_phase(f.state, Phase::Decoding);
    f.deliver("fourth");
    EXPECT_EQ(f.clipboard().content, "fourth ");
    EXPECT_EQ(f.keystroke().targets.size(), 1u);
}

// Starting a recording normally saves the user's clipboard, and that read would block while a
// write hangs. With a transcript still waiting, the press has to skip the read and record at once.
TEST(DeliverTranscript, APressWhileTheClipboardIsRetriedRecordsAtOnce) {
    DecodingFixture f;
    fs::path wav = f.home.root() / "clip.wav";
    ASSERT_TRUE(write_wav(wav, tone(1.0f), 16000));
    f.state.sound.fake_audio = wav.string();
    f.clipboard().content = "mine";
    f.clipboard().refuse_writes = true;
    // A retry that hangs, as wl-copy does while GNOME Shell has the focus,
    // until the test lets it go; the main thread's own writes go through.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> hung = false;
    const auto main_thread = std::this_thread::get_id();
    f.clipboard().on_write = [&, released] {
        // The thread check lets the delivery's own write through, and the exchange lets one retry
        // in. A second set_value on the same promise would throw, so later retries must pass by.
        if (std::this_thread::get_id() != main_thread && !hung.exchange(true)) {
            entered.set_value();
            released.wait();
        }
    };
    f.deliver("hello");
    // Blocks until the retry is known to hang. Without this the press could be handled before the
    // clipboard is busy, and the test would prove nothing.
    entered.get_future().wait();

    // The hung clipboard would hold a read up too.
    bool read = false;
    f.clipboard().on_read = [&] { read = true; };
    handle_daemon_event(f.state, Toggle{});
    // The phase is read while the write still hangs, but checked after the release, so that no
    // check stands between the hung thread and its release.
    bool recording = f.status().phase == Phase::Recording;
    release.set_value();
    EXPECT_TRUE(recording);
    EXPECT_FALSE(read) << "the press waited on the clipboard";
    EXPECT_FALSE(f.state.kept.saved_clipboard) << "nothing of the user's to give back";

    f.clipboard().refuse_writes = false;
    // The retry's success is handled during the new recording, and the kept transcript still
    // reaches the clipboard.
    ASSERT_TRUE(f.handle_next_event());
    EXPECT_EQ(f.clipboard().content, "hello ");
}

// wl-copy while GNOME Shell has the focus: a write hangs for seconds. The
// delivery waits for it a bounded time; the transcript is kept, and goes on
// the clipboard once the write ends.
TEST(DeliverTranscript, AStallingClipboardHoldsTheDeliveryUpOnlyBriefly) {
    DecodingFixture f;
    f.clipboard().stalls = true;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> hung = false;
    f.clipboard().on_write = [&, released] {
        // Just the first write hangs. The exchange returns the old value, so later calls see true
        // and go straight through, as the second delivery below needs.
        if (!hung.exchange(true)) {
            released.wait();
        }
    };
    f.deliver("hello");
    EXPECT_EQ(f.state.kept.pending, (std::vector<std::string>{"hello "}));
    EXPECT_EQ(f.status().phase, Phase::Idle);
    EXPECT_TRUE(f.keystroke().targets.empty());
    EXPECT_NE(f.log().find("clipboard: set clipboard text: the clipboard did not take it within "
                           "500 ms; the transcript is kept until the clipboard takes it"),
              std::string::npos)
        << f.log();

    release.set_value();
    // The write that had hung now ends, and its event moves the transcript out of pending. The
    // notice asks the user to paste, since the moment for typing has passed.
    ASSERT_TRUE(f.handle_next_event());
    EXPECT_EQ(f.clipboard().content, "hello ");
    EXPECT_TRUE(f.state.kept.pending.empty());
    EXPECT_NE(
        f.log().find("Transcript copied: The clipboard took the transcript; paste it yourself"),
        std::string::npos);

    // A write that does not hang is pasted as ever.
    set_phase(f.state, Phase::Decoding);
    f.deliver("again");
    EXPECT_EQ(f.clipboard().content, "again ");
    EXPECT_EQ(f.keystroke().targets.size(), 1u);
}

// The portal's consent dialog is up: the main loop goes on, and the paste
// follows the desktop's answer, which comes from the tool's own thread.
TEST(DeliverTranscript, APasteTheDesktopHasNotAllowedYetGoesAheadOnceItHas) {
    DecodingFixture f;
    f.clipboard().content = "mine";
    save_clipboard(f.state);
    f.keystroke().is_ready = false;
    f.deliver("hello");
    EXPECT_EQ(f.clipboard().content, "hello ");
    EXPECT_TRUE(f.keystroke().waits.empty()) << "the keys are looked at after the answer";
    EXPECT_EQ(f.status().phase, Phase::Idle);
    EXPECT_NE(f.log().find("paste: waiting for the desktop to allow typing"), std::string::npos);
    ASSERT_EQ(f.keystroke().prepared.size(), 1u);

    f.keystroke().is_ready = true;
    // Runs the callback on another thread, as the real tool does. The join makes sure that the
    // answer has been given before the event is awaited.
    std::thread(f.keystroke().prepared[0]).join();
    ASSERT_TRUE(f.handle_next_event());
    EXPECT_EQ(f.keystroke().waits.size(), 1u);
    // The target is still window 7, the one noted before the wait.
    EXPECT_EQ(f.keystroke().targets, (std::vector<platform::WindowId>{{7}}));
    EXPECT_NE(f.log().find("delivered 5 chars"), std::string::npos) << f.log();
    EXPECT_TRUE(f.state.kept.restore_at) << "the user's text comes back after the paste";
}

// Two ways in which a waiting paste comes to nothing: the desktop's answer is followed by a
// failure, or a new recording starts before it. In both the transcript stays on the clipboard, and
// the user's saved text is not put back over it.
TEST(DeliverTranscript, APasteTheDesktopRefusesOrThatARecordingOvertakesKeepsTheTranscript) {
    struct Case {
        const char* name;
        // Runs between the delivery and the desktop's answer, while the paste is still waiting.
        std::function<void(DecodingFixture&)> meanwhile;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"refused",
         [](DecodingFixture& f) { f.keystroke().failure = "the remote keyboard was declined"; },
         {"paste failed: the remote keyboard was declined",
          "Transcript copied: Paste failed; paste it yourself"}},
        {"a new recording first",
         [](DecodingFixture& f) {
             fs::path wav = f.home.root() / "clip.wav";
             // A fatal assertion returns from the enclosing function, here the lambda and not the
             // test. The loop would go on with the checks after it.
             ASSERT_TRUE(write_wav(wav, tone(1.0f), 16000));
             f.state.sound.fake_audio = wav.string();
             ASSERT_TRUE(start_recording(f.state, false));
         },
         {"Transcript copied: The desktop has not allowed typing yet; paste it yourself"}},
    };
    for (const Case& c : cases) {
        DecodingFixture f;
        f.clipboard().content = "mine";
        save_clipboard(f.state);
        f.keystroke().is_ready = false;
        f.deliver("hello");
        c.meanwhile(f);
        f.keystroke().is_ready = true;
        // A new recording asks again; the desktop's one answer serves both.
        ASSERT_FALSE(f.keystroke().prepared.empty());
        // Answers the first request, the one the delivery made. The failure or the new recording
        // is already in place, so the late answer must not type anything.
        std::thread(f.keystroke().prepared[0]).join();
        ASSERT_TRUE(f.handle_next_event());
        for (const std::string& line : c.told) {
            EXPECT_NE(f.log().find(line), std::string::npos) << c.name << ": " << f.log();
        }
        EXPECT_EQ(f.clipboard().content, "hello ") << c.name;
        EXPECT_TRUE(f.keystroke().targets.empty()) << c.name;
        EXPECT_FALSE(f.state.kept.restore_at) << c.name;
    }
}

// The desktop is asked while the user speaks, so that the first paste, a
// streamed phrase above all, finds the answer in.
TEST(StartRecording, AsksTheDesktopForLeaveToTypeWhileTheUserSpeaks) {
    for (bool streaming : {false, true}) {
        DecodingFixture f;
        fs::path wav = f.home.root() / "clip.wav";
        ASSERT_TRUE(write_wav(wav, tone(1.0f), 16000));
        f.state.sound.fake_audio = wav.string();
        f.keystroke().is_ready = false;
        ASSERT_TRUE(start_recording(f.state, streaming));
        ASSERT_EQ(f.keystroke().prepared.size(), 1u) << streaming;
        f.keystroke().is_ready = true;
        std::thread(f.keystroke().prepared[0]).join();
        ASSERT_TRUE(f.handle_next_event());
        EXPECT_EQ(f.status().phase, Phase::Recording) << "an answer with no paste waiting";
        EXPECT_TRUE(f.keystroke().targets.empty()) << streaming;
    }
}

// Just one hotkey is set here; ctrl+shift+space is what the other one has by default. Both are
// waited for in a single call, because a modifier still held down would mix with the paste chord.
TEST(DeliverTranscript, ThePasteWaitsForBothHotkeysKeys) {
    DecodingFixture f;
    f.state.config.hotkey = "alt+f9";
    f.deliver("hello");
    ASSERT_EQ(f.keystroke().waits.size(), 1u);
    EXPECT_EQ(f.keystroke().waits[0],
              (std::vector<Chord>{*parse_chord("alt+f9"), *parse_chord("ctrl+shift+space")}));
}

// The timings exist in both cases, but a step that did not run has no value in them. After a focus
// change there is a copy time and no paste time; with fake delivery there is neither.
TEST(DeliverTranscript, FocusChangeAndFakeDeliveryRecordNoPasteTime) {
    DecodingFixture moved;
    moved.windows().front = platform::WindowId{8};
    moved.deliver("hello");
    ASSERT_TRUE(moved.status().timings);
    EXPECT_TRUE(moved.status().timings->copy_ms);
    EXPECT_FALSE(moved.status().timings->paste_ms);

    DecodingFixture fake;
    fake.state.fake_delivery = true;
    fake.deliver("hello");
    ASSERT_TRUE(fake.status().timings);
    EXPECT_FALSE(fake.status().timings->copy_ms);
    EXPECT_FALSE(fake.status().timings->paste_ms);
}

// The phrase is taken as a command and not as text, so it asks the daemon to quit and puts nothing
// on the clipboard.
TEST(DeliverTranscript, SpokenQuitEndsTheDaemon) {
    DecodingFixture f;
    f.deliver("quit parlow");
    EXPECT_TRUE(f.state.quit_requested);
    EXPECT_NE(f.log().find("command: quit"), std::string::npos);
    EXPECT_FALSE(f.clipboard().content);
}

// Generation 0 is older than the fixture's 1. The phase has to stay at Decoding, because the
// transcript of the current clip may still be on its way; going Idle here would end that dictation
// early.
TEST(DeliverTranscript, AStaleTranscriptIsDroppedUnread) {
    DecodingFixture f;
    f.deliver("hello", 0);
    EXPECT_EQ(f.status().phase, Phase::Decoding);
    EXPECT_FALSE(f.clipboard().content);
    EXPECT_FALSE(f.status().text);
}

// A recording under way with an open capture. Tests append samples to it and then end it.
struct EndFixture : FlowFixture {
    EndFixture() {
        give_capture();
        set_phase(state, Phase::Recording);
    }
};

// Ending a capture hands the clip to the decoder as one job marked with the current generation, by
// which a stale transcript can be told later.
TEST(EndBatchCapture, SendsThePreparedClip) {
    EndFixture f;
    f.append(joined({tone(0.6f), silence(0.4f)}));
    ASSERT_TRUE(end_batch_capture(f.state));

    auto jobs = f.take_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].kind, DecodeJob::Kind::Batch);
    EXPECT_EQ(jobs[0].generation, 1u);
    EXPECT_EQ(jobs[0].chunk_seconds, 20.0f);
    // 0.6 s of tone and 0.4 s of silence are 16000 samples at 16 kHz. The margin of 1200 samples
    // is 75 ms.
    EXPECT_NEAR(static_cast<double>(jobs[0].samples.size()), 16000.0, 1200.0);
    EXPECT_EQ(f.status().phase, Phase::Decoding);
    EXPECT_FALSE(f.state.capture);
    // The fixture did not set a target, so the window in front was noted when the capture ended.
    // That is the window the delivery later compares with.
    EXPECT_EQ(f.state.target_window, platform::WindowId{7});
    EXPECT_TRUE(f.state.capture_stopped);
    EXPECT_NE(f.log().find("capture 1.0s rms 0.1643"), std::string::npos) << f.log();
}

// Which clips are sent, and how long they are once prepared. A clip under 0.3 s is dropped,
// max_seconds cuts a longer one, and a lost device does not discard audio that is long enough.
TEST(EndBatchCapture, ClipLengthRules) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        uint32_t rate;
        unsigned channels;
        float max_seconds;
        const char* device_error;
        std::optional<double> sent_seconds;  // nothing: no job
        // An empty string is found at position 0 of any log, so those rows check nothing here.
        const char* logged;
    };
    const Case cases[] = {
        {"shorter than 0.3 s", tone(0.2f), 16000, 1, 300.0f, nullptr, std::nullopt, ""},
        {"device lost at once", tone(0.2f), 16000, 1, 300.0f, "unplugged", std::nullopt,
         "audio device failed before anything was captured: unplugged"},
        {"device lost later", tone(1.0f), 16000, 1, 300.0f, "unplugged", 1.0,
         "audio device failed mid-capture (unplugged); delivering 1.0s"},
        // Stopped at the time limit: delivered up to the limit.
        {"past the limit", tone(6.0f), 16000, 1, 5.0f, nullptr, 5.0, "capture 6.0s"},
        {"no limit", tone(6.0f), 16000, 1, 0.0f, nullptr, 6.0, ""},
        {"stereo at 48 kHz", tone(2.0f, 48000), 48000, 2, 300.0f, nullptr, 1.0, ""},
    };
    for (const auto& c : cases) {
        FlowFixture f;
        f.give_capture(c.rate, c.channels);
        f.append(c.samples);
        f.state.config.max_seconds = c.max_seconds;
        if (c.device_error != nullptr) {
            f.state.capture->error->write(
                [&](std::optional<std::string>& e) { e = c.device_error; });
        }
        set_phase(f.state, Phase::Recording);
        // Dropped clips and a lost device count as success too; they show in the phase and the
        // log, not in the result.
        ASSERT_TRUE(end_batch_capture(f.state)) << c.name;
        auto jobs = f.take_jobs();
        if (!c.sent_seconds) {
            EXPECT_TRUE(jobs.empty()) << c.name;
            EXPECT_EQ(f.status().phase, Phase::Idle) << c.name;
        } else {
            ASSERT_EQ(jobs.size(), 1u) << c.name;
            // Jobs are at 16 kHz whatever the capture's rate, so the length is worked out with
            // 16000 for each row. The margin of 0.08 s is 1280 samples.
            EXPECT_NEAR(static_cast<double>(jobs[0].samples.size()) / 16000.0, *c.sent_seconds,
                        0.08)
                << c.name;
            EXPECT_EQ(f.status().phase, Phase::Decoding) << c.name;
        }
        EXPECT_NE(f.log().find(c.logged), std::string::npos) << c.name;
    }
}

// A recording phase without a capture must not get stuck: the call succeeds, sends no job and
// returns to Idle.
TEST(EndBatchCapture, NoCaptureGoesIdle) {
    FlowFixture f;
    set_phase(f.state, Phase::Recording);
    ASSERT_TRUE(end_batch_capture(f.state));
    EXPECT_EQ(f.status().phase, Phase::Idle);
    EXPECT_TRUE(f.take_jobs().empty());
}

TEST(EndBatchCapture, AGoneDecoderIsAnError) {
    EndFixture f;
    f.append(tone(1.0f));
    // Assigning a new receiver drops the one the daemon sends to, so the next send has no reader.
    f.jobs = Receiver<DecodeJob>();
    auto ended = end_batch_capture(f.state);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().format_line(), "decoder thread is gone");
}

// Points the recorder at a WAV file of the given length, so start_recording opens without a
// microphone.
struct FakeAudioFixture : FlowFixture {
    explicit FakeAudioFixture(float seconds = 1.0f) {
        wav = home.root() / "clip.wav";
        // A fatal assertion cannot be used in a constructor, so a failed write is reported here
        // and the test carries on.
        EXPECT_TRUE(write_wav(wav, tone(seconds), 16000));
        state.sound.fake_audio = wav.string();
    }
    fs::path wav;
};

// One start does several things: it applies the held configuration (revision 3 to 4), saves the
// user's clipboard, raises the generation from 1 to 2 and queues a preload, so that an unloaded
// recogniser is ready by the time the clip ends.
TEST(StartRecording, OpensTheCaptureAndPreloads) {
    FakeAudioFixture f;
    f.state.config_revision = 3;
    f.state.pending_config = default_config();
    f.clipboard().content = "mine";
    f.state.recogniser_unloaded = true;
    ASSERT_TRUE(start_recording(f.state, false));

    EXPECT_EQ(f.state.generation->load(), 2u);
    EXPECT_FALSE(f.state.recogniser_unloaded);
    EXPECT_FALSE(f.state.pending_config);
    EXPECT_EQ(f.state.config_revision, 4u);
    EXPECT_EQ(f.state.kept.saved_clipboard, "mine");
    EXPECT_FALSE(f.state.streaming);
    DaemonStatus status = f.status();
    EXPECT_EQ(status.phase, Phase::Recording);
    EXPECT_EQ(status.generation, 2u);
    EXPECT_EQ(status.device, "fake audio (1.00s)");
    auto jobs = f.take_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].kind, DecodeJob::Kind::Preload);
    // The line feed right after the device shows that a batch recording carries no streaming mark.
    EXPECT_NE(f.log().find("recording on fake audio (1.00s)\n"), std::string::npos);
}

// A streaming start notes the front window at once, because phrases are pasted while the user
// still speaks. A batch recording notes its target at the end.
TEST(StartRecording, StreamingPastesOnlyIntoTheWindowInFront) {
    FakeAudioFixture f;
    // Left over from an earlier run. The start has to replace the whole streaming state, or the
    // old text would count as part of the new dictation.
    f.state.streaming.emplace().streamed_text = "from the last run ";
    f.windows().front = platform::WindowId{4};
    ASSERT_TRUE(start_recording(f.state, true));

    ASSERT_TRUE(f.state.streaming);
    EXPECT_FALSE(f.state.streaming->online);
    EXPECT_EQ(f.state.streaming->stream_window, platform::WindowId{4});
    EXPECT_EQ(f.state.streaming->streamed_text, "");
    EXPECT_TRUE(f.status().streaming);
    EXPECT_NE(f.log().find("recording on fake audio (1.00s) (streaming)"), std::string::npos);
}

// A configuration read during a capture is held back in pending_config, and one read while idle
// applies at once. The later one must also drop the held one, or the next start would bring the
// older settings back.
TEST(StartRecording, AConfigHeldThroughACaptureYieldsToANewerOne) {
    FakeAudioFixture f;
    f.state.config_path = f.home.config_dir() / "config.toml";
    auto write_config = [&](const std::string& text) {
        test::write_text(f.state.config_path, text);
        // Moves the file's modification time a second ahead of the write, then has the watcher
        // look once on this thread.
        fs::last_write_time(f.state.config_path,
                            fs::last_write_time(f.state.config_path) + std::chrono::seconds(1));
        watch_config(f.state);
    };
    ASSERT_TRUE(start_recording(f.state, false));
    write_config("trailing_space = false\n");
    ASSERT_TRUE(f.state.pending_config);
    // Ends the recording by hand, without a job or a delivery, so that the next change is read
    // while idle.
    f.state.capture.reset();
    set_phase(f.state, Phase::Idle);
    write_config("trailing_space = false\nmax_seconds = 60.0\n");
    EXPECT_EQ(f.state.config.max_seconds, 60.0f);

    ASSERT_TRUE(start_recording(f.state, false));
    EXPECT_EQ(f.state.config.max_seconds, 60.0f);
    EXPECT_FALSE(f.state.config.trailing_space);
    // One configuration was applied in all. Had the held one been applied at the second start, the
    // revision would be 2 and max_seconds no longer 60.
    EXPECT_EQ(f.state.config_revision, 1u);
}

// The audio has to open before anything else is touched. The generation stays at 1, the phase at
// Idle and no preload is queued, so the user can simply try again.
TEST(StartRecording, AMicrophoneThatCannotOpenChangesNothing) {
    FakeAudioFixture f;
    f.state.sound.fake_audio = (f.home.root() / "missing.wav").string();
    auto started = start_recording(f.state, false);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().format_line().starts_with("fake audio "));
    EXPECT_EQ(f.state.generation->load(), 1u);
    EXPECT_EQ(f.status().phase, Phase::Idle);
    EXPECT_TRUE(f.take_jobs().empty());
}

// A failure in the middle of a streamed dictation drops the capture and the streaming state, but
// first puts the text streamed so far into the history, without its trailing space.
TEST(ReportFailure, TellsTheUserAndKeepsWhatWasStreamed) {
    FlowFixture f;
    f.give_capture();
    f.state.config.history = true;
    f.state.streaming.emplace().streamed_text = "said so far ";
    set_phase(f.state, Phase::Recording);
    report_failure(f.state, "decoder thread is gone");

    EXPECT_FALSE(f.state.capture);
    EXPECT_FALSE(f.state.streaming);
    EXPECT_EQ(f.history(), (std::vector<std::string>{"said so far"}));
    DaemonStatus status = f.status();
    EXPECT_EQ(status.phase, Phase::Idle);
    EXPECT_EQ(status.last_error, "decoder thread is gone");
    EXPECT_NE(f.log().find("failed: decoder thread is gone"), std::string::npos);
    EXPECT_NE(f.log().find("Parlow Voice did not transcribe: decoder thread is gone"),
              std::string::npos);
}

// The limit is checked against the time since capture_started and not against the audio received:
// 1.0 s of samples is there both times, and the start time alone decides.
TEST(EnforceMaxSeconds, StopsARecordingPastTheLimit) {
    FlowFixture f;
    f.give_capture();
    f.append(tone(1.0f));
    f.state.config.max_seconds = 2.0f;
    set_phase(f.state, Phase::Recording);

    // Setting the start back avoids a real wait. With a limit of 2 s, 1.9 s must leave the capture
    // open and 2.1 s must end it.
    f.state.capture_started = DaemonClock::now() - std::chrono::milliseconds(1900);
    enforce_max_seconds(f.state);
    EXPECT_TRUE(f.state.capture);

    f.state.capture_started = DaemonClock::now() - std::chrono::milliseconds(2100);
    enforce_max_seconds(f.state);
    EXPECT_FALSE(f.state.capture);
    // Reaching the limit ends the clip as the user would, so what was said is still decoded.
    EXPECT_EQ(f.status().phase, Phase::Decoding);
    EXPECT_NE(f.log().find("capture reached the 2s limit; stopping"), std::string::npos);
}

// Comparisons with NaN are false and no duration exceeds infinity, so either value used as it is
// would let a recording run on. The default of 300 s applies instead, tried here from both sides
// with 299 and 301.
TEST(EnforceMaxSeconds, ALimitThatIsNotFiniteIsTheDefault) {
    for (float limit : {NAN, INFINITY}) {
        FlowFixture f;
        f.give_capture();
        f.append(tone(1.0f));
        f.state.config.max_seconds = limit;
        set_phase(f.state, Phase::Recording);
        f.state.capture_started = DaemonClock::now() - std::chrono::seconds(299);
        enforce_max_seconds(f.state);
        EXPECT_TRUE(f.state.capture) << limit;

        f.state.capture_started = DaemonClock::now() - std::chrono::seconds(301);
        enforce_max_seconds(f.state);
        EXPECT_FALSE(f.state.capture) << limit;
        EXPECT_NE(f.log().find("capture reached the 300s limit; stopping"), std::string::npos)
            << limit;
        // The clip must also get through the cut to max_seconds with such a limit set, and still
        // arrive as one job.
        auto jobs = f.take_jobs();
        ASSERT_EQ(jobs.size(), 1u) << limit;
        EXPECT_EQ(jobs[0].chunk_seconds, 20.0f);
    }
}

// The chunk length is put right before it goes into the job, so the decoder gets the default of 20
// s and not a value it cannot divide a clip by.
TEST(EndBatchCapture, AChunkLengthThatIsNotFiniteIsTheDefault) {
    for (float chunk : {NAN, INFINITY, -INFINITY}) {
        FlowFixture f;
        f.give_capture();
        f.append(tone(1.0f));
        f.state.config.chunk_seconds = chunk;
        set_phase(f.state, Phase::Recording);
        ASSERT_TRUE(end_batch_capture(f.state)) << chunk;
        auto jobs = f.take_jobs();
        ASSERT_EQ(jobs.size(), 1u) << chunk;
        EXPECT_EQ(jobs[0].chunk_seconds, 20.0f) << chunk;
    }
}

// Zero means no limit here, just as it does for the length of the clip that is sent. Five hours is
// far past the default of 300 s, so falling back to that would show.
TEST(EnforceMaxSeconds, ZeroNeverStops) {
    FlowFixture f;
    f.give_capture();
    f.state.config.max_seconds = 0.0f;
    set_phase(f.state, Phase::Recording);
    f.state.capture_started = DaemonClock::now() - std::chrono::hours(5);
    enforce_max_seconds(f.state);
    EXPECT_TRUE(f.state.capture);
}

}  // namespace
}  // namespace parlow
