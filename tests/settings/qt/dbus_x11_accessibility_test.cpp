#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include "support/background_process.hpp"
#include "support/daemon_process.hpp"
#include "support/desktop_servers.hpp"
#include "support/support.hpp"

namespace parlow::test {
namespace {

using namespace std::chrono_literals;

// The settings program on a private X server with a window manager, its
// session bus and the accessibility bus, used only through that bus by the
// driver script, as a screen reader would use it.
class AccessibilityTree : public ::testing::Test {
  protected:
    void SetUp() override {
        x_ = XvfbServer::start();
        bus_ = DbusSession::start();
        ASSERT_TRUE(x_ && bus_);
        desktop_ = {{"DISPLAY", x_->display()}, {"DBUS_SESSION_BUS_ADDRESS", bus_->address()}};
        window_manager_ = start("openbox", {"openbox"});
        accessibility_bus_ = start("at-spi-bus-launcher", {"/usr/libexec/at-spi-bus-launcher"});

        write_text(home_.config_dir() / "config.toml", "history = true\n");
        std::string rows;
        auto now = static_cast<uint64_t>(std::time(nullptr));
        for (int i = 0; i < kRows; ++i) {
            rows +=
                std::to_string(now - kRows + i) + "\ttranscript number " + std::to_string(i) + "\n";
        }
        write_text(home_.data_dir() / "history.tsv", rows);
        // A running daemon, so the window starts none of its own.
        daemon_ = std::make_unique<DaemonProcess>(
            home_.root(), DaemonProcess::Options{.program = "parlow-voice-daemon"});
        ASSERT_TRUE(daemon_->wait_ready()) << daemon_->err();

        EnvChanges env = isolated_env(home_.root());
        env.insert(env.end(), desktop_.begin(), desktop_.end());
        env.emplace_back("QT_QPA_PLATFORM", "xcb");
        env.emplace_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        window_ = start("settings", {built_program("parlow-voice-settings").string()}, env);
    }

    BackgroundProcess start(const std::string& name, std::vector<std::string> argv,
                            EnvChanges env = {}) {
        if (env.empty()) {
            env = desktop_;
        }
        auto process = BackgroundProcess::start({.argv = std::move(argv),
                                                 .env = std::move(env),
                                                 .out = home_.root() / (name + ".log")});
        EXPECT_TRUE(process) << name << " did not start";
        return process ? std::move(*process) : BackgroundProcess();
    }

    std::string log(const std::string& name) { return read_text(home_.root() / (name + ".log")); }

    static constexpr int kRows = 10'000;
    IsolatedHome home_;
    std::unique_ptr<XvfbServer> x_;
    std::unique_ptr<DbusSession> bus_;
    EnvChanges desktop_;
    // Stopped in reverse order: the window before the buses it talks on.
    BackgroundProcess window_manager_;
    BackgroundProcess accessibility_bus_;
    std::unique_ptr<DaemonProcess> daemon_;
    BackgroundProcess window_;
};

// Finds the tabs, Save and a check box by name, toggles the check box, walks
// Tab through every control and back to the first, and reads the oldest of
// 10,000 history rows after dragging the page's scroll bar to its end.
TEST_F(AccessibilityTree, AScreenReaderFindsAndDrivesEveryControlByName) {
    fs::path script = fs::path(PARLOW_SOURCE_DIR) / "tests/settings/qt/drive_accessibility.py";
    BackgroundProcess driver = start("driver", {"/usr/bin/python3", script.string()});
    std::optional<int> status = driver.wait_exit(120s);
    EXPECT_EQ(status, 0) << log("driver") << "\nwindow:\n" << log("settings");
}

}  // namespace
}  // namespace parlow::test
