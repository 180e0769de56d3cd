#include "platform/wayland_tools/tools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon/delivery.hpp"
#include "platform/desktop.hpp"
#include "support/listening_socket.hpp"
#include "support/support.hpp"

// No Wayland compositor runs here: the tools are stand-in scripts on PATH
// that record their arguments and input, and fail or hang on request.
namespace parlow::platform::wayland_tools {
namespace {

class WaylandTools : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(bin());
        // Only the stand-ins are on PATH, so the installed tools stay out.
        env.set("PATH", bin().string());
        env.set("STUB_DIR", dir.path().string());
        // A stand-in ydotoold, which every ydotool needs.
        env.set("YDOTOOL_SOCKET", (dir.path() / "ydotoold.sock").string());
    }

    fs::path bin() const { return dir.path() / "bin"; }

    // A tool that logs "name args" and its input, then runs `body`.
    void tool(const std::string& name, const std::string& body) {
        fs::path file = bin() / name;
        test::write_text(file,
                         "#!/bin/sh\n"
                         "echo \"$(/usr/bin/basename \"$0\") $*\" >> \"$STUB_DIR/calls\"\n"
                         "/bin/cat > \"$STUB_DIR/" +
                             name + ".in\"\n" + body + "\n");
        chmod(file.c_str(), 0755);
    }

    std::string calls() const { return test::read_text(dir.path() / "calls"); }
    std::string input(const std::string& name) const {
        return test::read_text(dir.path() / (name + ".in"));
    }

    test::TempDir dir;
    test::ScopedEnv env;
    test::ListeningSocket ydotoold{dir.path() / "ydotoold.sock", SOCK_DGRAM};
};

TEST_F(WaylandTools, TheClipboardGoesThroughWlCopyAndWlPaste) {
    // Like wl-copy, it leaves a server of its own holding its outputs.
    tool("wl-copy", "/bin/sleep 30 &\nexit 0");
    tool("wl-paste", "printf 'their text'");
    auto clipboard = open_clipboard();

    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(clipboard->set_text("caf\xc3\xa9\n"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kToolTimeout);
    EXPECT_EQ(input("wl-copy"), "caf\xc3\xa9\n");

    auto text = clipboard->text();
    ASSERT_TRUE(text) << text.error().format_line();
    EXPECT_EQ(*text, "their text");
    EXPECT_EQ(calls(),
              "wl-copy --type text/plain;charset=utf-8\n"
              "wl-paste --no-newline --type text\n");
    EXPECT_FALSE(clipboard->fetches());
}

TEST_F(WaylandTools, AClipboardWithoutTextAndFailingToolsAreTold) {
    struct Case {
        std::string paste_body;
        std::string copy_body;
        std::optional<std::string> text_error;  // nothing: holds no text
        std::string copy_error;
    };
    const Case cases[] = {
        {"echo 'Nothing is copied' >&2; exit 1",
         "echo 'Failed to connect to a Wayland server' >&2; exit 1", std::nullopt,
         "wl-copy failed (exit status 1): Failed to connect to a Wayland server"},
        {"echo 'No suitable type of content copied' >&2; exit 1", "exit 3", std::nullopt,
         "wl-copy failed (exit status 3)"},
        // A message of several lines, as ydotool gives without its service.
        {"echo 'Nothing is copied' >&2; exit 1",
         "printf 'failed to connect socket `/run/ydotool.sock'\\''\\n\\n  Please check if "
         "ydotoold is running.\\r\\n' >&2; exit 2",
         std::nullopt,
         "wl-copy failed (exit status 2): failed to connect socket `/run/ydotool.sock'; Please "
         "check if ydotoold is running."},
        {"echo 'Compositor went away' >&2; exit 1", "/bin/sleep 30",
         "wl-paste failed (exit status 1): Compositor went away",
         "wl-copy did not finish within 2000 ms"},
        // As while GNOME Shell holds the focus: the read gives up soon.
        {"/bin/sleep 30", "exit 1", "wl-paste did not finish within 500 ms",
         "wl-copy failed (exit status 1)"},
    };
    auto clipboard = open_clipboard();
    for (const Case& c : cases) {
        tool("wl-paste", c.paste_body);
        tool("wl-copy", c.copy_body);
        auto text = clipboard->text();
        if (c.text_error) {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error().format_line(), *c.text_error);
        } else {
            ASSERT_TRUE(text) << text.error().format_line();
            EXPECT_EQ(*text, std::nullopt);
        }
        auto set = clipboard->set_text("x");
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().format_line(), c.copy_error);
    }
}

// The stand-ins keep each selection in a file of its own.
TEST_F(WaylandTools, ThePrimarySelectionIsTakenAndGivenBackUnlessSomeoneElseTookIt) {
    tool("wl-copy",
         "f=\"$STUB_DIR/clipboard\"; [ \"$1\" = --primary ] && f=\"$STUB_DIR/primary\"\n"
         "[ -e \"$STUB_DIR/refuse\" ] && exit 1\n"
         "case \"$*\" in *--clear*) /bin/rm -f \"$f\";; *) /bin/cp \"$STUB_DIR/wl-copy.in\" "
         "\"$f\";; esac");
    tool("wl-paste",
         "f=\"$STUB_DIR/clipboard\"; case \"$*\" in *--primary*) f=\"$STUB_DIR/primary\";; esac\n"
         "[ -e \"$f\" ] || { echo 'Nothing is copied' >&2; exit 1; }; exec /bin/cat \"$f\"");
    fs::path primary = dir.path() / "primary";
    for (bool taken_over : {false, true}) {
        for (std::optional<std::string> before :
             {std::optional<std::string>("their selection"), std::optional<std::string>()}) {
            if (before) {
                test::write_text(primary, *before);
            } else {
                fs::remove(primary);
            }
            auto clipboard = open_clipboard();
            ASSERT_TRUE(clipboard->set_text("dictated"));
            ASSERT_TRUE(clipboard->take_primary());
            EXPECT_EQ(test::read_text(primary), "dictated");
            if (taken_over) {
                test::write_text(primary, "selected since");
            }
            ASSERT_TRUE(clipboard->give_back_primary());
            std::optional<std::string> after = taken_over ? "selected since" : before;
            EXPECT_EQ(fs::exists(primary), after.has_value()) << taken_over;
            if (after) {
                EXPECT_EQ(test::read_text(primary), *after) << taken_over;
            }
        }
    }

    // A selection that cannot be set back now stays taken until a later try,
    // though a newer text of ours is on the clipboard by then.
    test::write_text(primary, "their selection");
    {
        auto clipboard = open_clipboard();
        ASSERT_TRUE(clipboard->set_text("dictated"));
        ASSERT_TRUE(clipboard->take_primary());
        ASSERT_TRUE(clipboard->set_text("newer"));
        test::write_text(dir.path() / "refuse", "");
        EXPECT_FALSE(clipboard->give_back_primary());
        EXPECT_EQ(test::read_text(primary), "dictated");
        fs::remove(dir.path() / "refuse");
        ASSERT_TRUE(clipboard->give_back_primary());
        EXPECT_EQ(test::read_text(primary), "their selection");
    }

    // A compositor without the primary-selection protocol, asked once.
    tool("wl-copy",
         "case \"$*\" in *--primary*) echo 'The compositor does not seem to support primary "
         "selection' >&2; exit 1;; esac");
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard->set_text("dictated"));
    test::write_text(dir.path() / "calls", "");
    for (int i = 0; i < 2; ++i) {
        auto taken = clipboard->take_primary();
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().format_line(),
                  "wl-copy failed (exit status 1): The compositor does not seem to support "
                  "primary selection");
    }
    EXPECT_EQ(calls(),
              "wl-paste --no-newline --type text --primary\n"
              "wl-copy --primary --type text/plain;charset=utf-8\n");
}

TEST_F(WaylandTools, WtypeAndYdotoolTypeEachChordTheirWay) {
    EXPECT_EQ(open_wtype().error().format_line(), "wtype is not installed");
    EXPECT_EQ(open_ydotool().error().format_line(), "ydotool is not installed");
    tool("wtype", "exit 0");
    tool("ydotool", "exit 0");
    auto wtype = open_wtype();
    auto ydotool = open_ydotool();
    ASSERT_TRUE(wtype && ydotool);
    // wtype's start shows whether the compositor has a virtual keyboard,
    // ydotool's list of commands which kind of ydotool it is.
    EXPECT_EQ(calls(), "wtype -s 1\nydotool \n");
    struct Case {
        PasteChord chord;
        const char* wtype;
        const char* ydotool;
    };
    const Case cases[] = {
        {PasteChord::CtrlV, "wtype -s 20 -M ctrl -s 20 -P v -s 20 -p v -s 20 -m ctrl\n",
         "ydotool key 29:1 47:1 47:0 29:0\n"},
        {PasteChord::CtrlShiftV,
         "wtype -s 20 -M ctrl -M shift -s 20 -P v -s 20 -p v -s 20 -m shift -m ctrl\n",
         "ydotool key 29:1 42:1 47:1 47:0 42:0 29:0\n"},
        {PasteChord::ShiftInsert,
         "wtype -s 20 -M shift -s 20 -P Insert -s 20 -p Insert -s 20 -m shift\n",
         "ydotool key 42:1 110:1 110:0 42:0\n"},
    };
    for (const Case& c : cases) {
        test::write_text(dir.path() / "calls", "");
        ASSERT_TRUE((*wtype)->paste(WindowId{1}, c.chord));
        ASSERT_TRUE((*ydotool)->paste(WindowId{1}, c.chord));
        EXPECT_EQ(calls(), std::string(c.wtype) + c.ydotool);
    }
}

TEST_F(WaylandTools, YdotoolBeforeOneZeroIsGivenKeyNames) {
    // Debian 12's ydotool 0.1.8 lists its commands so, and would read "29:1"
    // as the keys 2 and 9.
    tool("ydotool",
         "[ $# -eq 0 ] && printf 'Usage: ydotool <cmd> <args>\\nAvailable commands:\\n  type\\n"
         "  recorder\\n  mousemove\\n  key\\n  click\\n'; exit 0");
    // It reaches its daemon at the shared place alone, over a stream socket.
    EXPECT_EQ(open_ydotool(dir.path()).error().format_line(),
              "ydotoold is not running (nothing answers at " +
                  (dir.path() / ".ydotool_socket").string() + ")");
    test::ListeningSocket old_daemon(dir.path() / ".ydotool_socket");
    test::write_text(dir.path() / "calls", "");
    auto ydotool = open_ydotool(dir.path());
    ASSERT_TRUE(ydotool) << ydotool.error().format_line();
    for (PasteChord chord : {PasteChord::CtrlV, PasteChord::CtrlShiftV, PasteChord::ShiftInsert}) {
        ASSERT_TRUE((*ydotool)->paste(WindowId{1}, chord));
    }
    EXPECT_EQ(calls(),
              "ydotool \nydotool key --delay 0 ctrl+v\nydotool key --delay 0 ctrl+shift+v\n"
              "ydotool key --delay 0 shift+insert\n");
}

TEST_F(WaylandTools, YdotoolIsRefusedWhileItsDaemonDoesNotAnswer) {
    tool("ydotool", "exit 0");
    const fs::path socket = dir.path() / "ydotoold.sock";
    const std::string not_running =
        "ydotoold is not running (nothing answers at " + socket.string() + ")";
    ydotoold.close();
    EXPECT_EQ(open_ydotool().error().format_line(), not_running)
        << "a socket left by a dead daemon";
    fs::remove(socket);
    EXPECT_EQ(open_ydotool().error().format_line(), not_running) << "no socket";
    test::ListeningSocket stream(socket);
    EXPECT_TRUE(open_ydotool()) << "a stream socket answers too";

    // Without $YDOTOOL_SOCKET: the user's runtime folder, then the shared one.
    env.unset("YDOTOOL_SOCKET");
    const fs::path user = fs::path("/run/user") / std::to_string(getuid()) / ".ydotool_socket";
    const fs::path shared = dir.path() / ".ydotool_socket";
    EXPECT_EQ(ydotoold_sockets(false, dir.path()), (std::vector<fs::path>{user, shared}));
    EXPECT_EQ(ydotoold_sockets(true, dir.path()), (std::vector<fs::path>{shared}));
    test::ListeningSocket daemon(shared, SOCK_DGRAM);
    EXPECT_TRUE(open_ydotool(dir.path()));
}

TEST_F(WaylandTools, AFailingOrHangingToolIsToldAndCtrlIsReleased) {
    // As on KWin and mutter: wtype is no route there.
    tool("wtype", "echo 'Compositor does not support the virtual keyboard protocol' >&2; exit 1");
    EXPECT_EQ(open_wtype().error().format_line(),
              "the compositor does not offer the virtual-keyboard protocol that wtype needs");
    tool("wtype", "case \"$*\" in '-s 1') exit 0;; esac; echo 'Compositor went away' >&2; exit 1");
    auto failed = (*open_wtype())->paste(WindowId{1}, PasteChord::CtrlV);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().format_line(), "wtype failed (exit status 1): Compositor went away");

    // ydotool may stop half-way with Ctrl down: Ctrl is let go afterwards.
    tool("ydotool", "case \"$1 $2\" in 'key 29:1') /bin/sleep 30;; esac");
    test::write_text(dir.path() / "calls", "");
    auto start = std::chrono::steady_clock::now();
    auto hung = (*open_ydotool())->paste(WindowId{1}, PasteChord::CtrlV);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kToolTimeout * 2);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().format_line(), "ydotool did not finish within 2000 ms");
    EXPECT_EQ(calls(), "ydotool \nydotool key 29:1 47:1 47:0 29:0\nydotool key 29:0 42:0\n");
}

#ifdef PARLOW_WITH_DBUS
constexpr const char* kNoPortal =
    "could not connect to the session bus: No such file or directory; ";
#else
constexpr const char* kNoPortal = "";
#endif

TEST_F(WaylandTools, AWaylandSessionTakesTheToolsThatAreInstalled) {
    env.set("WAYLAND_DISPLAY", "wayland-0");
    env.unset("DISPLAY");
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    struct Case {
        std::vector<std::string> installed;
        std::string clipboard;
        std::string paste;  // the tool "auto" takes, or why none
    };
    const Case cases[] = {
        {{"wl-copy", "wl-paste", "wtype", "ydotool"}, "wl-copy", "wtype"},
        {{"wl-copy", "wl-paste", "ydotool"}, "wl-copy", "ydotool"},
        {{"wl-copy"},
         "in memory, not shared with the desktop",
         std::string("no paste tool: wtype is not installed; ") + kNoPortal +
             "XTest needs an X server; ydotool is not installed"},
    };
    for (const Case& c : cases) {
        fs::remove_all(bin());
        fs::create_directories(bin());
        for (const std::string& name : c.installed) {
            tool(name, "exit 0");
        }
        auto desktop = open_desktop();
        EXPECT_EQ(desktop->session(), "wayland");
        EXPECT_EQ(desktop->clipboard_name(), c.clipboard);
        // The window in front cannot be read there: one constant window.
        EXPECT_EQ(desktop->windows().foreground(), WindowId{1});
        auto chosen = platform::choose_paste_tool(*desktop, PasteMode::Auto);
        std::string paste =
            chosen ? std::string(paste_tool_name(chosen->tool)) : chosen.error().format_line();
        EXPECT_EQ(paste, c.paste);
    }
}

}  // namespace
}  // namespace parlow::platform::wayland_tools
