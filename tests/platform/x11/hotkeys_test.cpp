#include "platform/x11/hotkeys.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/channel.hpp"
#include "support/desktop_servers.hpp"

// Last: Xlib's macros break the headers that follow it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

// The hotkey source on a private X server, pressed with xdotool as a user would.
namespace parlow::platform::x11 {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::xdotool;
using test::XvfbServer;

Chord chord(std::string_view text) {
    auto parsed = parse_chord(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : Chord{};
}

void xkb_option(const std::string& option) {
    ProcessOptions options;
    options.argv = {"setxkbmap", "-option", option};
    options.timeout = 10s;
    auto result = run_process(options);
    ASSERT_TRUE(result && result->success()) << (result ? result->err : "");
}

class X11Hotkeys : public ::testing::Test {
  protected:
    void SetUp() override {
        server = XvfbServer::start();
        ASSERT_TRUE(server);
        env.set("DISPLAY", server->display());
        source = open_hotkeys();
    }

    void TearDown() override {
        if (source) {
            source->stop();
        }
        if (presses_thread.joinable()) {
            presses_thread.join();
        }
    }

    std::vector<bool> grab(std::vector<std::string_view> chords) {
        std::vector<HotkeyRequest> requests;
        for (size_t i = 0; i < chords.size(); ++i) {
            requests.push_back({static_cast<int>(i) + 1, chord(chords[i]), ""});
        }
        HotkeyGrant grant = source->grab(requests);
        EXPECT_FALSE(grant.why);
        // Presses are read from here on, as the hotkey thread reads them.
        presses_thread = std::jthread([this] {
            while (auto id = source->next_press()) {
                presses.send(*id);
            }
            presses.send(0);
        });
        return grant.held;
    }

    // The next press within the limit; 0 when the source ended, nothing when none came.
    std::optional<int> press(std::chrono::milliseconds limit = 3s) {
        std::optional<int> id;
        channel.second.recv_for(limit, id);
        return id;
    }

    std::unique_ptr<XvfbServer> server;
    ScopedEnv env;
    std::unique_ptr<HotkeySource> source;
    std::pair<Sender<int>, Receiver<int>> channel = make_channel<int>();
    Sender<int>& presses = channel.first;
    std::jthread presses_thread;
};

struct PressCase {
    std::vector<std::string> locks;  // turned on before, off after
    std::string keys;                // what the user presses
    int id;                          // what the source gives
};

TEST_F(X11Hotkeys, EachChordIsHeldAndPressedWhateverLockIsOn) {
    std::vector<std::string_view> chords = {
        "ctrl+space",  "ctrl+shift+space", "ctrl+alt+f9", "shift+super+f5", "alt+enter", "ctrl+tab",
        "ctrl+escape", "ctrl+backspace",   "ctrl+A",      "super+7",        "ctrl+,",
    };
    EXPECT_EQ(grab(chords), std::vector<bool>(chords.size(), true));
    // Ctrl+Alt+F9 is the server's own (switch to console 9) unless that is off,
    // as on a desktop that does not switch consoles.
    xkb_option("srvrkeys:none");
    const PressCase cases[] = {
        {{}, "ctrl+space", 1},
        {{}, "ctrl+shift+space", 2},
        {{}, "ctrl+alt+F9", 3},
        {{}, "shift+super+F5", 4},
        {{}, "alt+Return", 5},
        {{}, "ctrl+Tab", 6},
        {{}, "ctrl+Escape", 7},
        {{}, "ctrl+BackSpace", 8},
        {{}, "ctrl+a", 9},
        {{}, "super+7", 10},
        {{}, "ctrl+comma", 11},
        {{"Num_Lock"}, "ctrl+space", 1},
        {{"Caps_Lock"}, "ctrl+shift+space", 2},
        {{"Num_Lock", "Caps_Lock"}, "ctrl+alt+F9", 3},
    };
    for (const PressCase& c : cases) {
        for (const std::string& lock : c.locks) {
            xdotool({"key", lock});
        }
        xdotool({"key", c.keys});
        for (const std::string& lock : c.locks) {
            xdotool({"key", lock});
        }
        EXPECT_EQ(press(), c.id) << c.keys << " with " << c.locks.size() << " locks on";
    }
    // The chord's modifiers and no others: ctrl+shift+a is not ctrl+a, space alone nothing.
    xdotool({"key", "ctrl+shift+a", "space", "alt+F9"});
    EXPECT_EQ(press(300ms), std::nullopt);
}

TEST_F(X11Hotkeys, AChordAnotherClientHoldsIsNotHeldAndTheOtherStillWorks) {
    Display* other = XOpenDisplay(server->display().c_str());
    ASSERT_TRUE(other);
    XGrabKey(other, XKeysymToKeycode(other, XStringToKeysym("space")), ControlMask,
             DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    EXPECT_EQ(grab({"ctrl+space", "ctrl+shift+space"}), (std::vector<bool>{false, true}));
    xdotool({"key", "ctrl+shift+space"});
    EXPECT_EQ(press(), 2);
    XCloseDisplay(other);
}

TEST_F(X11Hotkeys, WhatTheLayoutCannotTypeOrTheSameChordTwiceIsRefused) {
    // A US layout has no ä; the second request for a chord would never fire.
    EXPECT_EQ(grab({"ctrl+\u00e4", "ctrl+space", "control+spacebar"}),
              (std::vector<bool>{false, true, false}));
    xdotool({"key", "ctrl+space"});
    EXPECT_EQ(press(), 2);
}

TEST_F(X11Hotkeys, ACharacterBeyondLatin1IsFoundByItsUnicodeKeysym) {
    // Puts ə (only a Unicode keysym names it) on a key the layout leaves empty.
    Display* other = XOpenDisplay(server->display().c_str());
    ASSERT_TRUE(other);
    int first = 0;
    int last = 0;
    XDisplayKeycodes(other, &first, &last);
    int empty = last;
    while (empty > first && XkbKeycodeToKeysym(other, empty, 0, 0) != NoSymbol) {
        --empty;
    }
    ASSERT_GT(empty, first);
    KeySym schwa = 0x1000259;
    XChangeKeyboardMapping(other, empty, 1, &schwa, 1);
    XSync(other, False);

    EXPECT_EQ(grab({"ctrl+\u0259"}), std::vector<bool>{true});
    xdotool({"key", "ctrl+U0259"});
    EXPECT_EQ(press(), 1);
    XCloseDisplay(other);
}

TEST_F(X11Hotkeys, AHeldChordIsOnePressUntilItsKeyIsReleased) {
    EXPECT_EQ(grab({"ctrl+space"}), std::vector<bool>{true});
    xdotool({"keydown", "ctrl"});
    // The server's own repeat, then presses of a key that is already down.
    xdotool({"keydown", "space", "sleep", "1.5"});
    for (int i = 0; i < 5; ++i) {
        xdotool({"keydown", "space"});
    }
    EXPECT_EQ(press(), 1);
    EXPECT_EQ(press(300ms), std::nullopt);
    xdotool({"keyup", "space"});
    xdotool({"key", "space"});
    EXPECT_EQ(press(), 1);
    xdotool({"keyup", "ctrl"});
    EXPECT_EQ(press(300ms), std::nullopt);
}

TEST_F(X11Hotkeys, StopWakesTheWait) {
    EXPECT_EQ(grab({"ctrl+space"}), std::vector<bool>{true});
    source->stop();
    EXPECT_EQ(press(), 0);
}

TEST(X11HotkeysServer, WithoutAServerNothingIsHeldAndGrabSaysWhy) {
    ScopedEnv env;
    env.set("DISPLAY", ":65003");
    auto source = open_hotkeys();
    HotkeyRequest request{1, chord("ctrl+space"), ""};
    HotkeyGrant grant = source->grab({&request, 1});
    EXPECT_EQ(grant.held, std::vector<bool>{false});
    EXPECT_EQ(grant.why, "cannot open display :65003");
    EXPECT_EQ(source->next_press(), std::nullopt);
}

TEST(X11HotkeysServer, ALostServerEndsTheWait) {
    auto server = XvfbServer::start();
    ASSERT_TRUE(server);
    ScopedEnv env;
    env.set("DISPLAY", server->display());
    auto [ready, waiting] = make_channel<bool>();
    auto [ended, done] = make_channel<bool>();
    // Made, used and let go of on one thread, as the hotkey thread does.
    std::jthread thread([&ready, &ended] {
        auto source = open_hotkeys();
        HotkeyRequest request{1, chord("ctrl+space"), ""};
        ready.send(source->grab({&request, 1}).held == std::vector<bool>{true});
        ended.send(!source->next_press());
    });
    std::optional<bool> held;
    ASSERT_EQ(waiting.recv_for(5s, held), RecvStatus::Value);
    EXPECT_TRUE(*held);
    server.reset();
    std::optional<bool> result;
    ASSERT_EQ(done.recv_for(5s, result), RecvStatus::Value);
    EXPECT_TRUE(*result);
}

}  // namespace
}  // namespace parlow::platform::x11
