/*
 * Runs end-to-end tests against a daemon in its own process, steered through the command line's
 * toggle and judged from outside: by its log, its status, the clipboard as xclip reads it, and
 * what a sink window fetched. The fixture brings up the X server, points DISPLAY at it and opens
 * the sink; a test then prepares the clipboard or focus, calls start with a config, and calls
 * dictate, which returns the transcript to compare with. Text reaches the sink and the clipboard
 * with one trailing space that the status does not show. One further test does without the fixture
 * and names a display that cannot be opened.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>

#include "audio/wav.hpp"
#include "core/process.hpp"
#include "platform/x11/display.hpp"
#include "support/daemon_process.hpp"
#include "support/desktop_servers.hpp"
#include "support/flow_fixture.hpp"
#include "support/paste_sink.hpp"
#include "support/support.hpp"

// Last: Xlib's macros break the headers that follow it.
#include <X11/Xlib.h>

// A whole dictation of a real daemon on a private X server: the transcript on
// CLIPBOARD, Ctrl+V into the tests' own paste-sink window, the user's text back.
namespace parlow {
namespace {

using test::contains;
using test::DaemonProcess;
using test::eventually;
using test::PasteSink;

// With input this sets the clipboard, without it reads. No display is passed, so DISPLAY must
// already name the private server in this process.
ProcessResult xclip(std::vector<std::string> args, std::optional<std::string> input = {}) {
    ProcessOptions options;
    options.argv = {"xclip", "-selection", "clipboard"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.stdin_data = std::move(input);
    // The copy of xclip left in the background inherits the output streams, so a captured pipe
    // would stay open for as long as it owns the clipboard.
    if (options.stdin_data) {
        // It serves the text from the background.
        options.stdout_mode = StreamMode::Null;
        options.stderr_mode = StreamMode::Null;
    }
    // Bounds a read from a clipboard owner that does not answer.
    options.timeout = std::chrono::seconds(10);
    auto result = run_process(options);
    EXPECT_TRUE(result) << result.error().format_line();
    // A run that failed is already recorded as a test failure; the empty result lets the caller go
    // on without a check of its own.
    return result ? *result : ProcessResult{};
}

// The exit code is not looked at: an empty clipboard or a refused conversion gives whatever was
// printed, normally an empty string, so callers can poll this until the text they expect appears.
std::string clipboard_text() {
    return xclip({"-o", "-t", "UTF8_STRING"}).out;
}

class X11Dictation : public ::testing::Test {
  protected:
    // The order matters: the sink is started without being told a display, so DISPLAY has to be
    // set first, and the server must be up before that. A failed ASSERT here keeps the test body
    // from running.
    void SetUp() override {
        server = test::XvfbServer::start();
        ASSERT_TRUE(server);
        env.set("DISPLAY", server->display());
        sink = PasteSink::start();
        ASSERT_TRUE(sink);
        wav = dir.path() / "clip.wav";
        ASSERT_TRUE(write_wav(wav, test::tone(1.0f), 16000));
    }

    // The config has to be on disk before the daemon is launched. The reference points into the
    // optional and is good only until the next start or reset.
    DaemonProcess& start(const std::string& config, test::EnvChanges extra = {}) {
        test::write_text(dir.path() / "config" / "parlow-voice" / "config.toml", config);
        test::EnvChanges changes = {{"DISPLAY", server->display()},
                                    {"PARLOW_VOICE_FAKE_AUDIO", wav.string()}};
        changes.insert(changes.end(), extra.begin(), extra.end());
        daemon.emplace(dir.path(), DaemonProcess::Options{.env = changes});
        EXPECT_TRUE(daemon->wait_ready()) << daemon->err();
        return *daemon;
    }

    ProcessResult cli(const std::string& command) {
        return test::run_program("parlow-voice", {command}, test::daemon_env(dir.path()));
    }

    // One recording, ended by the second toggle; `while_decoding` runs once
    // the recording has ended. Gives the transcript as the daemon shows it.
    std::string dictate(const std::function<void()>& while_decoding = {}) {
        // Both toggles are the same command, so the second is sent only after the status shows the
        // recording that it is meant to end.
        EXPECT_EQ(cli("toggle").out, "ok\n");
        EXPECT_TRUE(eventually([&] { return daemon->status().phase == "recording"; }));
        EXPECT_EQ(cli("toggle").out, "ok\n");
        // Runs as soon as the second toggle is answered. Work that must fall inside the decode
        // needs a decode slow enough to still be going on.
        if (while_decoding) {
            while_decoding();
        }
        // Searches the whole log, and either outcome ends the wait. On a daemon that has already
        // dictated, the earlier line matches at once, so the caller must then wait for a line of
        // its own.
        EXPECT_TRUE(eventually([&] {
            std::string log = daemon->log();
            return contains(log, "delivered ") || contains(log, "Transcript copied");
        })) << daemon->log();
        return daemon->status().text.value_or("");
    }

    // Members are destroyed from the bottom up: the daemon goes first, then the sink, then the
    // server they are connected to, and the directory with the log and config last.
    test::TempDir dir;
    std::unique_ptr<test::XvfbServer> server;
    test::ScopedEnv env;
    std::unique_ptr<PasteSink> sink;
    fs::path wav;
    std::optional<DaemonProcess> daemon;
};

TEST_F(X11Dictation, KeepPastesTheTranscriptOnceAndPutsTheUsersTextBack) {
    xclip({"-i"}, "the user's text");
    start("clipboard = \"keep\"\n");
    std::string shown = dictate();
    ASSERT_FALSE(shown.empty());

    // The sink fetched the transcript, not the user's text, and only once.
    ASSERT_TRUE(eventually([&] { return !sink->pasted().empty(); }));
    // Comparing the whole list checks the count as well: a second fetch would add an element.
    EXPECT_EQ(sink->pasted(), std::vector<std::string>{shown + " "});
    EXPECT_EQ(sink->chords(), std::vector<std::string>{"ctrl+v"});
    EXPECT_TRUE(eventually([] { return clipboard_text() == "the user's text"; }))
        << clipboard_text();
    EXPECT_TRUE(contains(daemon->log(), "clipboard restored\n"));
    // A second paste cannot be waited for, so the test allows it 200 ms to show up after the
    // restore and counts again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sink->pasted().size(), 1u);
}

// A clipboard manager as they are made: once another program takes the
// clipboard, it copies the new text a moment later.
class ClipboardManager {
  public:
    // The thread takes whoever owns the clipboard when it starts as its baseline, so the user's
    // text must be there before construction and the dictation must come after.
    explicit ClipboardManager(const std::string& display)
        : thread_([this, display](std::stop_token stop) { run(display, stop); }) {}

    // Empty until the copy has been made, and still empty if the owner refused it.
    std::optional<std::string> copied() {
        std::lock_guard lock(mutex_);
        return copied_;
    }

  private:
    // Opens a connection of its own, so no Xlib connection is shared with the test's thread. It
    // returns void because ASSERT_TRUE leaves the function with a plain return.
    void run(const std::string& name, std::stop_token stop) {
        Display* x = XOpenDisplay(name.c_str());
        ASSERT_TRUE(x);
        Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
        Atom clipboard = XInternAtom(x, "CLIPBOARD", False);
        Atom property = XInternAtom(x, "MANAGER_COPY", False);
        Window first_owner = XGetSelectionOwner(x, clipboard);
        while (!stop.stop_requested()) {
            Window owner = XGetSelectionOwner(x, clipboard);
            // None is skipped because the clipboard may be without an owner for a moment between
            // two programs; only a different, real window counts as the takeover.
            if (owner != None && owner != first_owner) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        XConvertSelection(x, clipboard, XInternAtom(x, "UTF8_STRING", False), property, window,
                          CurrentTime);
        XEvent event;
        // XConvertSelection only queues the request; a check that finds no event also flushes the
        // queue, so the first pass sends it. Polling rather than XNextEvent keeps a stop request
        // from being blocked by a silent owner.
        while (!stop.stop_requested() &&
               !XCheckTypedWindowEvent(x, window, SelectionNotify, &event)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A stop request is not withdrawn, so when none is seen here the loop ended by filling in
        // the event. A property of None means the owner refused the conversion.
        if (!stop.stop_requested() && event.xselection.property != None) {
            std::string text = test::take_text_property(x, window, property, 1 << 20);
            std::lock_guard lock(mutex_);
            copied_ = std::move(text);
        }
        XCloseDisplay(x);
    }

    std::mutex mutex_;
    std::optional<std::string> copied_;
    // Declared last so that the mutex and the text exist before the thread runs; on destruction
    // the jthread is stopped and joined before they go.
    std::jthread thread_;
};

TEST_F(X11Dictation, AClipboardManagersCopyIsNotTakenForTheWindowsPaste) {
    xclip({"-i"}, "the user's text");
    // The window takes its time: it fetches well after the manager copied
    // the transcript, and after the earliest restore.
    sink.reset();
    // The old sink was closed first so that only the slow one is there to be pasted into.
    sink = PasteSink::start("PasteSink", std::chrono::milliseconds(400));
    ASSERT_TRUE(sink);
    start("clipboard = \"keep\"\n");
    ClipboardManager manager(server->display());
    std::string shown = dictate();
    ASSERT_FALSE(shown.empty());

    ASSERT_TRUE(eventually([&] { return !sink->pasted().empty(); }));
    EXPECT_EQ(sink->pasted(), std::vector<std::string>{shown + " "});
    // Not polled: the manager asks about 20 ms after the takeover and the sink only after 400 ms,
    // so the copy is due well before the sink has its text.
    EXPECT_EQ(manager.copied(), shown + " ") << "the manager was served";
    EXPECT_TRUE(eventually([] { return clipboard_text() == "the user's text"; }))
        << clipboard_text();
    EXPECT_TRUE(contains(daemon->log(), "clipboard: the window took the transcript\n"))
        << daemon->log();
}

TEST_F(X11Dictation, ReplaceLeavesTheTranscriptOnTheClipboard) {
    xclip({"-i"}, "the user's text");
    start("clipboard = \"replace\"\n");
    std::string shown = dictate();
    ASSERT_TRUE(eventually([&] { return !sink->pasted().empty(); }));
    EXPECT_EQ(sink->pasted(), std::vector<std::string>{shown + " "});
    // Shows that no restore follows: a late one gets 1.2 s to happen before the clipboard is read
    // once.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(clipboard_text(), shown + " ");
}

TEST_F(X11Dictation, FocusMovedDuringTheDecodeTypesNothing) {
    start("", {{"PARLOW_VOICE_FAKE_DECODE", "slow"}});
    Display* x = XOpenDisplay(server->display().c_str());
    ASSERT_TRUE(x);
    Window other = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 50, 50, 0, 0, 0);
    // XSetInputFocus gives a BadMatch error for a window that is not viewable, so the window is
    // mapped and synced before the dictation starts.
    XMapWindow(x, other);
    XSync(x, False);
    std::string shown = dictate([&] {
        // The slow decode leaves room for this pause, so the focus moves after the recording has
        // ended and before the text is delivered.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        XSetInputFocus(x, other, RevertToParent, CurrentTime);
        XSync(x, False);
    });
    EXPECT_TRUE(contains(daemon->log(), "Transcript copied: Focus changed; paste it yourself\n"))
        << daemon->log();
    EXPECT_EQ(clipboard_text(), shown + " ");
    EXPECT_TRUE(sink->chords().empty());
    XCloseDisplay(x);
}

TEST_F(X11Dictation, AModeThatTypesNothingHereOnlyCopiesAndSaysWhy) {
    const std::pair<std::string, std::string> cases[] = {
        {"none", "pasting is off"},
        {"wtype", "wtype needs a Wayland session"},
    };
    for (const auto& [mode, why] : cases) {
        start("paste = \"" + mode + "\"\n");
        std::string shown = dictate();
        EXPECT_TRUE(
            contains(daemon->log(), "Transcript copied: No paste tool available: " + why + "\n"))
            << daemon->log();
        EXPECT_EQ(clipboard_text(), shown + " ");
        EXPECT_TRUE(sink->chords().empty());
        // The next daemon's log starts empty.
        fs::path log = daemon->data_dir() / "log";
        // The daemon must be gone before its log is removed, and the path is taken before that
        // because it comes from the daemon. A log left over would satisfy the next dictate at
        // once.
        daemon.reset();
        fs::remove(log);
    }
}

TEST_F(X11Dictation, AClipboardOwnerThatNeverAnswersDoesNotStopTheDictation) {
    Display* x = XOpenDisplay(server->display().c_str());
    ASSERT_TRUE(x);
    Window silent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    // This connection reads no events, so requests for the clipboard go unanswered. It stays open
    // to the end, since closing it would destroy the window and give up the ownership.
    XSetSelectionOwner(x, XInternAtom(x, "CLIPBOARD", False), silent, CurrentTime);
    XSync(x, False);
    start("clipboard = \"keep\"\n");
    std::string shown = dictate();
    ASSERT_TRUE(eventually([&] { return !sink->pasted().empty(); }));
    EXPECT_EQ(sink->pasted(), std::vector<std::string>{shown + " "});
    XCloseDisplay(x);
}

TEST_F(X11Dictation, TheDaemonGoesOnWhenTheServerGoesAway) {
    start("");
    // One dictation first, so that every connection is open and in use: a
    // server that dies while Xlib is still opening a connection ends the
    // process, whatever handlers are set.
    dictate();
    sink.reset();
    server.reset();
    dictate();
    // The first dictation's line may have let dictate return early, so the outcome of the second
    // is awaited here by its own message.
    EXPECT_TRUE(eventually([&] {
        return contains(
            daemon->log(),
            "Transcript copied: Could not read the focused window; paste it yourself\n");
    })) << daemon->log();
    EXPECT_TRUE(daemon->status().ok);
}

TEST(X11Session, NoServerAnsweringSaysWhyOnceAndWhatServesTheSession) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "running without a desktop"},
        {"wayland-65002", "serving the Wayland session without X11"},
    };
    for (const auto& [wayland, rest] : cases) {
        test::TempDir dir;
        DaemonProcess daemon(dir.path(),
                             {.env = {{"DISPLAY", ":65002"}, {"WAYLAND_DISPLAY", wayland}}});
        ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
        std::string line = "desktop: cannot open display :65002; " + rest + "\n";
        // The endpoint is written before the desktop is opened, so the line may
        // follow readiness.
        EXPECT_TRUE(eventually([&] { return contains(daemon.log(), line); })) << daemon.log();
        EXPECT_TRUE(daemon.status().ok);
        // After the exit nothing more can be written, so the count below is final.
        daemon.stop();
        EXPECT_EQ(daemon.wait_exit(), 0);
        std::string log = daemon.log();
        // First and last match at the same position means the message occurs once; that it occurs
        // at all was checked above.
        EXPECT_EQ(log.find("cannot open display"), log.rfind("cannot open display")) << log;
    }
}

}  // namespace
}  // namespace parlow
