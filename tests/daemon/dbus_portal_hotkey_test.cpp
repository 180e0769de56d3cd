#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/wav.hpp"
#include "support/daemon_process.hpp"
#include "support/desktop_servers.hpp"
#include "support/flow_fixture.hpp"
#include "support/portal_stub.hpp"
#include "support/support.hpp"

// A real daemon in a Wayland session whose hotkeys come from a stand-in
// global-shortcuts portal on a private session bus.
namespace parlow {
namespace {

using test::DaemonProcess;
using test::eventually;
using test::PortalStub;

class PortalHotkeyDaemon : public ::testing::Test {
  protected:
    void SetUp() override {
        bus = test::DbusSession::start();
        ASSERT_TRUE(bus);
        wav = dir.path() / "clip.wav";
        ASSERT_TRUE(write_wav(wav, test::tone(1.0f), 16000));
    }

    DaemonProcess& start() {
        test::EnvChanges changes = {{"WAYLAND_DISPLAY", "wayland-test"},
                                    {"DISPLAY", std::nullopt},
                                    {"DBUS_SESSION_BUS_ADDRESS", bus->address()},
                                    {"PARLOW_VOICE_FAKE_AUDIO", wav.string()},
                                    {"PARLOW_VOICE_FAKE_DELIVERY", "1"}};
        daemon.emplace(dir.path(), DaemonProcess::Options{.env = changes});
        EXPECT_TRUE(daemon->wait_ready()) << daemon->err();
        EXPECT_TRUE(eventually([&] { return daemon->status().hotkey != "registering"; }));
        return *daemon;
    }

    std::string hotkey() { return daemon->status().hotkey.value_or(""); }
    std::string phase() { return daemon->status().phase.value_or(""); }
    bool logged(const std::string& line) { return daemon->log().find(line) != std::string::npos; }

    test::TempDir dir;
    std::unique_ptr<test::DbusSession> bus;
    fs::path wav;
    std::optional<DaemonProcess> daemon;
};

TEST_F(PortalHotkeyDaemon, AnActivatedShortcutTogglesADictation) {
    auto portal = PortalStub::start(bus->address(), PortalStub::Answer::Kde);
    ASSERT_TRUE(portal);
    start();
    EXPECT_EQ(hotkey(), "ctrl+space \u00b7 ctrl+shift+space streams");
    // A held chord's repeated activations are one press: still recording.
    portal->press("hotkey-1", 2);
    EXPECT_TRUE(eventually([&] { return phase() == "recording"; })) << daemon->log();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(phase(), "recording");
    EXPECT_FALSE(daemon->status().streaming.value_or(true));
    portal->press("hotkey-1");
    EXPECT_TRUE(eventually([&] { return phase() == "idle" && daemon->status().text; }))
        << daemon->log();
    portal->press("hotkey-2");
    EXPECT_TRUE(eventually([&] { return daemon->status().streaming.value_or(false); }))
        << daemon->log();
}

TEST_F(PortalHotkeyDaemon, APartGrantIsReportedInTheSameWords) {
    auto portal = PortalStub::start(bus->address(), PortalStub::Answer::GrantFirst);
    ASSERT_TRUE(portal);
    start();
    EXPECT_EQ(hotkey(), "ctrl+space \u00b7 ctrl+shift+space unavailable");
    EXPECT_TRUE(logged("hotkey: ctrl+space \u00b7 ctrl+shift+space unavailable\n"));
}

TEST_F(PortalHotkeyDaemon, ARefusalOrNoPortalLeavesBothUnavailableAndSaysWhy) {
    {
        auto portal = PortalStub::start(bus->address(), PortalStub::Answer::Refuse);
        ASSERT_TRUE(portal);
        start();
        EXPECT_EQ(hotkey(), "unavailable: the desktop refused the global shortcuts");
        EXPECT_TRUE(logged("hotkey: unavailable: the desktop refused the global shortcuts\n"))
            << daemon->log();
        daemon->stop();
    }
    start();
    EXPECT_EQ(hotkey(), "unavailable: this desktop offers no global shortcuts");
    EXPECT_TRUE(logged("hotkey: unavailable: this desktop offers no global shortcuts\n"))
        << daemon->log();
}

}  // namespace
}  // namespace parlow
