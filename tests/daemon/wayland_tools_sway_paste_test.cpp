// Dictations pasted by the daemon into real windows on headless sway, with
// wl-clipboard and wtype: where sway names the focused window and where the
// window cannot be read (as on KWin and GNOME), into foot and a Qt field.

#include <gtest/gtest.h>

#include "audio/wav.hpp"
#include "core/process.hpp"
#include "support/daemon_process.hpp"
#include "support/desktop_servers.hpp"
#include "support/flow_fixture.hpp"
#include "support/wayland_targets.hpp"

namespace parlow {
namespace {

using test::contains;
using test::count_of;
using test::eventually;
using test::WaylandTarget;

class SwayPaste : public ::testing::Test {
  protected:
    void SetUp() override {
        sway = test::SwayServer::start();
        ASSERT_TRUE(sway);
        client_env = test::sway_client_env(*sway);
        client_env.emplace_back("XDG_RUNTIME_DIR", dir.path().string());
    }

    // The user's own text on a selection, served by wl-copy's own server.
    void select(const std::string& text, bool primary) {
        ProcessOptions options;
        options.argv = {"wl-copy"};
        if (primary) {
            options.argv.push_back("--primary");
        }
        options.stdin_data = text;
        options.stdout_mode = StreamMode::Null;
        options.stderr_mode = StreamMode::Null;
        options.env = client_env;
        auto copied = run_process(options);
        ASSERT_TRUE(copied && copied->success());
    }

    std::string selection(bool primary) {
        ProcessOptions options;
        options.argv = {"wl-paste", "--no-newline"};
        if (primary) {
            options.argv.push_back("--primary");
        }
        options.env = client_env;
        options.timeout = std::chrono::seconds(5);
        auto read = run_process(options);
        return read && read->success() ? read->out : "";
    }

    std::unique_ptr<test::DaemonProcess> start_daemon(bool window_readable) {
        EXPECT_TRUE(write_wav(dir / "clip.wav", test::tone(0.5f), 16000));
        test::write_text(dir / "config" / "parlow-voice" / "config.toml", "tones = false\n");
        test::EnvChanges env = test::sway_client_env(*sway);
        if (!window_readable) {
            env.emplace_back("SWAYSOCK", std::nullopt);
        }
        env.emplace_back("PARLOW_VOICE_FAKE_AUDIO", (dir / "clip.wav").string());
        auto daemon = std::make_unique<test::DaemonProcess>(
            dir.path(), test::DaemonProcess::Options{.env = env});
        EXPECT_TRUE(daemon->wait_ready()) << daemon->err();
        return daemon;
    }

    // One dictation, toggled on and off; true once the log says it was
    // delivered and the saved clipboard went back.
    bool dictate(test::DaemonProcess& daemon) {
        size_t delivered = count_of(daemon.log(), "] delivered ");
        size_t restored = count_of(daemon.log(), "clipboard restored");
        for (int press = 0; press < 2; ++press) {
            if (!contains(daemon.talk(daemon.request("toggle")).bytes, "\"ok\":true")) {
                return false;
            }
            if (press == 0 && !eventually([&] { return daemon.status().phase == "recording"; })) {
                return false;
            }
        }
        return eventually([&] {
            std::string log = daemon.log();
            return count_of(log, "] delivered ") > delivered &&
                   count_of(log, "clipboard restored") > restored;
        });
    }

    std::unique_ptr<test::SwayServer> sway;
    test::TempDir dir;
    test::EnvChanges client_env;
};

TEST_F(SwayPaste, TheTextArrivesOnceInFootAndQtAndTheUsersSelectionsComeBack) {
    const std::string expected = "hello from the fake model ";
    for (bool readable : {true, false}) {
        auto daemon = start_daemon(readable);
        for (WaylandTarget::Kind kind : {WaylandTarget::Kind::Foot, WaylandTarget::Kind::Qt}) {
            auto target = WaylandTarget::open(*sway, kind);
            ASSERT_TRUE(target);
            std::string where = target->app_id() + (readable ? ", window read" : ", unread");
            select("the user's clipboard", false);
            select("the user's selection", true);
            ASSERT_TRUE(dictate(*daemon)) << where << "\n" << daemon->log();
            // A literal ^V, or a second paste, would show here.
            EXPECT_TRUE(eventually([&] { return target->text() == expected; }))
                << where << ": " << target->text();
            EXPECT_EQ(selection(false), "the user's clipboard") << where;
            EXPECT_EQ(selection(true), "the user's selection") << where;
            EXPECT_FALSE(contains(daemon->log(), "Transcript copied")) << where << daemon->log();
        }
    }
}

}  // namespace
}  // namespace parlow
