// The daemon in a real KDE Plasma session without a screen: its hotkey
// through KDE's global-shortcuts portal, pressed on KWin's own input by a
// remote-desktop keyboard as a user presses it, and its paste through KDE's
// remote-desktop portal into a Qt text field that has the focus.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "audio/wav.hpp"
#include "core/process.hpp"
#include "platform/dbus/portal_request.hpp"
#include "support/daemon_process.hpp"
#include "support/flow_fixture.hpp"
#include "support/kde_session.hpp"
#include "support/line_child.hpp"

namespace parlow {
namespace {

using test::count_of;
using namespace std::chrono_literals;
using platform::dbus::PortalRequests;
using test::eventually;

constexpr int kControlL = 0xffe3;
constexpr int kShiftL = 0xffe1;
constexpr int kSpace = 0x0020;

// A keyboard of the desktop's remote-desktop portal, in a child process of
// the session's user (the portal serves no other). KWin takes its keys as
// its own input: they reach the focused window and the global shortcuts.
class RemoteKeyboard {
  public:
    explicit RemoteKeyboard(const test::KdeSession& session)
        : child_([&session](int in, const test::LineChild::Say& say) {
              if (!session.become_user()) {
                  say("cannot become the session's user");
                  _exit(1);
              }
              auto bus = platform::dbus::open_session_bus();
              auto waker = platform::dbus::Waker::create();
              if (!bus || !waker) {
                  say("no session bus");
                  _exit(1);
              }
              std::atomic<bool> stopped{false};
              PortalRequests requests(bus->get(), *waker, 30s,
                                      {"org.freedesktop.portal.RemoteDesktop", "remote-desktop",
                                       "the remote keyboard", "the remote keyboard was declined"},
                                      stopped);
              std::string handle;
              auto created =
                  requests.call("CreateSession", [](sd_bus_message* m, const std::string& t) {
                      return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", t.c_str(),
                                                   "session_handle_token", "s", "test_keys");
                  });
              if (created) {
                  platform::dbus::read_results(created->get(), [&](std::string_view key) {
                      if (key != "session_handle") {
                          return false;
                      }
                      handle = platform::dbus::read_path_variant(created->get()).value_or("");
                      return true;
                  });
              }
              auto selected =
                  requests.call("SelectDevices", [&](sd_bus_message* m, const std::string& t) {
                      return sd_bus_message_append(m, "oa{sv}", handle.c_str(), 2, "handle_token",
                                                   "s", t.c_str(), "types", "u", 1u);
                  });
              auto started = requests.call("Start", [&](sd_bus_message* m, const std::string& t) {
                  return sd_bus_message_append(m, "osa{sv}", handle.c_str(), "", 1, "handle_token",
                                               "s", t.c_str());
              });
              if (handle.empty() || !selected || !started) {
                  say("no remote keyboard");
                  _exit(1);
              }
              say("ready");
              FILE* commands = fdopen(in, "r");
              int keysym = 0;
              unsigned state = 0;
              while (fscanf(commands, "%d %u", &keysym, &state) == 2) {
                  auto call = platform::dbus::method_call(
                      bus->get(), platform::dbus::kPortal, platform::dbus::kPortalPath,
                      "org.freedesktop.portal.RemoteDesktop", "NotifyKeyboardKeysym");
                  int r = call ? sd_bus_message_append(call->get(), "oa{sv}iu", handle.c_str(), 0,
                                                       keysym, state)
                               : -1;
                  r = r < 0 ? r : sd_bus_call(bus->get(), call->get(), 2'000'000, nullptr, nullptr);
                  say(r < 0 ? "refused" : "ok");
              }
          }) {}

    // "ready" once the desktop gave the keyboard, else why not.
    std::string opened() { return answer(40s); }

    // Presses Ctrl+Space (Ctrl+Shift+Space to stream); lets it go, Space
    // first and the modifiers after the pause.
    bool press(bool shift = false) {
        return key(kControlL, true) && (!shift || key(kShiftL, true)) && key(kSpace, true);
    }
    bool release(bool shift = false, std::chrono::milliseconds pause = 0ms) {
        bool space = key(kSpace, false);
        std::this_thread::sleep_for(pause);
        bool shifted = !shift || key(kShiftL, false);
        return key(kControlL, false) && shifted && space;
    }
    bool tap(int keysym) { return key(keysym, true) && key(keysym, false); }
    bool chord(std::chrono::milliseconds hold) {
        bool down = press();
        std::this_thread::sleep_for(hold);
        return release() && down;
    }

  private:
    bool key(int keysym, bool pressed) {
        return child_.send(std::to_string(keysym) + " " + (pressed ? "1" : "0")) &&
               answer(5s) == "ok";
    }

    std::string answer(std::chrono::milliseconds limit) {
        std::string line = child_.line(limit);
        return line.empty() ? "no answer" : line;
    }

    test::LineChild child_;
};

class KdeDaemon : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string why = test::KdeSession::missing(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        session = test::KdeSession::start();
        ASSERT_TRUE(session);
        // The daemon runs as the session's user, so its folders are that
        // user's and private (as it demands).
        chmod(dir.path().c_str(), 0755);
        ASSERT_TRUE(write_wav(dir / "clip.wav", test::tone(1.0f), 16000));
        chmod((dir / "clip.wav").c_str(), 0644);
        test::write_text(home / "config" / "parlow-voice" / "config.toml", "tones = false\n");
        for (const char* folder : {"home", "runtime", "data"}) {
            fs::create_directories(home / folder);
        }
        for (const auto& entry : fs::recursive_directory_iterator(home)) {
            chown(entry.path().c_str(), session->uid(), session->gid());
        }
        chown(home.c_str(), session->uid(), session->gid());
        chmod(home.c_str(), 0700);
        env = {{"WAYLAND_DISPLAY", (session->runtime_dir() / session->wayland_display()).string()},
               {"DBUS_SESSION_BUS_ADDRESS", session->address()}};
    }

    // A command line of ours as the session's user, in the daemon's folders.
    ProcessResult cli(std::vector<std::string> args) const {
        ProcessOptions options;
        options.argv = session->as_user_here({test::built_program("parlow-voice").string()});
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.env = test::daemon_env(home);
        options.env.insert(options.env.end(), env.begin(), env.end());
        options.timeout = 60s;
        auto result = run_process(options);
        return result ? *result : ProcessResult{};
    }

    test::TempDir dir;
    fs::path home = dir / "user";
    std::unique_ptr<test::KdeSession> session;
    test::EnvChanges env;
};

TEST_F(KdeDaemon, HeldChordsAreOnePressAndEveryTranscriptIsPastedThroughThePortal) {
    auto field = test::BackgroundProcess::start(
        {session->as_user({test::built_program("tests/qt_text_field").string()}),
         {},
         dir / "field.out"});
    ASSERT_TRUE(field);
    // Each line it prints is its whole text then.
    auto field_has = [&](const std::string& text) {
        return ("\n" + test::read_text(dir / "field.out")).find("\n" + text + "\n") !=
               std::string::npos;
    };

    test::EnvChanges with_audio = env;
    with_audio.emplace_back("PARLOW_VOICE_FAKE_AUDIO", (dir / "clip.wav").string());
    test::DaemonProcess daemon(home, {.env = with_audio, .wrapper = session->as_user_here({})});
    ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
    ASSERT_TRUE(eventually(
        [&] { return count_of(daemon.log(), "] hotkey: ctrl+space · ctrl+shift+space streams\n"); },
        30s))
        << daemon.log();

    // KWin offers no virtual keyboard: wtype is passed over, and said why.
    std::string doctor = cli({"doctor"}).out;
    EXPECT_NE(doctor.find("\npaste         built in (RemoteDesktop portal; not wtype: the "
                          "compositor does not offer the virtual-keyboard protocol that wtype "
                          "needs)\n"),
              std::string::npos)
        << doctor;
    EXPECT_NE(doctor.find("\nhotkey        ctrl+space (daemon: ctrl+space · ctrl+shift+space "
                          "streams)\n"),
              std::string::npos)
        << doctor;

    RemoteKeyboard keyboard(*session);
    ASSERT_EQ(keyboard.opened(), "ready");
    // The field has the focus, and KWin's input reaches it.
    ASSERT_TRUE(keyboard.tap('a'));
    ASSERT_TRUE(eventually([&] { return field_has("a"); })) << test::read_text(dir / "field.out");
    // The first dictation is started and stopped by chords held for 2 s, as
    // a user holds them; KWin repeats the keys meanwhile.
    constexpr size_t kDictations = 20;
    std::string pasted = "a";
    for (size_t done = 0; done < kDictations; ++done) {
        bool held = done == 0;
        ASSERT_TRUE(keyboard.chord(held ? 2000ms : 50ms));
        ASSERT_TRUE(eventually([&] {
            return count_of(daemon.log(), "] recording on fake audio") == done + 1;
        })) << done
            << daemon.log();
        ASSERT_TRUE(keyboard.press());
        pasted += "hello from the fake model ";
        if (held) {
            // Typed under the held chord, the paste's keys would join it:
            // the transcript waits for the release.
            ASSERT_TRUE(eventually([&] { return count_of(daemon.log(), "] capture ") == 1; }))
                << daemon.log();
            std::this_thread::sleep_for(2s);
            EXPECT_FALSE(field_has(pasted)) << daemon.log();
        }
        ASSERT_TRUE(keyboard.release());
        ASSERT_TRUE(eventually([&] {
            return count_of(daemon.log(), "] delivered 25 chars") == done + 1;
        })) << done
            << daemon.log();
        ASSERT_TRUE(eventually([&] { return field_has(pasted); }))
            << done << test::read_text(dir / "field.out");
    }
    // Streaming, with Shift let go 50 ms after Space as fingers do: the
    // phrase is typed once Shift is up too, not as Ctrl+Shift+V.
    ASSERT_TRUE(keyboard.press(true) && keyboard.release(true));
    ASSERT_TRUE(eventually([&] { return count_of(daemon.log(), "(streaming)\n") == 1; }))
        << daemon.log();
    ASSERT_TRUE(keyboard.press(true) && keyboard.release(true, 50ms));
    ASSERT_TRUE(eventually([&] { return count_of(daemon.log(), "] streamed 25 chars") == 1; }))
        << daemon.log();
    // A streamed phrase comes without the space a dictation ends with.
    pasted += "hello from the fake model";
    ASSERT_TRUE(eventually([&] { return field_has(pasted); }))
        << test::read_text(dir / "field.out");

    std::string log = daemon.log();
    EXPECT_EQ(count_of(log, "] recording on fake audio"), kDictations + 1) << log;
    EXPECT_EQ(count_of(log, "Transcript copied"), 0u) << log;
    EXPECT_EQ(cli({"quit"}).exit_code, 0);
    EXPECT_TRUE(daemon.wait_exit(10s));
}

}  // namespace
}  // namespace parlow
