/*
 * Drives the daemon's hotkey, tray, overlay, notice, settings and panic-log code with sources
 * whose behaviour each test decides. desktop_with starts from the headless parts and lets a test
 * swap in its own factories, so that most of this needs no screen. Scripted sources hand out their
 * events and then report the end, which makes the thread function return; the results are read
 * from the DaemonEvent channel, the StatusCell, the tray tips and the log in an IsolatedHome. For
 * shutdown, blocking sources wait on a shared Gate, which StopHandles must open through their
 * stop().
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>

#include "core/panic.hpp"
#include "core/thread.hpp"
#include "daemon/entry.hpp"
#include "daemon/hotkey.hpp"
#include "daemon/notices.hpp"
#include "daemon/overlay.hpp"
#include "daemon/tray.hpp"
#include "platform/compose.hpp"
#include "platform/headless/headless.hpp"
#include "support/desktop_servers.hpp"
#include "support/flow_fixture.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using test::log_text;

using platform::TrayCommand;

// Takes the parsed value without looking for a failure, so it is meant for texts that are known to
// be valid chords.
Chord chord(std::string_view text) {
    return *parse_chord(text);
}

// Answers from fixed lists and never blocks. When the presses run out, next_press returns nothing
// and serve_hotkeys ends; lost() then tells it whether the session took the chords away or the
// source was merely stopped.
class ScriptedHotkeys : public platform::HotkeySource {
  public:
    ScriptedHotkeys(std::vector<bool> grants, std::deque<int> presses)
        : grants_(std::move(grants)), presses_(std::move(presses)) {}
    platform::HotkeyGrant grab(std::span<const platform::HotkeyRequest> requests) override {
        platform::HotkeyGrant grant{{}, why};
        for (const auto& request : requests) {
            grabbed.push_back(request.id);
            // The size of `held` before the push is the index of the request being answered, so
            // the first request gets the first grant. The script must therefore have at least as
            // many grants as there are requests.
            grant.held.push_back(grants_[grant.held.size()]);
        }
        return grant;
    }
    std::optional<int> next_press() override {
        if (presses_.empty()) {
            return std::nullopt;
        }
        int id = presses_.front();
        presses_.pop_front();
        return id;
    }
    std::optional<std::string> lost() const override { return gone; }
    void stop() override {}
    std::vector<int> grabbed;
    // Handed over with the grant, as the session's own reason for holding nothing. A test sets it
    // before serve_hotkeys runs, because the grab happens only once.
    std::optional<std::string> why;
    // Empty unless a test sets it, which stands for a normal stop.
    std::optional<std::string> gone;

  private:
    std::vector<bool> grants_;
    std::deque<int> presses_;
};

class ScriptedTray : public platform::TrayIcon {
  public:
    ScriptedTray(std::deque<platform::TrayEvent> events, bool& removed)
        : events_(std::move(events)), removed_(removed) {}
    // tray_thread owns the icon and destroys it, so the icon cannot be asked afterwards. The flag
    // belongs to the test and outlives it.
    ~ScriptedTray() override { removed_ = true; }
    std::optional<platform::TrayEvent> next_event() override {
        if (events_.empty()) {
            return std::nullopt;
        }
        platform::TrayEvent event = events_.front();
        events_.pop_front();
        return event;
    }
    void set_tip(std::string tip) override { tips.push_back(std::move(tip)); }
    void stop() override {}
    // Holds each tip in the order it was set, so that the one given on attaching and the final one
    // can both be checked.
    std::vector<std::string> tips;

  private:
    std::deque<platform::TrayEvent> events_;
    bool& removed_;
};

// Empties the queue without waiting, so it is for use once the code under test has returned. What
// it keeps is each event's index in the DaemonEvent variant: 0 is Toggle, 1 is ToggleStream and 2
// is Quit. Reordering those alternatives would break the numbers expected below.
std::vector<size_t> event_kinds(Receiver<DaemonEvent>& receiver) {
    std::vector<size_t> kinds;
    while (auto event = receiver.try_recv()) {
        kinds.push_back(event->index());
    }
    return kinds;
}

TEST(HotkeyThread, StatusTextsTipsAndPresses) {
    const std::string tip = "Parlow Voice - click to open settings, ";
    struct Case {
        bool dictation;
        bool streaming;
        std::optional<std::string> why;
        std::string text;
        std::string tip;
    };
    // The status text reports on both chords, while the tray tip names one way to start: the
    // dictation chord if it is held, else the streaming chord, else the toggle command. A reason
    // given by the session replaces the "are taken" wording.
    const Case cases[] = {
        {true,
         true,
         {},
         "ctrl+space \u00b7 ctrl+shift+space streams",
         tip + "ctrl+space to dictate"},
        {true,
         false,
         {},
         "ctrl+space \u00b7 ctrl+shift+space unavailable",
         tip + "ctrl+space to dictate"},
        {false,
         true,
         {},
         "ctrl+space unavailable \u00b7 ctrl+shift+space streams",
         tip + "ctrl+shift+space to stream"},
        {false,
         false,
         {},
         "unavailable: ctrl+space and ctrl+shift+space are taken",
         tip + "bind parlow-voice toggle to dictate"},
        // Nothing else holds chords the session never offered.
        {false, false, "this desktop offers no global shortcuts",
         "unavailable: this desktop offers no global shortcuts",
         tip + "bind parlow-voice toggle to dictate"},
    };
    for (const auto& c : cases) {
        test::IsolatedHome home;
        // Ids 1 and 2 are the dictation and the streaming chord, in the order they are requested.
        // Id 7 was never requested and must be dropped without ending the loop.
        ScriptedHotkeys source({c.dictation, c.streaming}, {1, 2, 7, 1});
        source.why = c.why;
        auto [sender, receiver] = make_channel<DaemonEvent>();
        auto status = std::make_shared<StatusCell>(DaemonStatus{});
        TrayTip shown;
        bool removed = false;
        ScriptedTray icon({}, removed);
        shown.attach(icon);
        // Attaching passes the current tip to the icon at once. No chord has been grabbed yet, so
        // it is the general one.
        EXPECT_EQ(icon.tips, std::vector<std::string>{"Parlow Voice - click to open settings"});
        serve_hotkeys(source, chord("ctrl+space"), chord("ctrl+shift+space"), sender, status,
                      shown);
        EXPECT_EQ(source.grabbed, (std::vector<int>{1, 2}));
        EXPECT_EQ(status->copy().hotkey, c.text);
        EXPECT_EQ(icon.tips.back(), c.tip);
        std::string log = log_text(home);
        EXPECT_NE(log.find("] hotkey: " + c.text + "\n"), std::string::npos) << log;
        // The session's reason may appear within the "unavailable:" line but must not be logged a
        // second time on its own.
        EXPECT_EQ(log.find("] hotkey: this"), std::string::npos) << log;
        // One held chord is enough for presses to be served, and each id then turns into its event
        // even if that id's own grant was refused. With no chord held, the scripted presses never
        // become events.
        if (c.dictation || c.streaming) {
            // Toggle, ToggleStream, an unknown id ignored, Toggle.
            EXPECT_EQ(event_kinds(receiver), (std::vector<size_t>{0, 1, 0}));
        } else {
            EXPECT_TRUE(event_kinds(receiver).empty());
        }
    }
}

TEST(HotkeyThread, AStreamingChordEqualToTheDictationChordIsNotAsked) {
    test::IsolatedHome home;
    ScriptedHotkeys source({true}, {1, 1});
    auto [sender, receiver] = make_channel<DaemonEvent>();
    auto status = std::make_shared<StatusCell>(DaemonStatus{});
    TrayTip tip;
    serve_hotkeys(source, chord("ctrl+space"), chord("ctrl+space"), sender, status, tip);
    // One press cannot mean both dictation and streaming, so the chord is requested once, for
    // dictation. Streaming is then reported as unavailable, just as if it had been refused, and
    // both presses arrive as Toggle.
    EXPECT_EQ(source.grabbed, (std::vector<int>{1}));
    EXPECT_EQ(status->copy().hotkey, "ctrl+space \u00b7 ctrl+space unavailable");
    EXPECT_EQ(event_kinds(receiver), (std::vector<size_t>{0, 0}));
}

TEST(HotkeyThread, ChordsTheSessionTakesAwayAreNoLongerClaimed) {
    // Both rounds hold both chords and serve one press; they differ only in what lost() answers
    // once the presses end. A loss must replace the status and the tip, because neither chord
    // works any more.
    for (bool lost : {true, false}) {
        test::IsolatedHome home;
        ScriptedHotkeys source({true, true}, {1});
        if (lost) {
            source.gone = "the X server went away";
        }
        auto [sender, receiver] = make_channel<DaemonEvent>();
        auto status = std::make_shared<StatusCell>(DaemonStatus{});
        TrayTip shown;
        bool removed = false;
        ScriptedTray icon({}, removed);
        shown.attach(icon);
        serve_hotkeys(source, chord("ctrl+space"), chord("ctrl+shift+space"), sender, status,
                      shown);
        std::string log = log_text(home);
        if (lost) {
            EXPECT_EQ(status->copy().hotkey, "unavailable: the X server went away");
            EXPECT_EQ(icon.tips.back(),
                      "Parlow Voice - click to open settings, bind parlow-voice toggle to dictate");
            EXPECT_NE(log.find("] hotkey: the X server went away; the hotkeys are gone\n"),
                      std::string::npos)
                << log;
        } else {
            // Stopped by the daemon: what was held stays said.
            EXPECT_EQ(status->copy().hotkey, "ctrl+space \u00b7 ctrl+shift+space streams");
            EXPECT_EQ(icon.tips.back(),
                      "Parlow Voice - click to open settings, ctrl+space to dictate");
            EXPECT_EQ(log.find("are gone"), std::string::npos) << log;
        }
    }
}

TEST(HotkeyThread, EndsWhenTheDaemonIsGone) {
    test::IsolatedHome home;
    ScriptedHotkeys source({true, true}, {1, 1, 1});
    // The receiver is moved into a block of its own right after this and destroyed there, so the
    // first send finds nobody listening.
    auto [sender, receiver] = make_channel<DaemonEvent>();
    { auto gone = std::move(receiver); }
    TrayTip tip;
    serve_hotkeys(source, chord("ctrl+f9"), chord("ctrl+alt+f9"), sender,
                  std::make_shared<StatusCell>(DaemonStatus{}), tip);
    // Three presses were scripted and the failed send used up one. A thread that ran on to the end
    // would have left nothing here.
    EXPECT_EQ(source.next_press(), 1) << "the thread should stop at the first failed send";
}

// Keeps copies of the notices under a lock, since they may be shown from any thread. The tests
// read `shown` without the lock, but only after publish_notifier(nullptr) has withdrawn the
// notifier.
class RecordingNotifier : public platform::Notifier {
  public:
    void show(std::string_view title, std::string_view body) override {
        std::lock_guard lock(mutex);
        shown.emplace_back(title, body);
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> shown;
};

// A session of headless parts with the test's own in place of some.
std::shared_ptr<platform::Desktop> desktop_with(
    const std::function<void(platform::DesktopParts&)>& change) {
    // `change` replaces factories, not finished parts, so nothing is made until the desktop is
    // first asked for it. Whatever it leaves alone behaves as in a session without a desktop, such
    // as a tray icon that is refused.
    platform::DesktopParts parts = platform::headless_parts("none");
    change(parts);
    return platform::compose_desktop(std::move(parts));
}

TEST(Notices, CutToTheNoticesFieldsAndLoggedWhole) {
    test::IsolatedHome home;
    auto notifier = std::make_shared<RecordingNotifier>();
    // No notifier is published yet, so this reaches the log alone, as does the call after the
    // notifier is withdrawn. Of the three notices only the middle one is shown.
    log_and_notify("Nobody sees", "this");
    publish_notifier(notifier);
    std::string title(80, 't');
    // The body may take 255 UTF-16 units. The 254 letters leave room for one, but the emoji needs
    // two, so it is dropped whole and the cut is final: the "t" of "tail" would fit, yet it does
    // not move up.
    std::string body = std::string(254, 'b') + "\xf0\x9f\x8e\xa4" + "tail";
    log_and_notify(title, body);
    publish_notifier(nullptr);
    log_and_notify("After", "the notifier");

    ASSERT_EQ(notifier->shown.size(), 1u);
    EXPECT_EQ(notifier->shown[0].first, std::string(63, 't'));
    // A character that needs two UTF-16 units past unit 255 is left out whole.
    EXPECT_EQ(notifier->shown[0].second, std::string(254, 'b'));
    std::string log = log_text(home);
    EXPECT_NE(log.find("] Nobody sees: this\n"), std::string::npos);
    // The log gets the full text, so nothing cut from the notice is lost.
    EXPECT_NE(log.find("] " + title + ": " + body + "\n"), std::string::npos);
    EXPECT_NE(log.find("] After: the notifier\n"), std::string::npos);
    // One unit, one unit and two units make four, so a limit of 4 keeps the emoji and drops only
    // the "z".
    EXPECT_EQ(cut_to_utf16_units("a\xc3\xa9\xf0\x9f\x8e\xa4z", 4), "a\xc3\xa9\xf0\x9f\x8e\xa4");
}

TEST(Notices, ReachTheDesktopWithoutATrayIcon) {
    test::IsolatedHome home;
    auto notifier = std::make_shared<RecordingNotifier>();
    auto desktop = desktop_with(
        [&](platform::DesktopParts& parts) { parts.notifier = [notifier] { return notifier; }; });
    // The factory returns the test's own shared pointer, so what the desktop hands out here is the
    // object checked at the end.
    publish_notifier(desktop->notifier());
    StopHandles stops;
    auto [sender, receiver] = make_channel<DaemonEvent>();
    TrayTip tip;
    // Runs on the test's own thread. The headless parts refuse the icon, so it returns at once and
    // does not wait for events.
    tray_thread(*desktop, sender, tip, stops);
    log_and_notify("Transcript copied", "No paste tool available");
    publish_notifier(nullptr);
    EXPECT_NE(log_text(home).find("] tray: the shell refused the notification-area icon\n"),
              std::string::npos);
    EXPECT_EQ(notifier->shown, (std::vector<std::pair<std::string, std::string>>{
                                   {"Transcript copied", "No paste tool available"}}));
}

std::shared_ptr<platform::Desktop> desktop_with_tray(std::unique_ptr<platform::TrayIcon> icon) {
    // `change` is a std::function, which must be copyable, so the lambda cannot hold a unique_ptr
    // itself. The shared pointer around it makes the capture copyable.
    auto held = std::make_shared<std::unique_ptr<platform::TrayIcon>>(std::move(icon));
    return desktop_with([held](platform::DesktopParts& parts) {
        parts.tray_icon = [held]() -> Result<std::unique_ptr<platform::TrayIcon>> {
            // The icon leaves its holder on the first call; a second call would return a null
            // pointer as a success, so a desktop built this way can supply its icon once.
            return std::move(*held);
        };
    });
}

TEST(TrayThread, ARefusedIconIsShownLaterAndItsMenuWorks) {
    test::IsolatedHome home;
    bool removed = false;
    // The order of the events matters. A Toggle comes through while the icon is refused and
    // another after it is shown. Quit is sent on and ends the loop, so the last Toggle is never
    // read.
    auto desktop = desktop_with_tray(std::make_unique<ScriptedTray>(
        std::deque<platform::TrayEvent>{platform::TrayRefused{}, TrayCommand::ToggleDictation,
                                        platform::TrayShown{}, TrayCommand::ToggleDictation,
                                        TrayCommand::Quit, TrayCommand::ToggleDictation},
        removed));
    StopHandles stops;
    auto [sender, receiver] = make_channel<DaemonEvent>();
    TrayTip tip;
    tray_thread(*desktop, sender, tip, stops);

    // The icon must be gone by the time tray_thread returns, not whenever the desktop is
    // destroyed.
    EXPECT_TRUE(removed);
    EXPECT_EQ(event_kinds(receiver), (std::vector<size_t>{0, 0, 2}))
        << "Toggle twice, then Quit ends the icon";
    std::string log = log_text(home);
    size_t refused = log.find("] tray: the shell refused the notification-area icon\n");
    size_t added = log.find("] tray: icon added\n");
    ASSERT_NE(refused, std::string::npos) << log;
    ASSERT_NE(added, std::string::npos) << log;
    EXPECT_LT(refused, added);
}

TEST(HeadlessDesktop, EveryFacilitySaysWhyItIsMissing) {
    test::IsolatedHome home;
    auto desktop = platform::headless_desktop();
    EXPECT_EQ(desktop->session(), "none");
    StopHandles stops;
    auto [sender, receiver] = make_channel<DaemonEvent>();
    TrayTip tip;
    // The three thread functions run one after another on the test's thread. Each must log why its
    // part is missing and return by itself, or the test would hang here.
    tray_thread(*desktop, sender, tip, stops);
    overlay_thread(*desktop, std::make_shared<StatusCell>(DaemonStatus{}), stops);
    hotkey_thread(*desktop, chord("ctrl+space"), chord("ctrl+shift+space"), sender,
                  std::make_shared<StatusCell>(DaemonStatus{}), tip, stops);
    std::string log = log_text(home);
    EXPECT_NE(log.find("] tray: the shell refused the notification-area icon\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("] overlay: could not create the overlay window\n"), std::string::npos);
    EXPECT_NE(log.find("] hotkey: unavailable: this session has no desktop\n"), std::string::npos);
    // Must be accepted without any effect, so that callers need not ask whether a desktop exists.
    desktop->notifier()->show("dropped", "quietly");

    auto& clipboard = desktop->clipboard();
    // Two layers: the outer result says that the read worked, the inner optional says that there
    // is no text yet.
    EXPECT_EQ(*clipboard.text(), std::nullopt);
    ASSERT_TRUE(clipboard.set_text("kept"));
    EXPECT_EQ(*clipboard.text(), "kept");
    // Having no count differs from a count of zero. A restore on this clipboard goes by time
    // alone, where zero would make it wait for a fetch.
    EXPECT_EQ(clipboard.fetches(), std::nullopt);
    EXPECT_EQ(desktop->clipboard_name(), "in memory, not shared with the desktop");
    EXPECT_TRUE(desktop->windows().foreground());
    auto tool = desktop->paste_tool(platform::PasteTool::XTest);
    ASSERT_FALSE(tool);
    EXPECT_EQ(tool.error().format_line(), "this session has no desktop");
}

TEST(OpenDesktop, TheSessionComesFromTheEnvironment) {
    // A running X server is needed for the rows that expect "x11", since a display name alone is
    // not enough.
    auto server = test::XvfbServer::start();
    ASSERT_TRUE(server);
    const std::string x = server->display();
    // A build without the X11 backend has no X11 session to offer.
#ifdef PARLOW_WITH_X11
    const std::string_view x11 = "x11";
#else
    const std::string_view x11 = "none";
#endif
    struct Case {
        std::optional<std::string> wayland;
        std::optional<std::string> display;
        std::string_view session;
    };
    // WAYLAND_DISPLAY is looked at first and wins even with a working X server. An empty value
    // counts as unset for both variables, so the third and fourth rows expect the same session.
    const Case cases[] = {
        {"wayland-0", x, "wayland"},
        {"wayland-0", std::nullopt, "wayland"},
        {"", x, x11},
        {std::nullopt, x, x11},
        // An X server that does not answer is no desktop.
        {std::nullopt, ":65003", "none"},
        {"", "", "none"},
        {std::nullopt, std::nullopt, "none"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env;
        // Empty and absent are set up differently, since a row can ask for either. Both variables
        // are handled in each round, so nothing from the surrounding environment decides the
        // result.
        c.wayland ? env.set("WAYLAND_DISPLAY", *c.wayland) : env.unset("WAYLAND_DISPLAY");
        c.display ? env.set("DISPLAY", *c.display) : env.unset("DISPLAY");
        EXPECT_EQ(platform::open_desktop()->session(), c.session)
            << c.wayland.value_or("-") << " " << c.display.value_or("-");
    }
}

TEST(ComposedDesktop, EachPartIsMadeOnFirstUseAndKept) {
    std::map<std::string, int> made;
    auto desktop = desktop_with([&](platform::DesktopParts& parts) {
        // Wraps a factory so that each call is counted under its name before the factory runs. The
        // factory is captured by value, so overwriting the field it came from does no harm.
        auto count = [&made](std::string name, auto factory) {
            return [&made, name, factory] {
                ++made[name];
                return factory();
            };
        };
        parts.clipboard = count("clipboard", parts.clipboard);
        parts.windows = count("windows", parts.windows);
        parts.notifier = count("notifier", parts.notifier);
        parts.paste_tool(platform::PasteTool::Wtype) =
            count("wtype", parts.paste_tool(platform::PasteTool::Wtype));
        // This tool gets a factory that succeeds, while wtype keeps the headless one, which
        // refuses. Together they show both sides of the rule on keeping parts.
        parts.paste_tool(platform::PasteTool::Ydotool) =
            count("ydotool", []() -> Result<std::unique_ptr<platform::PasteKeystroke>> {
                return std::make_unique<test::FakeKeystroke>();
            });
    });
    EXPECT_TRUE(made.empty()) << "composing opens nothing";
    // The first round makes the parts, the second shows which of them are made again. A refusal is
    // not kept, so wtype counts 2 while ydotool stays at 1; a tool that is installed later can
    // then still be found.
    for (int i = 0; i < 2; ++i) {
        (void)desktop->clipboard();
        (void)desktop->windows();
        (void)desktop->notifier();
        EXPECT_FALSE(desktop->paste_tool(platform::PasteTool::Wtype));
        EXPECT_TRUE(desktop->paste_tool(platform::PasteTool::Ydotool));
    }
    // A refused tool is asked again; one that was made is kept.
    EXPECT_EQ(
        made,
        (std::map<std::string, int>{
            {"clipboard", 1}, {"notifier", 1}, {"wtype", 2}, {"windows", 1}, {"ydotool", 1}}));
}

// Blocks the thread that waits on it until stop(), as a desktop source does.
class Gate {
  public:
    // False once stopped; true when the deadline passed first.
    bool wait_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        // Counted and announced under the lock before sleeping, so someone_waits sees the waiter
        // whether it looks earlier or later. One condition variable carries both this news and the
        // stop, which is why each notify wakes all.
        ++waiters_;
        changed_.notify_all();
        // The condition is tested before the first sleep, so a gate that is already stopped lets
        // the caller straight through.
        changed_.wait_until(lock, deadline, [&] { return stopped_; });
        --waiters_;
        return !stopped_;
    }
    void wait() { wait_until(std::chrono::steady_clock::time_point::max()); }
    // The stop lasts: nothing sets the flag back, so waits that begin after it return at once as
    // well.
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }
    // Waits with a limit for a thread to arrive at the gate. False means that none came in time.
    bool someone_waits(std::chrono::seconds within) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [&] { return waiters_ > 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    int waiters_ = 0;
};

class BlockingHotkeys : public platform::HotkeySource {
  public:
    explicit BlockingHotkeys(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    platform::HotkeyGrant grab(std::span<const platform::HotkeyRequest> requests) override {
        // Granting each request gets the hotkey thread past the grab and on to next_press, where
        // it blocks.
        return {std::vector<bool>(requests.size(), true), std::nullopt};
    }
    std::optional<int> next_press() override {
        gate_->wait();
        // The gate opens only through stop(), so returning nothing here reads as a normal end, not
        // as a lost session.
        return std::nullopt;
    }
    void stop() override { gate_->stop(); }

  private:
    std::shared_ptr<Gate> gate_;
};

// Yields no events at all: next_event blocks until the gate is stopped and then reports the end,
// which leaves the stop as the one thing that can finish the tray thread.
class BlockingTray : public platform::TrayIcon {
  public:
    explicit BlockingTray(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    std::optional<platform::TrayEvent> next_event() override {
        gate_->wait();
        return std::nullopt;
    }
    void set_tip(std::string) override {}
    void stop() override { gate_->stop(); }

  private:
    std::shared_ptr<Gate> gate_;
};

class BlockingSurface : public platform::OverlaySurface {
  public:
    explicit BlockingSurface(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    void show() override {}
    void hide() override {}
    void paint(const platform::OverlayPaint&) override {}
    // Passes on the gate's answer, where false tells the overlay thread to end and true that the
    // deadline passed. Waking does nothing here, because the status does not change during the
    // test.
    bool wait_until(std::chrono::steady_clock::time_point deadline) override {
        return gate_->wait_until(deadline);
    }
    void wake() override {}
    void stop() override { gate_->stop(); }

  private:
    std::shared_ptr<Gate> gate_;
};

TEST(DesktopThreads, StoppingTheDaemonEndsEachOnePromptly) {
    using Body = std::function<void(platform::Desktop&, StopHandles&)>;
    auto [sender, receiver] = make_channel<DaemonEvent>();
    auto status = std::make_shared<StatusCell>(DaemonStatus{});
    TrayTip tip;
    // Gives the three thread functions one shape, so each goes through the same two stop
    // scenarios.
    const std::pair<const char*, Body> threads[] = {
        {"hotkey",
         [&](platform::Desktop& desktop, StopHandles& stops) {
             hotkey_thread(desktop, chord("ctrl+space"), chord("ctrl+shift+space"), sender, status,
                           tip, stops);
         }},
        {"tray", [&](platform::Desktop& desktop,
                     StopHandles& stops) { tray_thread(desktop, sender, tip, stops); }},
        {"overlay", [&](platform::Desktop& desktop,
                        StopHandles& stops) { overlay_thread(desktop, status, stops); }},
    };
    for (const auto& [name, body] : threads) {
        // Stopped while it waits, and stopped before it has made its source.
        for (bool stop_first : {false, true}) {
            test::IsolatedHome home;
            // Shared by the test and the source, so the test can watch and open it even though the
            // thread owns the source.
            auto gate = std::make_shared<Gate>();
            auto desktop = desktop_with([&](platform::DesktopParts& parts) {
                parts.hotkeys = [gate] { return std::make_unique<BlockingHotkeys>(gate); };
                parts.tray_icon = [gate]() -> Result<std::unique_ptr<platform::TrayIcon>> {
                    return std::make_unique<BlockingTray>(gate);
                };
                parts.overlay = [gate]() -> Result<std::unique_ptr<platform::OverlaySurface>> {
                    return std::make_unique<BlockingSurface>(gate);
                };
            });
            StopHandles stops;
            if (stop_first) {
                // No source exists yet, so there is nothing to call stop() on. StopHandles has to
                // remember the stop and apply it to the source that the thread makes afterwards.
                stops.stop_all();
            }
            auto [ended, ended_receiver] = make_channel<bool>();
            auto thread = spawn_thread(name, [&, ended = ended] {
                body(*desktop, stops);
                ended.send(true);
            });
            ASSERT_TRUE(thread);
            if (!stop_first) {
                // Makes sure that the thread is really blocked inside its source; otherwise this
                // round could turn into the stopped-first one by chance.
                ASSERT_TRUE(gate->someone_waits(std::chrono::seconds(10))) << name;
                stops.stop_all();
            }
            std::optional<bool> done;
            // Waiting on a channel with a limit makes a thread that ignores the stop show up as a
            // failed check. Joining straight away would hang the whole test run.
            EXPECT_EQ(ended_receiver.recv_for(std::chrono::seconds(10), done), RecvStatus::Value)
                << name << (stop_first ? ", stopped first" : ", stopped while waiting");
            if (done) {
                thread->join();
            } else {
                // The thread uses the desktop and the stop handles of this scope, so it must end
                // before they are destroyed. Opening the gate by hand lets the join return after a
                // failed stop.
                gate->stop();
                thread->join();
            }
        }
    }
}

TEST(OpenSettings, WritesTheRequestAndStartsTheProgram) {
    test::IsolatedHome home;
    fs::path seen = home.root() / "seen";
    fs::path program = home.root() / "bin" / "parlow-voice-settings";
    // The script writes to a temporary name and renames it, so `seen` appears with its contents
    // complete and the polling loop cannot read half of it.
    test::write_text(program, "#!/bin/sh\nprintf '%s' \"$PARLOW_VOICE_START_PANE\" > '" +
                                  seen.string() + ".tmp' && mv '" + seen.string() + ".tmp' '" +
                                  seen.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    SettingsLaunch launch;
    open_settings_with(program, "history", launch);
    // The page is passed on in two ways: in the request file, and in the environment variable that
    // the script writes out.
    EXPECT_EQ(test::read_text(home.data_dir() / "settings-request"), "history");
    // Polls for up to 5 s, 500 rounds of 10 ms, because the program runs on its own and
    // open_settings_with does not wait for it.
    for (int i = 0; i < 500 && !fs::exists(seen); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(test::read_text(seen), "history");
    EXPECT_NE(log_text(home).find("] tray: opening settings for history\n"), std::string::npos);
}

// Clicks while the settings program starts only change the page it opens
// on; once it has ended, the next click starts it again.
TEST(OpenSettings, ClicksWhileItStartsAreFoldedIntoThatStart) {
    test::IsolatedHome home;
    fs::path starts = home.root() / "starts";
    fs::path gate = home.root() / "gate";
    fs::path program = home.root() / "bin" / "parlow-voice-settings";
    // Each start adds a line, and the program then stays alive until the gate file exists. That
    // keeps the first launch open through all the clicks, so a second start would show as a second
    // line.
    test::write_text(program, "#!/bin/sh\necho started >> '" + starts.string() +
                                  "'\nwhile [ ! -e '" + gate.string() +
                                  "' ]; do sleep 0.02; done\n");
    fs::permissions(program, fs::perms::owner_all);
    SettingsLaunch launch;
    // Even rounds ask for "settings", odd ones for "history". The last round is 299, so "history"
    // must be what the request file ends up with.
    for (int i = 0; i < 300; ++i) {
        open_settings_with(program, i % 2 == 0 ? "settings" : "history", launch);
    }
    EXPECT_EQ(test::read_text(home.data_dir() / "settings-request"), "history");
    ASSERT_TRUE(test::eventually([&] { return fs::exists(starts); }));
    test::write_text(gate, "");
    // The gate file lets the script finish, and the launch counts as starting until that has been
    // noticed. The checks after this rely on it, as a later line could otherwise still be on its
    // way.
    ASSERT_TRUE(test::eventually([&] { return !launch.starting(); }));
    EXPECT_EQ(test::read_text(starts), "started\n");
    std::string log = log_text(home);
    size_t lines = 0;
    // Each search begins one character past the previous hit, so each message is counted once. The
    // folded clicks must not be logged as openings.
    for (size_t at = log.find("tray: opening settings"); at != std::string::npos;
         at = log.find("tray: opening settings", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << log;

    // The gate file is still there, so this second run ends by itself right after adding its line.
    open_settings_with(program, "settings", launch);
    EXPECT_TRUE(test::eventually([&] { return test::read_text(starts) == "started\nstarted\n"; }));
}

TEST(OpenSettings, AMissingProgramIsReportedAndShown) {
    test::IsolatedHome home;
    auto notifier = std::make_shared<RecordingNotifier>();
    publish_notifier(notifier);
    fs::path program = home.root() / "parlow-voice-settings";
    SettingsLaunch launch;
    open_settings_with(program, "settings", launch);
    publish_notifier(nullptr);
    // The request is written even though nothing can be started, so the file alone does not show
    // that a window will open.
    EXPECT_EQ(test::read_text(home.data_dir() / "settings-request"), "settings");
    EXPECT_NE(log_text(home).find("] tray: " + program.string() + " is not installed\n"),
              std::string::npos);
    ASSERT_EQ(notifier->shown.size(), 1u);
    EXPECT_EQ(notifier->shown[0], (std::pair<std::string, std::string>{
                                      "Settings are not available",
                                      "parlow-voice-settings is missing beside the daemon."}));
}

// Keeps the order of the calls and a copy of each paint. The test passes phases to OverlayPanel
// directly, so nothing here ever waits or needs waking.
class RecordingSurface : public platform::OverlaySurface {
  public:
    void show() override { calls.push_back("show"); }
    void hide() override { calls.push_back("hide"); }
    void paint(const platform::OverlayPaint& paint) override {
        calls.push_back("paint");
        painted.push_back(paint);
    }
    bool wait_until(std::chrono::steady_clock::time_point) override { return false; }
    void wake() override {}
    void stop() override {}
    std::vector<std::string> calls;
    std::vector<platform::OverlayPaint> painted;
};

TEST(Overlay, MeterTargetsAndSteps) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The meter is full from a level of 0.3125 upwards and follows a curve below that: a straight
    // line would give 0.32 at 0.1, not 0.4504. Anything above is held at 1, and negative levels
    // and NaN count as silence, so a bad sample cannot spoil the meter.
    const struct {
        float level;
        float target;
    } targets[] = {
        {0.0f, 0.0f}, {0.1f, 0.4504f}, {0.3125f, 1.0f}, {0.5f, 1.0f}, {2.0f, 1.0f},
        {inf, 1.0f},  {-1.0f, 0.0f},   {-inf, 0.0f},    {nan, 0.0f},
    };
    for (const auto& c : targets) {
        EXPECT_NEAR(overlay_target(c.level), c.target, 1e-4f) << "level " << c.level;
    }
    // A step covers a fixed share of the gap between the shown value and the target, 0.45 on the
    // way up and 0.1 on the way down. From 0.5, a level of 3.0 aims at 1 and gives 0.5 + 0.5 *
    // 0.45 = 0.725, while silence gives 0.5 - 0.5 * 0.1 = 0.45.
    const struct {
        float shown;
        float level;
        float next;
    } steps[] = {
        {0.0f, 1.0f, 0.45f},  // up quickly
        {1.0f, 0.0f, 0.9f},   // down slowly
        {0.45f, 1.0f, 0.45f + 0.55f * 0.45f},
        {0.5f, 0.0f, 0.45f},
        {0.5f, nan, 0.45f},  // a level that is not a number is silence
        {0.5f, 3.0f, 0.725f},
    };
    for (const auto& c : steps) {
        EXPECT_FLOAT_EQ(overlay_step(c.shown, c.level), c.next)
            << "from " << c.shown << " at level " << c.level;
    }
}

TEST(Overlay, ShownOnlyWhileRecording) {
    RecordingSurface surface;
    OverlayPanel panel(surface);
    // The arguments after the phase are the seconds, the level and whether it streams. The surface
    // is shown or hidden only when recording begins or ends: the second Recording pass just
    // paints, and Idle after Decoding does not hide it again.
    panel.pass(Phase::Idle, 0, 0, false);
    panel.pass(Phase::Recording, 0.5f, 1.0f, false);
    panel.pass(Phase::Recording, 0.6f, 1.0f, true);
    panel.pass(Phase::Decoding, 0, 0, false);
    panel.pass(Phase::Idle, 0, 0, false);
    panel.pass(Phase::Recording, 0.1f, 1.0f, false);
    EXPECT_EQ(surface.calls,
              (std::vector<std::string>{"show", "paint", "paint", "hide", "show", "paint"}));
    ASSERT_EQ(surface.painted.size(), 3u);
    // The first step from 0 at full level gives 0.45, the second adds 0.45 of the remaining 0.55.
    // If the meter were carried over, the first paint of the next recording would be about 0.83
    // instead of 0.45.
    EXPECT_FLOAT_EQ(surface.painted[0].level, 0.45f);
    EXPECT_FLOAT_EQ(surface.painted[1].level, 0.45f + 0.55f * 0.45f);
    EXPECT_TRUE(surface.painted[1].streaming);
    EXPECT_FLOAT_EQ(surface.painted[1].seconds, 0.6f);
    // Each recording starts the meter from the bottom again.
    EXPECT_FLOAT_EQ(surface.painted[2].level, 0.45f);
}

// A surface whose waits block until their deadline, a wake or the stop, and
// that keeps what the overlay thread asked of it.
class WatchedSurface : public platform::OverlaySurface {
  public:
    // Kept apart from the surface because the overlay thread owns and destroys that, while the
    // test goes on reading this.
    struct Seen {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> calls;
        // Used up by the wait it ends, unlike `stopped`, which stays set.
        bool woken = false;
        bool stopped = false;
    };
    explicit WatchedSurface(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
    void show() override { note("show"); }
    void hide() override { note("hide"); }
    void paint(const platform::OverlayPaint&) override {}
    bool wait_until(std::chrono::steady_clock::time_point deadline) override {
        std::unique_lock lock(seen_->mutex);
        // The latest possible time point stands for a wait without limit, recorded as "sleep"; any
        // real deadline is a "tick".
        bool forever = deadline == std::chrono::steady_clock::time_point::max();
        // Equal waits in a row are recorded once, because the number of ticks during a recording
        // depends on timing and could not be compared.
        if (seen_->calls.empty() || seen_->calls.back() != (forever ? "sleep" : "tick")) {
            seen_->calls.push_back(forever ? "sleep" : "tick");
        }
        seen_->changed.notify_all();
        seen_->changed.wait_until(lock, deadline, [&] { return seen_->woken || seen_->stopped; });
        // Cleared under the lock after the wait, not before it, so a wake that arrives between two
        // waits still ends the next one.
        seen_->woken = false;
        return !seen_->stopped;
    }
    void wake() override {
        std::lock_guard lock(seen_->mutex);
        seen_->woken = true;
        seen_->changed.notify_all();
    }
    void stop() override {
        std::lock_guard lock(seen_->mutex);
        seen_->stopped = true;
        seen_->changed.notify_all();
    }

  private:
    // Records without notifying. The wait that follows does that, once the list also says how the
    // thread is waiting.
    void note(const char* call) {
        std::lock_guard lock(seen_->mutex);
        seen_->calls.push_back(call);
    }
    std::shared_ptr<Seen> seen_;
};

TEST(Overlay, AHiddenPanelSleepsUntilThePhaseChanges) {
    auto seen = std::make_shared<WatchedSurface::Seen>();
    auto desktop = desktop_with([&](platform::DesktopParts& parts) {
        parts.overlay = [seen]() -> Result<std::unique_ptr<platform::OverlaySurface>> {
            return std::make_unique<WatchedSurface>(seen);
        };
    });
    auto status = std::make_shared<StatusCell>(DaemonStatus{});
    StopHandles stops;
    auto thread = spawn_thread("overlay", [&] { overlay_thread(*desktop, status, stops); });
    ASSERT_TRUE(thread);
    // Returns the list as it stands even when the time runs out, so a failed check prints the
    // calls that were really made. It copies the list under the lock, since the overlay thread may
    // still be adding to it.
    auto calls_become = [&](std::vector<std::string> want) {
        std::unique_lock lock(seen->mutex);
        seen->changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen->calls == want; });
        return seen->calls;
    };
    auto set = [&](Phase phase, float level) {
        status->update([&](DaemonStatus& s) {
            s.phase = phase;
            s.level = level;
        });
    };
    EXPECT_EQ(calls_become({"sleep"}), (std::vector<std::string>{"sleep"}));
    // A status change that leaves the phase as it was wakes nothing.
    set(Phase::Idle, 0.5f);
    // There is no event to wait for when nothing should happen, so a short pause gives an unwanted
    // "show" or "tick" time to reach the list.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls_become({"sleep"}), (std::vector<std::string>{"sleep"}));
    set(Phase::Recording, 0.5f);
    EXPECT_EQ(calls_become({"sleep", "show", "tick"}),
              (std::vector<std::string>{"sleep", "show", "tick"}));
    set(Phase::Decoding, 0);
    // After hiding, the thread must go back to a wait without limit; a "tick" here would mean that
    // it keeps waking for a panel nobody sees.
    EXPECT_EQ(calls_become({"sleep", "show", "tick", "hide", "sleep"}),
              (std::vector<std::string>{"sleep", "show", "tick", "hide", "sleep"}));
    // The thread is in a wait without a deadline at this point, so the stop has to reach the
    // surface for the join to return.
    stops.stop_all();
    thread->join();
}

TEST(PanicLog, AThreadFailureIsLoggedBeforeThePreviousHookRuns) {
    test::IsolatedHome home;
    std::vector<std::string> previous;
    // Set first, so that install_panic_log_hook finds it in place and passes each failure on to it
    // after logging.
    set_panic_hook([&](std::string_view thread, std::string_view description) {
        previous.push_back(std::string(thread) + "|" + std::string(description));
    });
    install_panic_log_hook();
    // The exception leaves the thread's function and is turned into a call of the hook with the
    // thread's name and the exception's text. It does not end the process.
    auto thread = spawn_thread("worker", [] { throw std::runtime_error("boom"); });
    ASSERT_TRUE(thread);
    thread->join();
    // The hook refers to the local `previous`, so it must be removed before the test returns.
    set_panic_hook(nullptr);
    EXPECT_NE(log_text(home).find("] panic: boom (thread 'worker')\n"), std::string::npos)
        << log_text(home);
    EXPECT_EQ(previous, std::vector<std::string>{"worker|boom"});
}

}  // namespace
}  // namespace parlow
