// The daemon in a real Wayland session without a global-shortcuts portal:
// headless sway, a private session bus with a panel's watcher and no portal,
// and the Wayland tools. What it says must hold for that session.

#include <gtest/gtest.h>

#include "audio/wav.hpp"
#include "support/bus_stubs.hpp"
#include "support/daemon_process.hpp"
#include "support/desktop_servers.hpp"
#include "support/flow_fixture.hpp"

namespace parlow {
namespace {

using test::contains;
using test::eventually;

// Status, tooltip, log and doctor are compared with one another here: with no shortcuts portal on
// the bus, each must admit that no hotkey is held, while dictation and paste still work.
TEST(SwaySession, TheStatusTooltipDoctorAndLogSayWhatThisSessionDoes) {
    auto sway = test::SwayServer::start();
    auto bus = test::DbusSession::start();
    ASSERT_TRUE(sway && bus);
    auto watcher = test::BusStub::start(bus->address(), {.watcher = true});
    ASSERT_TRUE(watcher);
    test::TempDir dir;
    ASSERT_TRUE(write_wav(dir / "clip.wav", test::tone(1.0f), 16000));
    test::write_text(dir / "config" / "parlow-voice" / "config.toml", "tones = false\n");
    // Kept apart from env because doctor runs later with these same variables added to its own;
    // the fake audio is added for the daemon alone.
    const test::EnvChanges session = {{"WAYLAND_DISPLAY", sway->socket()},
                                      {"DISPLAY", std::nullopt},
                                      {"DBUS_SESSION_BUS_ADDRESS", bus->address()}};
    test::EnvChanges env = session;
    env.emplace_back("PARLOW_VOICE_FAKE_AUDIO", (dir / "clip.wav").string());
    test::DaemonProcess daemon(dir.path(), {.env = env});
    ASSERT_TRUE(daemon.wait_ready()) << daemon.err();

    // The same wording is expected in the status, in the log and inside doctor's hotkey line, so a
    // change to it in one place fails here.
    const std::string held_none = "unavailable: this desktop offers no global shortcuts";
    ASSERT_TRUE(eventually([&] { return daemon.status().hotkey == held_none; }))
        << daemon.status().hotkey.value_or("") << daemon.log();
    // The bus name carries the daemon's process id: for process 4242 it is
    // org.kde.StatusNotifierItem-4242-1.
    std::string item = "org.kde.StatusNotifierItem-" + std::to_string(daemon.pid()) + "-1";
    auto tip = [&] {
        auto read = test::busctl(bus->address(), {"get-property", item, "/StatusNotifierItem",
                                                  "org.kde.StatusNotifierItem", "ToolTip"});
        // Error output is joined on, so a failed read shows its reason in the test's message.
        return read.out + read.err;
    };
    EXPECT_TRUE(eventually([&] {
        return contains(tip(),
                        "\"Parlow Voice - click to open settings, bind parlow-voice toggle to "
                        "dictate\"");
    })) << tip();

    // Dictated and pasted with wtype; nothing says the text was only copied.
    for (int press = 0; press < 2; ++press) {
        // The first 10 bytes are exactly {"ok":true, so whatever follows in the reply does not
        // matter.
        EXPECT_EQ(daemon.talk(daemon.request("toggle")).bytes.substr(0, 10), "{\"ok\":true");
        // The second toggle must find a recording to stop, hence the wait after the first.
        if (press == 0) {
            ASSERT_TRUE(eventually([&] { return daemon.status().phase == "recording"; }));
        }
    }
    ASSERT_TRUE(eventually([&] { return contains(daemon.log(), "] delivered 25 chars"); }))
        << daemon.log();
    std::string log = daemon.log();
    EXPECT_FALSE(contains(log, "Transcript copied")) << log;
    // DISPLAY has no value in this session, so no log line may speak of one.
    EXPECT_FALSE(contains(log, "display")) << log;
    EXPECT_TRUE(contains(log, "] hotkey: " + held_none + "\n")) << log;

    test::EnvChanges doctor_env = test::daemon_env(dir.path());
    doctor_env.insert(doctor_env.end(), session.begin(), session.end());
    auto doctor = test::run_program("parlow-voice", {"doctor"}, doctor_env);
    for (const std::string& line : std::vector<std::string>{
             "session       wayland (PulseAudio)",
             "focus         not readable: a focus change during the decode is not noticed",
             "clipboard     built in (wl-copy)", "paste         built in (wtype)",
             "hotkey        ctrl+space (daemon: " + held_none + ")"}) {
        // The newlines on both sides make each entry match a whole line, not part of a longer one.
        EXPECT_TRUE(contains(doctor.out, "\n" + line + "\n")) << line << "\n" << doctor.out;
    }
}

}  // namespace
}  // namespace parlow
