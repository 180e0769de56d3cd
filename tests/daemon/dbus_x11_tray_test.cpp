#include <gtest/gtest.h>

#include <cmath>

#include "audio/wav.hpp"
#include "support/bus_stubs.hpp"
#include "support/daemon_process.hpp"
#include "support/desktop_servers.hpp"

namespace parlow {
namespace {

using namespace std::chrono_literals;
using test::BusStub;
using test::eventually;

// A daemon in a desktop session of its own: a private X server and session
// bus, and a copy of the daemon in a folder where the settings program, when
// there is one, is a script that records the environment of each start.
class TrayDaemon : public ::testing::Test {
  protected:
    enum class Settings { Recording, Missing, NotExecutable };

    void SetUp() override {
        x_ = test::XvfbServer::start();
        bus_ = test::DbusSession::start();
        ASSERT_TRUE(x_ && bus_);
        fs::create_directories(bin());
        fs::copy_file(test::built_program("parlow-voice-daemon"), bin() / "parlow-voice-daemon");
        test::write_text(root() / "config" / "parlow-voice" / "config.toml", "paste = \"none\"\n");
        std::vector<float> clip(16000);
        for (size_t i = 0; i < clip.size(); ++i) {
            clip[i] = 0.3f * std::sin(static_cast<float>(i) * 0.17f);
        }
        ASSERT_TRUE(write_wav(root() / "clip.wav", clip, 16000));
    }

    void install_settings(Settings settings) {
        fs::path program = bin() / "parlow-voice-settings";
        if (settings == Settings::Missing) {
            return;
        }
        fs::create_directories(root() / "started");
        std::string started = (root() / "started").string();
        test::write_text(program, "#!/bin/sh\nenv > '" + started + "/'$$.tmp && mv '" + started +
                                      "/'$$.tmp '" + started + "/'$$\n");
        fs::permissions(program, settings == Settings::Recording
                                     ? fs::perms::owner_all
                                     : fs::perms::owner_read | fs::perms::owner_write);
    }

    void start_daemon() {
        daemon_ = std::make_unique<test::DaemonProcess>(
            root(), test::DaemonProcess::Options{
                        .program = (bin() / "parlow-voice-daemon").string(),
                        .env = {{"DISPLAY", x_->display()},
                                {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                                {"PARLOW_VOICE_FAKE_AUDIO", (root() / "clip.wav").string()}}});
        ASSERT_TRUE(daemon_->wait_ready());
    }

    std::string item() const {
        return "org.kde.StatusNotifierItem-" + std::to_string(daemon_->pid()) + "-1";
    }

    std::string call(const std::vector<std::string>& args) {
        std::vector<std::string> words = {"call", "--", item()};
        words.insert(words.end(), args.begin(), args.end());
        auto result = test::busctl(bus_->address(), words);
        return result.out + result.err;
    }
    std::string click(int id) {
        return call({"/MenuBar", "com.canonical.dbusmenu", "Event", "isvu", std::to_string(id),
                     "clicked", "s", "", "0"});
    }
    std::string activate() {
        return call(
            {"/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", "ii", "0", "0"});
    }

    // The environments the settings program was started with, one per start.
    std::vector<std::string> starts() const {
        std::vector<std::string> out;
        if (!fs::exists(root() / "started")) {
            return out;
        }
        for (const auto& entry : fs::directory_iterator(root() / "started")) {
            if (entry.path().extension() != ".tmp") {
                out.push_back(test::read_text(entry.path()));
            }
        }
        return out;
    }

    bool logged(const std::string& line) const {
        return daemon_->log().find("] " + line + "\n") != std::string::npos;
    }

    fs::path root() const { return dir_.path(); }
    fs::path bin() const { return root() / "bin"; }
    std::string request() const {
        return test::read_text(daemon_->data_dir() / "settings-request");
    }

    test::TempDir dir_;
    std::unique_ptr<test::XvfbServer> x_;
    std::unique_ptr<test::DbusSession> bus_;
    std::unique_ptr<test::DaemonProcess> daemon_;
};

TEST_F(TrayDaemon, TheIconOpensSettingsTogglesDictationAndQuits) {
    install_settings(Settings::Recording);
    auto desktop = BusStub::start(bus_->address(), {.watcher = true, .notifications = true});
    ASSERT_TRUE(desktop);
    start_daemon();
    ASSERT_TRUE(eventually([&] { return desktop->registered() == std::vector{item()}; }));
    EXPECT_TRUE(eventually([&] { return logged("tray: icon added"); })) << daemon_->log();

    EXPECT_EQ(activate(), "");
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
    EXPECT_EQ(request(), "settings");
    EXPECT_NE(starts()[0].find("\nPARLOW_VOICE_START_PANE=settings\n"), std::string::npos)
        << starts()[0];
    EXPECT_TRUE(logged("tray: opening settings for settings"));

    EXPECT_EQ(click(4), "");
    ASSERT_TRUE(eventually([&] { return starts().size() == 2; }));
    EXPECT_EQ(request(), "history");
    auto both = starts();
    EXPECT_TRUE(both[0].find("PANE=history\n") != std::string::npos ||
                both[1].find("PANE=history\n") != std::string::npos);

    EXPECT_EQ(click(5), "");
    EXPECT_TRUE(eventually([&] { return daemon_->status().phase == "recording"; }));
    EXPECT_EQ(click(5), "");
    ASSERT_TRUE(eventually([&] { return !desktop->notices().empty(); })) << daemon_->log();
    EXPECT_EQ(desktop->notices()[0].title, "Transcript copied");
    // The bare Xvfb has no window in front to paste into.
    EXPECT_EQ(desktop->notices()[0].body, "Could not read the focused window; paste it yourself");

    EXPECT_EQ(click(7), "");
    EXPECT_EQ(daemon_->wait_exit(), 0);
    EXPECT_FALSE(test::bus_name_has_owner(bus_->address(), item()));
}

TEST_F(TrayDaemon, TheTooltipNamesTheChordHeldAndWhatToBindWithout) {
    test::write_text(root() / "config" / "parlow-voice" / "config.toml",
                     "paste = \"none\"\nhotkey = \"Ctrl+F8\"\n");
    auto watcher = BusStub::start(bus_->address(), {.watcher = true});
    ASSERT_TRUE(watcher);
    start_daemon();
    auto tip = [&] {
        auto read = test::busctl(bus_->address(), {"get-property", item(), "/StatusNotifierItem",
                                                   "org.kde.StatusNotifierItem", "ToolTip"});
        return read.out + read.err;
    };
    auto shown = [](const std::string& text) {
        return "(sa(iiay)ss) \"\" 0 \"Parlow Voice - click to open settings, " + text + "\" \"\"\n";
    };
    EXPECT_TRUE(eventually([&] { return tip() == shown("ctrl+f8 to dictate"); })) << tip();
    x_.reset();
    EXPECT_TRUE(eventually([&] { return tip() == shown("bind parlow-voice toggle to dictate"); }))
        << tip();
    EXPECT_GE(watcher->tip_changes(), 2u);
    EXPECT_EQ(daemon_->status().hotkey, "unavailable: the X server went away");
}

TEST_F(TrayDaemon, AWatcherThatComesLaterGetsTheIcon) {
    install_settings(Settings::Recording);
    start_daemon();
    EXPECT_TRUE(eventually([&] {
        return logged("tray: the shell refused the notification-area icon");
    })) << daemon_->log();
    std::this_thread::sleep_for(1s);
    auto watcher = BusStub::start(bus_->address(), {.watcher = true});
    ASSERT_TRUE(watcher);
    EXPECT_TRUE(eventually([&] { return watcher->registered() == std::vector{item()}; }));
    EXPECT_TRUE(eventually([&] { return logged("tray: icon added"); })) << daemon_->log();
}

TEST_F(TrayDaemon, ASettingsProgramThatCannotStartIsReported) {
    struct Case {
        Settings settings;
        std::string line;
        bool notice;
    };
    std::string program = (bin() / "parlow-voice-settings").string();
    for (const Case& c : std::vector<Case>{
             {Settings::Missing, "tray: " + program + " is not installed", true},
             {Settings::NotExecutable,
              "tray: could not start settings: start " + program + ": Permission denied", false}}) {
        SCOPED_TRACE(c.line);
        install_settings(c.settings);
        auto desktop = BusStub::start(bus_->address(), {.watcher = true, .notifications = true});
        ASSERT_TRUE(desktop);
        start_daemon();
        ASSERT_TRUE(eventually([&] { return desktop->registered() == std::vector{item()}; }));
        EXPECT_EQ(click(3), "");
        EXPECT_TRUE(eventually([&] { return logged(c.line); })) << daemon_->log();
        EXPECT_EQ(request(), "settings");
        if (c.notice) {
            ASSERT_TRUE(eventually([&] { return !desktop->notices().empty(); }));
            EXPECT_EQ(desktop->notices()[0].title, "Settings are not available");
            EXPECT_EQ(desktop->notices()[0].body,
                      "parlow-voice-settings is missing beside the daemon.");
        }
        EXPECT_TRUE(starts().empty());
        daemon_.reset();
    }
}

}  // namespace
}  // namespace parlow
