#include <gtest/gtest.h>

#include <algorithm>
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

    DaemonProcess& start(test::EnvChanges changes = {{"PARLOW_VOICE_FAKE_DELIVERY", "1"}}) {
        changes.insert(changes.end(), {{"WAYLAND_DISPLAY", "wayland-test"},
                                       {"DISPLAY", std::nullopt},
                                       {"DBUS_SESSION_BUS_ADDRESS", bus->address()},
                                       {"PARLOW_VOICE_FAKE_AUDIO", wav.string()}});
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

// From the first recording the desktop's consent dialog for the remote
// keyboard is up for as long as the user takes: the hotkeys go on working
// meanwhile, and the transcript waiting for it stays on the clipboard.
TEST_F(PortalHotkeyDaemon, ThePortalsConsentDialogHoldsUpNoPress) {
    using namespace std::chrono_literals;
    // Answered by hand below, however slow the machine.
    auto portal = PortalStub::start(bus->address(), PortalStub::Answer::Kde,
                                    PortalStub::RemoteDesktop{.answer_delay = 10min});
    ASSERT_TRUE(portal);
    // No wtype or ydotool: the portal is the paste route.
    fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    start({{"PATH", bin.string()}});
    portal->press("hotkey-1");
    ASSERT_TRUE(eventually([&] { return phase() == "recording"; })) << daemon->log();
    portal->press("hotkey-1");
    ASSERT_TRUE(eventually([&] {
        return logged("paste: waiting for the desktop to allow typing");
    })) << daemon->log();
    EXPECT_EQ(phase(), "idle");

    portal->press("hotkey-1");
    ASSERT_TRUE(eventually([&] { return phase() == "recording"; })) << daemon->log();
    EXPECT_TRUE(portal->holding_answer()) << "the press waited for the desktop";
    EXPECT_TRUE(
        logged("Transcript copied: The desktop has not allowed typing yet; paste it yourself"))
        << daemon->log();

    // The answer comes; the next dictation is typed.
    portal->answer_now();
    portal->press("hotkey-1");
    EXPECT_TRUE(eventually([&] { return logged("delivered "); }, 20s)) << daemon->log();
    auto calls = portal->remote_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Start"), 1) << "the user is asked once";
    // Shift+Insert: the portal's desktops do not say which window is in front.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "keysym 65379 1"), 1);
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
