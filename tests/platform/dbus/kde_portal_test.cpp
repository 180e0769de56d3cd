#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/process.hpp"
#include "platform/dbus/portal_hotkeys.hpp"
#include "support/kde_session.hpp"
#include "support/line_child.hpp"

// The portal hotkey source against KDE's own desktop portal in a real KWin
// session without a screen.
namespace parlow::platform::dbus {
namespace {

using namespace std::chrono_literals;

Chord chord(std::string_view text) {
    auto parsed = parse_chord(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : Chord{};
}

// The hotkey source in a child process of the session's user (the portal
// serves no other), which writes what it got as lines: "held 1 0", "why
// ...", then "press N" for each press.
class PortalClient {
  public:
    explicit PortalClient(const test::KdeSession& session)
        : child_([&session](int, const test::LineChild::Say& say) {
              if (!session.become_user()) {
                  say("why cannot become the session's user");
                  _exit(1);
              }
              setenv("XDG_RUNTIME_DIR", session.runtime_dir().c_str(), 1);
              auto source = open_portal_hotkeys(20s);
              std::vector<HotkeyRequest> requests = {
                  {1, chord("ctrl+space"), "Start or stop dictation"},
                  {2, chord("ctrl+shift+space"), "Start or stop streaming dictation"},
              };
              HotkeyGrant grant = source->grab(requests);
              say(std::string("held ") + (grant.held[0] ? "1" : "0") + " " +
                  (grant.held[1] ? "1" : "0"));
              say("why " + grant.why.value_or(""));
              while (auto id = source->next_press()) {
                  say("press " + std::to_string(*id));
              }
          }) {}

    // The next line within the limit, or "" without one.
    std::string line(std::chrono::milliseconds limit = 10s) { return child_.line(limit); }

  private:
    test::LineChild child_;
};

class KdePortal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string why = test::KdeSession::missing(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        session = test::KdeSession::start();
        ASSERT_TRUE(session);
    }

    std::unique_ptr<test::KdeSession> session;
};

// What KDE's shortcut daemon says of a shortcut, or the call's error.
std::string kglobalaccel(const test::KdeSession& session, std::vector<std::string> call) {
    ProcessOptions options;
    options.argv = {
        "gdbus", "call", "--session", "-d", "org.kde.kglobalaccel", "-o", "/component/parlow_voice",
        "-m"};
    options.argv.insert(options.argv.end(), call.begin(), call.end());
    options.env = {{"DBUS_SESSION_BUS_ADDRESS", session.address()}};
    options.timeout = 10s;
    auto result = run_process(options);
    return result ? result->out + result->err : result.error().format_line();
}

TEST_F(KdePortal, BothChordsAreHeldAndEachActivationIsOnePress) {
    PortalClient client(*session);
    ASSERT_EQ(client.line(30s), "held 1 1");
    EXPECT_EQ(client.line(), "why ");
    // KDE registered them with the chords asked for (Qt's key codes).
    std::string infos = kglobalaccel(*session, {"org.kde.kglobalaccel.Component.allShortcutInfos"});
    EXPECT_NE(infos.find("('hotkey-1', 'Start or stop dictation', 'parlow_voice', 'parlow_voice', "
                         "'default', 'Default Context', [67108896]"),
              std::string::npos)
        << infos;
    EXPECT_NE(infos.find("'Start or stop streaming dictation', 'parlow_voice', 'parlow_voice', "
                         "'default', 'Default Context', [100663328]"),
              std::string::npos)
        << infos;
    auto invoke = [&](const char* id) {
        kglobalaccel(*session, {"org.kde.kglobalaccel.Component.invokeShortcut", id});
    };
    invoke("hotkey-1");
    EXPECT_EQ(client.line(), "press 1");
    invoke("hotkey-2");
    EXPECT_EQ(client.line(), "press 2");
    // KDE sends no Deactivated for an invoked shortcut: after a pause, the
    // next one is a press again.
    std::this_thread::sleep_for(1600ms);
    invoke("hotkey-1");
    EXPECT_EQ(client.line(), "press 1");
    EXPECT_EQ(client.line(300ms), "");
}

}  // namespace
}  // namespace parlow::platform::dbus
