/*
 * Runs the window tracker, the XTest paste and the clipboard against a private X server and looks
 * at what really arrives in a window. The fixture starts the server and opens a connection of its
 * own, through which the tests set the focus and root window properties and read the keyboard. The
 * usual path is to put text on the clipboard, start a sink window that takes the focus, paste the
 * chord chosen for it, then poll until the sink has recorded the chord and the text it fetched.
 * Keys act on the server's shared state, so tests end by checking that none is left down.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/process.hpp"
#include "platform/x11/active_window.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/paste.hpp"
#include "platform/x11/selection.hpp"
#include "support/background_process.hpp"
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

// Types the chord the window pastes with, as a paste does.
Result<void> paste_into(PasteKeystroke& paste, WindowId window) {
    // value() insists on a chord, so this is only for windows for which chord_for finds one.
    return paste.paste(window, paste.chord_for(window).value());
}

// Each test gets a fresh server, so focus, properties and held keys do not carry over. DISPLAY has
// to be set before open_display() and before the tests open their tracker, paste or clipboard, as
// these are given no display name.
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

    // The keymap is 256 bits, one per keycode, packed into 32 bytes. A key still down leaves a bit
    // set whichever client pressed it.
    bool no_key_held() {
        char keys[32] = {};
        XQueryKeymap(display->get(), keys);
        return std::all_of(std::begin(keys), std::end(keys), [](char k) { return k == 0; });
    }

    // Members are destroyed from last to first: the display closes its connection before the
    // server it talks to is stopped.
    std::unique_ptr<XvfbServer> server;
    ScopedEnv env;
    std::unique_ptr<XDisplay> display;
};

TEST_F(X11Desktop, TheWindowInFrontIsTheActiveOneElseTheFocusedTopLevel) {
    auto tracker = open_window_tracker();
    Display* x = display->get();
    XSetInputFocus(x, PointerRoot, RevertToPointerRoot, CurrentTime);
    // Xlib buffers requests. The sync makes the server handle the focus change before the tracker,
    // which does not share this connection, asks about it.
    XSync(x, False);
    EXPECT_EQ(tracker->foreground(), std::nullopt) << "the focus follows the pointer: no window";

    // No _NET_ACTIVE_WINDOW has been set on this server yet, so the answer has to come from the
    // focus, which the sink holds once started.
    auto sink = PasteSink::start();
    ASSERT_TRUE(sink);
    EXPECT_EQ(tracker->foreground(), WindowId{sink->window()});

    // A child of the window has the focus: its top-level window is in front.
    Window child = XCreateSimpleWindow(x, sink->window(), 0, 0, 10, 10, 0, 0, 0);
    // Mapping comes first because X refuses the focus to a window that is not viewable, with a
    // BadMatch error.
    XMapWindow(x, child);
    XSync(x, False);
    XSetInputFocus(x, child, RevertToParent, CurrentTime);
    XSync(x, False);
    EXPECT_EQ(tracker->foreground(), WindowId{sink->window()});

    // A window manager's word wins over the focus.
    Window other = XCreateSimpleWindow(x, display->root(), 0, 0, 10, 10, 0, 0, 0);
    // Xlib takes format 32 property data as an array of long, even where long has 64 bits.
    long active = static_cast<long>(other);
    XChangeProperty(x, display->root(), XInternAtom(x, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&active), 1);
    XSync(x, False);
    // This window was neither mapped nor focused, so only the property can have named it.
    EXPECT_EQ(tracker->foreground(), WindowId{other});

    // The desktop was clicked: the window manager says no window is active,
    // though the focus is still on one.
    long none = None;
    // A property that holds None differs from a missing one: it is an answer, and the tracker must
    // not fall back to the focus.
    XChangeProperty(x, display->root(), XInternAtom(x, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&none), 1);
    XSync(x, False);
    EXPECT_EQ(tracker->foreground(), std::nullopt);

    // The sink and the test's own connection go before the server, since Xlib by default exits the
    // process when a connection it uses breaks. Only the tracker is left to meet the loss.
    sink.reset();
    display.reset();
    server.reset();
    EXPECT_EQ(tracker->foreground(), std::nullopt) << "the server went away";
}

TEST_F(X11Desktop, WithoutAServerNoWindowIsInFront) {
    // The fixture's server is still running, but DISPLAY is read on opening, so what is opened
    // from here on finds nothing. The tracker can still be made and reports no window, while the
    // paste fails to open.
    env.set("DISPLAY", ":65001");
    EXPECT_EQ(open_window_tracker()->foreground(), std::nullopt);
    auto paste = open_xtest_paste();
    ASSERT_FALSE(paste);
    EXPECT_EQ(paste.error().format_line(), "cannot open display :65001");
}

TEST_F(X11Desktop, CtrlVReachesTheFocusedWindowWhichFetchesTheText) {
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    // The text must be on offer before the chord is typed, because the window fetches it in answer
    // to the keys.
    ASSERT_TRUE((*clipboard)->set_text("pasted text"));
    auto sink = PasteSink::start();
    ASSERT_TRUE(sink);
    auto paste = open_xtest_paste();
    ASSERT_TRUE(paste) << paste.error().format_line();

    ASSERT_TRUE(paste_into(**paste, WindowId{sink->window()}));
    // paste() returns without waiting for the window to act on the keys, so the result is polled
    // for.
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
    // The release comes from a second thread because wait_for_release blocks this one.
    std::jthread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        xdotool({"keyup", "shift"});
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE((*paste)->wait_for_release(chords));
    // The clock starts just after the thread does, so the measured wait can fall a little short of
    // 1500 ms; 1400 leaves 100 ms for that.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
    ASSERT_TRUE(paste_into(**paste, WindowId{sink->window()}));
    ASSERT_TRUE(eventually([&] { return sink->chords().size() == 1; }));
    // Had Shift still been down, the sink would have seen ctrl+shift+v.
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
    // Both bounds matter: the wait must not give up early, and must not outlast its limit by more
    // than 500 ms.
    EXPECT_GE(waited, kReleaseWait);
    EXPECT_LT(waited, kReleaseWait + std::chrono::milliseconds(500));
    xdotool({"keyup", "space"});
    EXPECT_TRUE(no_key_held());
}

TEST_F(X11Desktop, InAWaylandSessionXTestTypesOnlyIntoAnXWaylandWindow) {
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE((*clipboard)->set_text("through XWayland"));
    auto sink = PasteSink::start();
    ASSERT_TRUE(sink);
    // The flag selects the behaviour for a Wayland session; the private X server plays the part of
    // XWayland.
    auto paste = open_xtest_paste(true);
    ASSERT_TRUE(paste);
    Display* x = display->get();
    Atom clients = XInternAtom(x, "_NET_CLIENT_LIST", False);
    // Replaces the whole list of managed windows on the root window. The vector is taken by value
    // because Xlib wants a pointer to data that is not const.
    auto publish = [&](std::vector<long> windows) {
        XChangeProperty(x, display->root(), clients, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(windows.data()),
                        static_cast<int>(windows.size()));
        XSync(x, False);
    };
    Window helper = XCreateSimpleWindow(x, display->root(), 0, 0, 1, 1, 0, 0, 0);
    XMapWindow(x, helper);
    XSync(x, False);

    // The cases run in order on one server, and a published list stays until the next replaces it.
    // In the first no list exists yet.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool typed;
    };
    const Case cases[] = {
        {"a Wayland window in front: the X focus is None",
         [&] {
             XSetInputFocus(x, None, RevertToNone, CurrentTime);
             XSync(x, False);
         },
         false},
        {"the compositor's own window has the X focus",
         [&] {
             // The helper has the focus but is missing from the list, and that alone must stop the
             // paste.
             publish({static_cast<long>(sink->window())});
             XSetInputFocus(x, helper, RevertToNone, CurrentTime);
             XSync(x, False);
         },
         false},
        {"a managed XWayland window has the focus",
         [&] {
             // The sink stands second in the list, so a look at the first entry only would not
             // find it.
             publish({static_cast<long>(helper), static_cast<long>(sink->window())});
             sink->focus();
         },
         true},
    };
    for (const Case& c : cases) {
        c.arrange();
        // The sink keeps the chords of earlier cases, so each case compares with the count before
        // it.
        size_t before = sink->chords().size();
        auto typed = paste_into(**paste, WindowId{sink->window()});
        EXPECT_EQ(typed.has_value(), c.typed) << c.name;
        if (c.typed) {
            EXPECT_TRUE(eventually([&] { return sink->chords().size() == before + 1; })) << c.name;
        } else {
            EXPECT_EQ(typed.error().format_line(), "no XWayland window has the keyboard focus");
            // That nothing arrives cannot be polled for; the pause gives a stray chord time to
            // show up.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(sink->chords().size(), before) << c.name;
        }
    }
    EXPECT_TRUE(no_key_held());
}

// The window in front of a Wayland session stands for every window: the
// chord is that of the XWayland window the keys go to.
TEST_F(X11Desktop, InAWaylandSessionTheChordIsThatOfTheXWaylandWindowWithTheFocus) {
    auto terminal = PasteSink::start("kitty");
    ASSERT_TRUE(terminal);
    auto paste = open_xtest_paste(true);
    ASSERT_TRUE(paste);
    // The id 1 belongs to neither sink, so the chord can only come from the window with the focus.
    EXPECT_EQ((*paste)->chord_for(WindowId{1}), PasteChord::CtrlShiftV);
    auto editor = PasteSink::start();
    ASSERT_TRUE(editor);
    // The terminal is still open, but the newer sink has taken the focus, and the chord changes
    // with it.
    EXPECT_EQ((*paste)->chord_for(WindowId{1}), PasteChord::CtrlV);
}

TEST_F(X11Desktop, ATerminalGetsCtrlShiftV) {
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE((*clipboard)->set_text("to the shell"));
    // The name given to the sink is what makes it count as a terminal; without one, the same paste
    // is ctrl+v.
    auto sink = PasteSink::start("kitty");
    ASSERT_TRUE(sink);
    auto paste = open_xtest_paste();
    ASSERT_TRUE(paste);
    EXPECT_EQ((*paste)->chord_for(WindowId{sink->window()}), PasteChord::CtrlShiftV);
    ASSERT_TRUE(paste_into(**paste, WindowId{sink->window()}));
    ASSERT_TRUE(eventually([&] { return sink->pasted().size() == 1; }));
    EXPECT_EQ(sink->chords(), std::vector<std::string>{"ctrl+shift+v"});
    EXPECT_EQ(sink->pasted()[0], "to the shell");
    EXPECT_TRUE(no_key_held());
}

// The chord of a window is kept between pastes, but not past the window: the
// server hands a closed window's id to the next client's first window.
TEST_F(X11Desktop, AWindowInTheIdOfAClosedOneGetsItsOwnChord) {
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE((*clipboard)->set_text("twice"));
    auto paste = open_xtest_paste();
    ASSERT_TRUE(paste);
    auto editor = PasteSink::start();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(paste_into(**paste, WindowId{editor->window()}));
    ASSERT_TRUE(eventually([&] { return editor->pasted().size() == 1; }));
    EXPECT_EQ(editor->chords(), std::vector<std::string>{"ctrl+v"});
    // The editor must be gone before the terminal starts, or its id would not be free to be handed
    // out again.
    editor.reset();
    auto terminal = PasteSink::start("kitty");
    ASSERT_TRUE(terminal);
    ASSERT_TRUE(paste_into(**paste, WindowId{terminal->window()}));
    ASSERT_TRUE(eventually([&] { return terminal->pasted().size() == 1; }));
    EXPECT_EQ(terminal->chords(), std::vector<std::string>{"ctrl+shift+v"});
    EXPECT_TRUE(no_key_held());
}

// A real xterm whose shell writes what it is given into a file.
TEST_F(X11Desktop, XtermPastesThePrimarySelectionWhichIsGivenBack) {
    if (!find_in_path("xterm")) {
        GTEST_SKIP() << "xterm is not installed";
    }
    test::TempDir dir;
    fs::path out = dir.path() / "typed";
    // Without -icanon the terminal would hold the text back until a newline, which the pasted text
    // does not have. The output path is passed as $0, so it needs no quoting inside the script.
    auto xterm = test::BackgroundProcess::start(
        {{"xterm", "-e", "sh", "-c", "stty -icanon -echo; exec cat > \"$0\"", out.string()},
         {},
         dir.path() / "xterm.out"});
    ASSERT_TRUE(xterm);
    Window window = None;
    ASSERT_TRUE(eventually(
        [&] {
            ProcessOptions options;
            options.argv = {"xdotool", "search", "--classname", "xterm"};
            auto found = run_process(options);
            if (found && found->success() && !found->out.empty()) {
                window = std::stoul(found->out);
            }
            // The shell creates the file only when it reaches cat, after stty, so its existence
            // also shows that the terminal mode is set.
            return window != None && fs::exists(out);
        },
        std::chrono::seconds(20)));
    xdotool({"windowfocus", "--sync", std::to_string(window)});

    // The user's selection, to come back after the paste.
    ProcessOptions select;
    // xclip leaves a process behind to serve the selection. With its output sent to Null, that
    // process holds no pipe open that run_process would wait on.
    select.argv = {"xclip", "-i", "-selection", "primary"};
    select.stdin_data = "the user's selection";
    select.stdout_mode = StreamMode::Null;
    select.stderr_mode = StreamMode::Null;
    ASSERT_TRUE(run_process(select));
    // A failed read gives an empty string, so the polls below simply try again.
    auto primary_text = [] {
        ProcessOptions read;
        read.argv = {"xclip", "-o", "-selection", "primary"};
        read.timeout = std::chrono::seconds(10);
        auto primary = run_process(read);
        return primary && primary->success() ? primary->out : std::string();
    };
    // xclip's background half owns PRIMARY a moment after it returns.
    ASSERT_TRUE(eventually([&] { return primary_text() == "the user's selection"; }));

    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE((*clipboard)->set_text("dictated into xterm"));
    auto paste = open_xtest_paste();
    ASSERT_TRUE(paste);
    ASSERT_EQ((*paste)->chord_for(WindowId{window}), PasteChord::ShiftInsert);
    // Shift+Insert makes xterm paste PRIMARY, not the clipboard, so the dictated text has to be
    // put there before the chord is typed.
    ASSERT_TRUE((*clipboard)->take_primary());
    uint64_t before = *(*clipboard)->fetches();
    ASSERT_TRUE(paste_into(**paste, WindowId{window}));
    ASSERT_TRUE(eventually([&] { return test::read_text(out) == "dictated into xterm"; }))
        << test::read_text(out);
    // Only an increase is asked for, as a client may request a selection more than once for a
    // single paste.
    EXPECT_GT(*(*clipboard)->fetches(), before) << "xterm's fetch is counted";
    EXPECT_TRUE(no_key_held());

    (*clipboard)->give_back_primary();
    EXPECT_TRUE(eventually([&] { return primary_text() == "the user's selection"; }))
        << primary_text();
    // cat adds whatever arrives to the file, so a late second paste would show as the text twice
    // over.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(test::read_text(out), "dictated into xterm") << "pasted once";
}

}  // namespace
}  // namespace parlow::platform::x11
