#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/process.hpp"
#include "platform/x11/active_window.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/paste.hpp"
#include "platform/x11/selection.hpp"
#include "support/desktop_servers.hpp"
#include "support/paste_sink.hpp"
#include "support/support.hpp"
#include "transcript/chord.hpp"

// Last: Xlib's macros break the headers that follow it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace parlow::platform::x11 {
namespace {

using test::eventually;
using test::PasteSink;
using test::ScopedEnv;
using test::xdotool;
using test::XvfbServer;

class X11Desktop : public ::testing::Test {
  protected:
    void SetUp() override {
        server = XvfbServer::start();
        ASSERT_TRUE(server);
        env.set("DISPLAY", server->display());
        auto opened = open_display();
        ASSERT_TRUE(opened);
        display = std::move(*opened);
    }

    bool no_key_held() {
        char keys[32] = {};
        XQueryKeymap(display->get(), keys);
        return std::all_of(std::begin(keys), std::end(keys), [](char k) { return k == 0; });
    }

    std::unique_ptr<XvfbServer> server;
    ScopedEnv env;
    std::unique_ptr<XDisplay> display;
};

TEST_F(X11Desktop, TheWindowInFrontIsTheActiveOneElseTheFocusedTopLevel) {
    auto tracker = open_window_tracker();
    Display* x = display->get();
    XSetInputFocus(x, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(x, False);
    EXPECT_EQ(tracker->foreground(), std::nullopt) << "the focus follows the pointer: no window";

    auto sink = PasteSink::start();
    ASSERT_TRUE(sink);
    EXPECT_EQ(tracker->foreground(), WindowId{sink->window()});

    // A child of the window has the focus: its top-level window is in front.
    Window child = XCreateSimpleWindow(x, sink->window(), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(x, child);
    XSync(x, False);
    XSetInputFocus(x, child, RevertToParent, CurrentTime);
    XSync(x, False);
    EXPECT_EQ(tracker->foreground(), WindowId{sink->window()});

    // A window manager's word wins over the focus.
    Window other = XCreateSimpleWindow(x, display->root(), 0, 0, 10, 10, 0, 0, 0);
    long active = static_cast<long>(other);
    XChangeProperty(x, display->root(), XInternAtom(x, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&active), 1);
    XSync(x, False);
    EXPECT_EQ(tracker->foreground(), WindowId{other});

    // The desktop was clicked: the window manager says no window is active,
    // though the focus is still on one.
    long none = None;
    XChangeProperty(x, display->root(), XInternAtom(x, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&none), 1);
    XSync(x, False);
    EXPECT_EQ(tracker->foreground(), std::nullopt);

    sink.reset();
    display.reset();
    server.reset();
    EXPECT_EQ(tracker->foreground(), std::nullopt) << "the server went away";
}

TEST_F(X11Desktop, WithoutAServerNoWindowIsInFront) {
    env.set("DISPLAY", ":65001");
    EXPECT_EQ(open_window_tracker()->foreground(), std::nullopt);
    auto paste = open_xtest_paste();
    ASSERT_FALSE(paste);
    EXPECT_EQ(paste.error().format_line(), "cannot open display :65001");
}

TEST_F(X11Desktop, CtrlVReachesTheFocusedWindowWhichFetchesTheText) {
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE((*clipboard)->set_text("pasted text"));
    auto sink = PasteSink::start();
    ASSERT_TRUE(sink);
    auto paste = open_xtest_paste();
    ASSERT_TRUE(paste) << paste.error().format_line();

    ASSERT_TRUE((*paste)->paste(WindowId{sink->window()}));
    ASSERT_TRUE(eventually([&] { return sink->pasted().size() == 1; }));
    EXPECT_EQ(sink->pasted()[0], "pasted text");
    EXPECT_EQ(sink->chords(), std::vector<std::string>{"ctrl+v"});
    EXPECT_EQ((*clipboard)->fetches(), 1u);
    EXPECT_TRUE(no_key_held()) << "Ctrl is released";
}

TEST_F(X11Desktop, ThePasteWaitsForTheHotkeysOwnKeysToBeReleased) {
    auto sink = PasteSink::start();
    ASSERT_TRUE(sink);
    auto paste = open_xtest_paste();
    ASSERT_TRUE(paste);
    const Chord chords[] = {*parse_chord("ctrl+shift+space")};

    // The user still holds Shift of the chord and lets go 1.5 s later.
    xdotool({"keydown", "shift"});
    std::jthread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        xdotool({"keyup", "shift"});
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE((*paste)->wait_for_release(chords));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
    ASSERT_TRUE((*paste)->paste(WindowId{sink->window()}));
    ASSERT_TRUE(eventually([&] { return sink->chords().size() == 1; }));
    EXPECT_EQ(sink->chords()[0], "ctrl+v");
    release.join();

    // A key that is not the chord's does not hold the paste back.
    xdotool({"keydown", "a"});
    start = std::chrono::steady_clock::now();
    EXPECT_TRUE((*paste)->wait_for_release(chords));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    xdotool({"keyup", "a"});

    // A chord key held for good: after the wait the paste is given up.
    xdotool({"keydown", "space"});
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE((*paste)->wait_for_release(chords));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, kReleaseWait);
    EXPECT_LT(waited, kReleaseWait + std::chrono::milliseconds(500));
    xdotool({"keyup", "space"});
    EXPECT_TRUE(no_key_held());
}

}  // namespace
}  // namespace parlow::platform::x11
