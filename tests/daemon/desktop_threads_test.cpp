#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "core/panic.hpp"
#include "core/thread.hpp"
#include "daemon/entry.hpp"
#include "daemon/hotkey.hpp"
#include "daemon/notices.hpp"
#include "daemon/overlay.hpp"
#include "daemon/tray.hpp"
#include "platform/headless/headless.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using platform::TrayCommand;

Chord chord(std::string_view text) {
    return *parse_chord(text);
}

std::string log_text(const test::IsolatedHome& home) {
    return test::read_text(home.data_dir() / "log");
}

class ScriptedHotkeys : public platform::HotkeySource {
  public:
    ScriptedHotkeys(std::vector<bool> grants, std::deque<int> presses)
        : grants_(std::move(grants)), presses_(std::move(presses)) {}
    bool grab(int id, const Chord&) override {
        grabbed.push_back(id);
        return grants_[grabbed.size() - 1];
    }
    std::optional<int> next_press() override {
        if (presses_.empty()) {
            return std::nullopt;
        }
        int id = presses_.front();
        presses_.pop_front();
        return id;
    }
    std::vector<int> grabbed;

  private:
    std::vector<bool> grants_;
    std::deque<int> presses_;
};

TEST(HotkeyThread, StatusTextsAndPresses) {
    struct Case {
        bool dictation;
        bool streaming;
        std::string text;
    };
    const Case cases[] = {
        {true, true, "ctrl+space \u00b7 ctrl+shift+space streams"},
        {true, false, "ctrl+space \u00b7 ctrl+shift+space unavailable"},
        {false, true, "ctrl+space unavailable \u00b7 ctrl+shift+space streams"},
        {false, false, "unavailable: ctrl+space and ctrl+shift+space are taken"},
    };
    for (const auto& c : cases) {
        test::IsolatedHome home;
        ScriptedHotkeys source({c.dictation, c.streaming}, {1, 2, 7, 1});
        auto [sender, receiver] = make_channel<DaemonEvent>();
        auto status = std::make_shared<StatusCell>(DaemonStatus{});
        hotkey_thread(source, chord("ctrl+space"), chord("ctrl+shift+space"), sender, status);
        EXPECT_EQ(source.grabbed, (std::vector<int>{1, 2}));
        EXPECT_EQ(status->copy().hotkey, c.text);
        EXPECT_NE(log_text(home).find("] hotkey: " + c.text + "\n"), std::string::npos);
        std::vector<size_t> events;
        while (auto event = receiver.try_recv()) {
            events.push_back(event->index());
        }
        if (c.dictation || c.streaming) {
            // Toggle, ToggleStream, an unknown id ignored, Toggle.
            EXPECT_EQ(events, (std::vector<size_t>{0, 1, 0}));
        } else {
            EXPECT_TRUE(events.empty());
        }
    }
}

TEST(HotkeyThread, EndsWhenTheDaemonIsGone) {
    test::IsolatedHome home;
    ScriptedHotkeys source({true, true}, {1, 1, 1});
    auto [sender, receiver] = make_channel<DaemonEvent>();
    { auto gone = std::move(receiver); }
    hotkey_thread(source, chord("ctrl+f9"), chord("ctrl+alt+f9"), sender,
                  std::make_shared<StatusCell>(DaemonStatus{}));
    EXPECT_EQ(source.next_press(), 1) << "the thread should stop at the first failed send";
}

class RecordingNotifier : public platform::Notifier {
  public:
    void show(std::string_view title, std::string_view body) override {
        std::lock_guard lock(mutex);
        shown.emplace_back(title, body);
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> shown;
};

TEST(Notices, CutToTheBalloonsFieldsAndLoggedWhole) {
    test::IsolatedHome home;
    auto notifier = std::make_shared<RecordingNotifier>();
    log_and_notify("Nobody sees", "this");
    publish_tray_notifier(notifier);
    std::string title(80, 't');
    std::string body = std::string(254, 'b') + "\xf0\x9f\x8e\xa4" + "tail";
    log_and_notify(title, body);
    withdraw_tray_notifier();
    log_and_notify("After", "the icon");

    ASSERT_EQ(notifier->shown.size(), 1u);
    EXPECT_EQ(notifier->shown[0].first, std::string(63, 't'));
    // A character that needs two UTF-16 units past unit 255 is left out whole.
    EXPECT_EQ(notifier->shown[0].second, std::string(254, 'b'));
    std::string log = log_text(home);
    EXPECT_NE(log.find("] Nobody sees: this\n"), std::string::npos);
    EXPECT_NE(log.find("] " + title + ": " + body + "\n"), std::string::npos);
    EXPECT_NE(log.find("] After: the icon\n"), std::string::npos);
    EXPECT_EQ(cut_to_utf16_units("a\xc3\xa9\xf0\x9f\x8e\xa4z", 4), "a\xc3\xa9\xf0\x9f\x8e\xa4");
}

class ScriptedTray : public platform::TrayIcon {
  public:
    ScriptedTray(std::deque<TrayCommand> commands, std::shared_ptr<platform::Notifier> notifier,
                 bool& removed)
        : commands_(std::move(commands)), notifier_(std::move(notifier)), removed_(removed) {}
    ~ScriptedTray() override { removed_ = true; }
    std::shared_ptr<platform::Notifier> notifier() override { return notifier_; }
    std::optional<TrayCommand> next_command() override {
        // A notice raised while the icon exists reaches it.
        show_notification("from the menu", "loop");
        if (commands_.empty()) {
            return std::nullopt;
        }
        TrayCommand command = commands_.front();
        commands_.pop_front();
        return command;
    }

  private:
    std::deque<TrayCommand> commands_;
    std::shared_ptr<platform::Notifier> notifier_;
    bool& removed_;
};

class TrayDesktop : public platform::Desktop {
  public:
    explicit TrayDesktop(std::unique_ptr<platform::TrayIcon> icon) : icon_(std::move(icon)) {}
    std::unique_ptr<platform::HotkeySource> hotkeys() override { return headless_->hotkeys(); }
    Result<std::unique_ptr<platform::TrayIcon>> add_tray_icon() override {
        return std::move(icon_);
    }
    Result<std::unique_ptr<platform::OverlaySurface>> create_overlay() override {
        return headless_->create_overlay();
    }
    platform::Clipboard& clipboard() override { return headless_->clipboard(); }
    platform::PasteKeystroke& keystroke() override { return headless_->keystroke(); }
    platform::WindowTracker& windows() override { return headless_->windows(); }

  private:
    std::unique_ptr<platform::TrayIcon> icon_;
    std::shared_ptr<platform::Desktop> headless_ = platform::headless_desktop();
};

TEST(TrayThread, MenuCommandsAndTheIconsNotices) {
    test::IsolatedHome home;
    auto notifier = std::make_shared<RecordingNotifier>();
    bool removed = false;
    TrayDesktop desktop(std::make_unique<ScriptedTray>(
        std::deque<TrayCommand>{TrayCommand::ToggleDictation, TrayCommand::Quit,
                                TrayCommand::ToggleDictation},
        notifier, removed));
    auto [sender, receiver] = make_channel<DaemonEvent>();
    tray_thread(desktop, sender);

    EXPECT_TRUE(removed);
    std::vector<size_t> events;
    while (auto event = receiver.try_recv()) {
        events.push_back(event->index());
    }
    EXPECT_EQ(events, (std::vector<size_t>{0, 2})) << "Toggle, then Quit ends the icon";
    EXPECT_EQ(notifier->shown.size(), 2u);
    show_notification("after", "removal");
    EXPECT_EQ(notifier->shown.size(), 2u);
    EXPECT_NE(log_text(home).find("] tray: icon added\n"), std::string::npos);
}

TEST(HeadlessDesktop, ThreadsSayWhyTheyEnd) {
    test::IsolatedHome home;
    auto desktop = platform::headless_desktop();
    auto [sender, receiver] = make_channel<DaemonEvent>();
    tray_thread(*desktop, sender);
    overlay_thread(*desktop, std::make_shared<StatusCell>(DaemonStatus{}));
    std::string log = log_text(home);
    EXPECT_NE(log.find("] tray: the shell refused the notification-area icon\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("] overlay: could not create the overlay window\n"), std::string::npos);

    auto& clipboard = desktop->clipboard();
    EXPECT_EQ(*clipboard.text(), std::nullopt);
    ASSERT_TRUE(clipboard.set_text("kept"));
    EXPECT_EQ(*clipboard.text(), "kept");
    auto window = desktop->windows().foreground();
    ASSERT_TRUE(window);
    EXPECT_EQ(*desktop->keystroke().paste(PasteMode::Auto, *window),
              platform::PasteOutcome::NoPasteTool);
}

TEST(OpenSettings, WritesTheRequestAndStartsTheProgram) {
    test::IsolatedHome home;
    fs::path seen = home.root() / "seen";
    fs::path program = home.root() / "bin" / "parlow-voice-settings";
    test::write_text(program, "#!/bin/sh\nprintf '%s' \"$PARLOW_VOICE_START_PANE\" > '" +
                                  seen.string() + ".tmp' && mv '" + seen.string() + ".tmp' '" +
                                  seen.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    open_settings_with(program, "history");
    EXPECT_EQ(test::read_text(home.data_dir() / "settings-request"), "history");
    for (int i = 0; i < 500 && !fs::exists(seen); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(test::read_text(seen), "history");
    EXPECT_NE(log_text(home).find("] tray: opening settings for history\n"), std::string::npos);
}

TEST(OpenSettings, AMissingProgramIsReportedAndShown) {
    test::IsolatedHome home;
    auto notifier = std::make_shared<RecordingNotifier>();
    publish_tray_notifier(notifier);
    fs::path program = home.root() / "parlow-voice-settings";
    open_settings_with(program, "settings");
    withdraw_tray_notifier();
    EXPECT_EQ(test::read_text(home.data_dir() / "settings-request"), "settings");
    EXPECT_NE(log_text(home).find("] tray: " + program.string() + " is not installed\n"),
              std::string::npos);
    ASSERT_EQ(notifier->shown.size(), 1u);
    EXPECT_EQ(notifier->shown[0], (std::pair<std::string, std::string>{
                                      "Settings are not available",
                                      "parlow-voice-settings is missing beside the daemon."}));
}

class RecordingSurface : public platform::OverlaySurface {
  public:
    void pump() override {}
    void show() override { calls.push_back("show"); }
    void hide() override { calls.push_back("hide"); }
    void paint(const platform::OverlayPaint& paint) override {
        calls.push_back("paint");
        painted.push_back(paint);
    }
    std::vector<std::string> calls;
    std::vector<platform::OverlayPaint> painted;
};

TEST(Overlay, MeterTargetsAndSteps) {
    EXPECT_FLOAT_EQ(overlay_target(0.3125f), 1.0f);
    EXPECT_FLOAT_EQ(overlay_target(2.0f), 1.0f);
    EXPECT_FLOAT_EQ(overlay_target(-1.0f), 0.0f);
    EXPECT_NEAR(overlay_target(0.1f), 0.45f, 0.01f);
    EXPECT_FLOAT_EQ(overlay_step(0.0f, 1.0f), 0.45f);
    EXPECT_FLOAT_EQ(overlay_step(1.0f, 0.0f), 0.9f);
}

TEST(Overlay, ShownOnlyWhileRecording) {
    RecordingSurface surface;
    OverlayPanel panel(surface);
    panel.pass(Phase::Idle, 0, 0, false);
    panel.pass(Phase::Recording, 0.5f, 1.0f, false);
    panel.pass(Phase::Recording, 0.6f, 1.0f, true);
    panel.pass(Phase::Decoding, 0, 0, false);
    panel.pass(Phase::Idle, 0, 0, false);
    panel.pass(Phase::Recording, 0.1f, 1.0f, false);
    EXPECT_EQ(surface.calls,
              (std::vector<std::string>{"show", "paint", "paint", "hide", "show", "paint"}));
    ASSERT_EQ(surface.painted.size(), 3u);
    EXPECT_FLOAT_EQ(surface.painted[0].level, 0.45f);
    EXPECT_FLOAT_EQ(surface.painted[1].level, 0.45f + 0.55f * 0.45f);
    EXPECT_TRUE(surface.painted[1].streaming);
    EXPECT_FLOAT_EQ(surface.painted[1].seconds, 0.6f);
    // Each recording starts the meter from the bottom again.
    EXPECT_FLOAT_EQ(surface.painted[2].level, 0.45f);
}

TEST(PanicLog, AThreadFailureIsLoggedBeforeThePreviousHookRuns) {
    test::IsolatedHome home;
    std::vector<std::string> previous;
    set_panic_hook([&](std::string_view thread, std::string_view description) {
        previous.push_back(std::string(thread) + "|" + std::string(description));
    });
    install_panic_log_hook();
    auto thread = spawn_thread("worker", [] { throw std::runtime_error("boom"); });
    ASSERT_TRUE(thread);
    thread->join();
    set_panic_hook(nullptr);
    EXPECT_NE(log_text(home).find("] panic: boom (thread 'worker')\n"), std::string::npos)
        << log_text(home);
    EXPECT_EQ(previous, std::vector<std::string>{"worker|boom"});
}

}  // namespace
}  // namespace parlow
