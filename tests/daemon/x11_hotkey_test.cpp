/*
 * Tests the daemon's global hotkeys with synthetic key presses on a private X server, and reads
 * the results from the daemon's status and log. The fixture's start returns once the chords are no
 * longer being registered, so a later press finds them settled. Anything that changes who owns a
 * key, such as another client's grab or a keymap option, is therefore done before start. Where the
 * hotkeys are gone or taken, the tests toggle by a direct request, which does not depend on X.
 */
#include <gtest/gtest.h>

#include <thread>

#include "audio/wav.hpp"
#include "core/process.hpp"
#include "support/daemon_process.hpp"
#include "support/desktop_servers.hpp"
#include "support/flow_fixture.hpp"
#include "support/paste_sink.hpp"
#include "support/support.hpp"

// Last: Xlib's macros break the headers that follow it.
#include <X11/Xlib.h>

// A real daemon on a private X server, driven by its hotkeys as a user
// presses them (xdotool), with fake audio and the fake model.
namespace parlow {
namespace {

using test::count_of;
using namespace std::chrono_literals;
using test::DaemonProcess;
using test::eventually;
using test::run_tool;
using test::xdotool;

class X11HotkeyDaemon : public ::testing::Test {
  protected:
    // Neither the sink nor xdotool is told a display, so DISPLAY is set in this process before
    // either is used.
    void SetUp() override {
        server = test::XvfbServer::start();
        ASSERT_TRUE(server);
        env.set("DISPLAY", server->display());
        sink = test::PasteSink::start();
        ASSERT_TRUE(sink);
        wav = dir.path() / "clip.wav";
        ASSERT_TRUE(write_wav(wav, test::tone(1.0f), 16000));
    }

    DaemonProcess& start(const std::string& config = "") {
        test::write_text(dir.path() / "config" / "parlow-voice" / "config.toml", config);
        test::EnvChanges changes = {{"DISPLAY", server->display()},
                                    {"PARLOW_VOICE_FAKE_AUDIO", wav.string()}};
        daemon.emplace(dir.path(), DaemonProcess::Options{.env = changes});
        EXPECT_TRUE(daemon->wait_ready()) << daemon->err();
        // The daemon can be ready while its chords are still being registered, and a key pressed
        // then could be missed. A status without any hotkey text also ends this wait.
        EXPECT_TRUE(eventually([&] { return daemon->status().hotkey != "registering"; }));
        return *daemon;
    }

    // A status field that is missing reads as an empty string or false, so a polled condition just
    // tries again.
    std::string hotkey() { return daemon->status().hotkey.value_or(""); }
    std::string phase() { return daemon->status().phase.value_or(""); }
    bool streaming() { return daemon->status().streaming.value_or(false); }

    void press(const std::string& keys) { xdotool({"key", keys}); }

    // One dictation, started and ended by `keys`.
    void expect_dictation(const std::string& keys) {
        press(keys);
        // The same chord starts and ends, so the recording must be visible before the second press
        // is sent.
        EXPECT_TRUE(eventually([&] { return phase() == "recording"; })) << daemon->log();
        EXPECT_FALSE(streaming());
        press(keys);
        EXPECT_TRUE(eventually([&] { return phase() == "idle" && daemon->status().text; }))
            << daemon->log();
    }

    // The daemon is destroyed before the sink and the server, as members go in reverse order; the
    // directory holding its files outlives them.
    test::TempDir dir;
    std::unique_ptr<test::XvfbServer> server;
    test::ScopedEnv env;
    std::unique_ptr<test::PasteSink> sink;
    fs::path wav;
    std::optional<DaemonProcess> daemon;
};

TEST_F(X11HotkeyDaemon, TheDictationChordRecordsAndDeliversAndTheStatusSaysSo) {
    start();
    // The dictation chord comes first, the streaming chord after the dot. An empty config gives
    // these two defaults.
    EXPECT_EQ(hotkey(), "ctrl+space \u00b7 ctrl+shift+space streams");
    EXPECT_NE(daemon->log().find("hotkey: ctrl+space \u00b7 ctrl+shift+space streams\n"),
              std::string::npos);
    auto status = test::run_program("parlow-voice", {"status"}, test::daemon_env(dir.path()));
    EXPECT_NE(status.out.find("hotkey: ctrl+space \u00b7 ctrl+shift+space streams\n"),
              std::string::npos)
        << status.out;

    press("ctrl+space");
    EXPECT_TRUE(eventually([&] { return phase() == "recording"; })) << daemon->log();
    press("ctrl+space");
    // A short decode can be over between two polls, so idle is accepted as well.
    EXPECT_TRUE(eventually([&] { return phase() == "decoding" || phase() == "idle"; }));
    EXPECT_TRUE(eventually([&] { return phase() == "idle" && daemon->status().text; }));
    // Pasted once, as Ctrl+V with the chord let go.
    std::string shown = *daemon->status().text;
    EXPECT_TRUE(eventually([&] { return !sink->pasted().empty(); })) << daemon->log();
    EXPECT_EQ(sink->pasted(), std::vector<std::string>{shown + " "});
    EXPECT_EQ(sink->chords(), std::vector<std::string>{"ctrl+v"});
}

TEST_F(X11HotkeyDaemon, TheStreamingChordStartsStreaming) {
    start();
    press("ctrl+shift+space");
    // Only Shift separates the two chords, so the streaming flag shows which of them was matched.
    EXPECT_TRUE(eventually([&] { return phase() == "recording" && streaming(); })) << daemon->log();
    press("ctrl+shift+space");
    EXPECT_TRUE(eventually([&] { return phase() == "idle" && !streaming(); })) << daemon->log();
}

TEST_F(X11HotkeyDaemon, AChordHeldDownForFiveSecondsIsOneToggle) {
    start();
    // Both keys stay down while xdotool sleeps, long enough for the server's autorepeat to send
    // the key again and again.
    xdotool(
        {"keydown", "ctrl", "keydown", "space", "sleep", "5", "keyup", "space", "keyup", "ctrl"});
    EXPECT_TRUE(eventually([&] { return phase() == "recording"; })) << daemon->log();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(phase(), "recording");
    // The phase alone would not prove a single toggle: three toggles also end in recording, but
    // they would log this line twice.
    EXPECT_EQ(count_of(daemon->log(), "recording on "), 1u) << daemon->log();
}

TEST_F(X11HotkeyDaemon, AChordAnotherClientHoldsIsUnavailableAndStreamingStillWorks) {
    Display* other = XOpenDisplay(server->display().c_str());
    ASSERT_TRUE(other);
    // The X server lets one client hold a given key with given modifiers on a window and refuses a
    // second with BadAccess. The sync makes sure this grab is in force before the daemon asks for
    // the same one.
    XGrabKey(other, XKeysymToKeycode(other, XStringToKeysym("space")), ControlMask,
             DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    start();
    EXPECT_EQ(hotkey(), "ctrl+space unavailable \u00b7 ctrl+shift+space streams");
    press("ctrl+shift+space");
    EXPECT_TRUE(eventually([&] { return phase() == "recording" && streaming(); })) << daemon->log();
    // Closing the connection releases the grab, so it is kept until the checks are done.
    XCloseDisplay(other);
}

TEST_F(X11HotkeyDaemon, BothTakenSaysSoAndTheDaemonServesItsClients) {
    Display* other = XOpenDisplay(server->display().c_str());
    ASSERT_TRUE(other);
    // Control alone covers ctrl+space, Control with Shift covers ctrl+shift+space; a grab for one
    // does not include the other.
    for (unsigned mods : {ControlMask, ControlMask | ShiftMask}) {
        XGrabKey(other, XKeysymToKeycode(other, XStringToKeysym("space")), mods,
                 DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    }
    XSync(other, False);
    start();
    EXPECT_EQ(hotkey(), "unavailable: ctrl+space and ctrl+shift+space are taken");
    // The first 10 characters are the opening brace, the quoted ok, the colon and true, so the
    // rest of the reply does not matter.
    EXPECT_EQ(daemon->talk(daemon->request("toggle")).bytes.substr(0, 10), "{\"ok\":true");
    EXPECT_TRUE(eventually([&] { return phase() == "recording"; }));
    XCloseDisplay(other);
}

TEST_F(X11HotkeyDaemon, EqualChordsHoldTheFirstAndEveryPressToggles) {
    // Written with capitals, the chord is reported in lower case and matches the default dictation
    // chord, which is registered first and keeps it.
    start("stream_hotkey = \"Ctrl+Space\"\n");
    EXPECT_EQ(hotkey(), "ctrl+space \u00b7 ctrl+space unavailable");
    expect_dictation("ctrl+space");
    // The second round makes four presses in all: start, end, start, end. A chord handled twice
    // per press would break that sequence.
    expect_dictation("ctrl+space");
}

TEST_F(X11HotkeyDaemon, AFunctionKeyChordAndALockTurnedOnWork) {
    // Ctrl+Alt+F9 otherwise switches to console 9 in the server itself.
    run_tool({"setxkbmap", "-option", "srvrkeys:none"});
    start("hotkey = \"ctrl+alt+f9\"\n");
    EXPECT_EQ(hotkey(), "ctrl+alt+f9 \u00b7 ctrl+shift+space streams");
    // xdotool wants the key's X name with a capital F, while the config accepts lower case.
    expect_dictation("ctrl+alt+F9");
    // With a lock on, key events carry an extra modifier bit, and X matches a grab's modifiers
    // exactly. The same chord must still work in that state.
    press("Num_Lock");
    expect_dictation("ctrl+alt+F9");
}

TEST_F(X11HotkeyDaemon, AKeyTheLayoutLacksIsUnavailable) {
    // No key of the layout produces this letter, so there is nothing to grab; the streaming chord
    // is registered regardless.
    start("hotkey = \"ctrl+\u00e4\"\n");
    EXPECT_EQ(hotkey(), "ctrl+\u00e4 unavailable \u00b7 ctrl+shift+space streams");
}

TEST_F(X11HotkeyDaemon, TheServerGoneEndsTheHotkeysAndTheDaemonRunsOn) {
    start();
    // The sink is a client of the server and is closed before it.
    sink.reset();
    server.reset();
    EXPECT_TRUE(eventually([&] {
        return daemon->log().find("hotkey: the X server went away; the hotkeys are gone\n") !=
               std::string::npos;
    })) << daemon->log();
    EXPECT_EQ(hotkey(), "unavailable: the X server went away");
    // No key can be pressed without a server, so the daemon is asked directly, and it still
    // records from the fake audio.
    EXPECT_EQ(daemon->talk(daemon->request("toggle")).bytes.substr(0, 10), "{\"ok\":true");
    EXPECT_TRUE(eventually([&] { return phase() == "recording"; }));
}

}  // namespace
}  // namespace parlow
