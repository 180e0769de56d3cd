/*
 * Checks how chords become the portal's trigger strings, then follows a hotkey source through its
 * life. grab() passes on the requests and reports for each whether it is held, next_press() blocks
 * until a bound shortcut is pressed, and stop() ends that wait with an empty result. The bus
 * address must be in the environment before a source is opened, and the fixture keeps the source
 * so that TearDown can stop it after a failed assertion too.
 */
#include "platform/dbus/portal_hotkeys.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/channel.hpp"
#include "support/desktop_servers.hpp"
#include "support/portal_stub.hpp"

// The portal hotkey source against a stand-in portal on a private session bus.
namespace parlow::platform::dbus {
namespace {

using namespace std::chrono_literals;
using test::PortalStub;

// Text that does not parse records a failure and yields an empty chord, so the caller carries on
// without dereferencing nothing.
Chord chord(std::string_view text) {
    auto parsed = parse_chord(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : Chord{};
}

TEST(PortalTrigger, NamesModifiersAndKeysAsTheDesktopReadsThem) {
    // Modifiers come out in a fixed order, so "win+shift" turns into SHIFT+LOGO. Letters are
    // lower-cased, and a character such as the comma, 0x2C, is written by its code point as U002C.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"ctrl+space", "CTRL+space"},   {"ctrl+shift+space", "CTRL+SHIFT+space"},
        {"ctrl+alt+f9", "CTRL+ALT+F9"}, {"win+shift+f24", "SHIFT+LOGO+F24"},
        {"alt+enter", "ALT+Return"},    {"ctrl+tab", "CTRL+Tab"},
        {"ctrl+esc", "CTRL+Escape"},    {"ctrl+backspace", "CTRL+BackSpace"},
        {"ctrl+A", "CTRL+a"},           {"ctrl+7", "CTRL+7"},
        {"ctrl+\u00e4", "CTRL+U00E4"},  {"ctrl+,", "CTRL+U002C"},
        {"super+\u0259", "LOGO+U0259"},
    };
    for (auto [text, trigger] : cases) {
        EXPECT_EQ(portal_trigger(chord(text)), trigger) << text;
    }
}

class PortalHotkeys : public ::testing::Test {
  protected:
    void SetUp() override {
        bus = test::DbusSession::start();
        ASSERT_TRUE(bus);
        env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    }

    void TearDown() override {
        if (source) {
            source->stop();
        }
    }

    // The ids given here come back from next_press() and, prefixed, as the portal's "hotkey-1" and
    // "hotkey-2". A second call opens the new source before the assignment destroys the old one.
    HotkeyGrant grab(std::chrono::milliseconds limit = kPortalAnswerLimit) {
        source = open_portal_hotkeys(limit);
        std::vector<HotkeyRequest> requests = {
            {1, chord("ctrl+space"), "Start or stop dictation"},
            {2, chord("ctrl+shift+space"), "Start or stop streaming dictation"},
        };
        return source->grab(requests);
    }

    // Members are destroyed in reverse order, so the source closes while its bus is still running.
    std::unique_ptr<test::DbusSession> bus;
    test::ScopedEnv env;
    std::unique_ptr<HotkeySource> source;
};

TEST_F(PortalHotkeys, BoundShortcutsAreHeldAndAHeldChordIsOnePress) {
    auto portal = PortalStub::start(bus->address(), PortalStub::Answer::Kde);
    ASSERT_TRUE(portal);
    HotkeyGrant grant = grab();
    EXPECT_EQ(grant.held, (std::vector<bool>{true, true}));
    EXPECT_FALSE(grant.why);
    EXPECT_EQ(portal->session_shortcuts(), (std::vector<std::string>{"hotkey-1", "hotkey-2"}));
    EXPECT_EQ(portal->triggers(), (std::vector<std::string>{"CTRL+space", "CTRL+SHIFT+space"}));

    // The channel lets the test wait for a press with a time limit, which next_press() itself does
    // not take. The ids are 1 and 2, so 0 is free to mark the end.
    auto [sender, receiver] = make_channel<int>();
    std::jthread presses([&, send = sender] {
        while (auto id = source->next_press()) {
            send.send(*id);
        }
        send.send(0);
    });
    // A failed assertion below must not leave the thread waiting for a press.
    std::unique_ptr<HotkeySource, void (*)(HotkeySource*)> stopper(
        source.get(), [](HotkeySource* s) { s->stop(); });
    // Held as long as KDE repeats Activated in 2 s.
    for (int id : {1, 2, 1}) {
        // If each repeated activation counted, the second receive would get another 1 instead of
        // 2.
        portal->press("hotkey-" + std::to_string(id), 35);
        std::optional<int> got;
        ASSERT_EQ(receiver.recv_for(5s, got), RecvStatus::Value);
        EXPECT_EQ(got, id);
    }
    portal->press("someone-else");
    std::optional<int> got;
    EXPECT_EQ(receiver.recv_for(200ms, got), RecvStatus::Timeout);
    // stop() runs again from stopper and from TearDown, so repeated calls have to be harmless.
    source->stop();
    ASSERT_EQ(receiver.recv_for(5s, got), RecvStatus::Value);
    EXPECT_EQ(got, 0);
}

struct RefusalCase {
    std::optional<PortalStub::Answer> answer;  // nothing: no portal at all
    std::vector<bool> held;
    // Set only when nothing is held: the partial grant {true, false} carries no reason.
    std::optional<std::string> why;
};

TEST_F(PortalHotkeys, OnlyWhatThePortalBindsWithATriggerIsHeld) {
    const RefusalCase cases[] = {
        {PortalStub::Answer::Grant, {true, true}, std::nullopt},
        {PortalStub::Answer::GrantFirst, {true, false}, std::nullopt},
        {PortalStub::Answer::Untriggered,
         {false, false},
         "the desktop bound none of the shortcuts; it may ask for their keys in its shortcut "
         "settings"},
        {PortalStub::Answer::Refuse, {false, false}, "the desktop refused the global shortcuts"},
        {PortalStub::Answer::Silent,
         {false, false},
         "the desktop's global-shortcuts portal did not answer within 1 s"},
        {std::nullopt, {false, false}, "this desktop offers no global shortcuts"},
    };
    for (const RefusalCase& c : cases) {
        // The stub goes at the end of each round, so the last case, which starts none, meets a bus
        // without a portal.
        std::unique_ptr<PortalStub> portal;
        if (c.answer) {
            portal = PortalStub::start(bus->address(), *c.answer);
            ASSERT_TRUE(portal);
        }
        // Only the silent portal is waited for the short limit: a loaded machine
        // may take longer than 1 s to answer the others.
        HotkeyGrant grant = grab(c.answer == PortalStub::Answer::Silent ? 1s : kPortalAnswerLimit);
        EXPECT_EQ(grant.held, c.held) << c.why.value_or("granted");
        EXPECT_EQ(grant.why, c.why);
    }
}

TEST(PortalHotkeysBus, WithoutASessionBusSaysSo) {
    test::ScopedEnv env;
    // No socket exists at this path, so connecting fails with ENOENT, whose text ends the reason
    // expected below.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    auto source = open_portal_hotkeys();
    HotkeyRequest request{1, chord("ctrl+space"), ""};
    HotkeyGrant grant = source->grab({&request, 1});
    EXPECT_EQ(grant.held, std::vector<bool>{false});
    EXPECT_EQ(grant.why, "could not connect to the session bus: No such file or directory");
    // Called on the test's own thread: without a connection it must return at once, or the test
    // would hang.
    EXPECT_EQ(source->next_press(), std::nullopt);
}

}  // namespace
}  // namespace parlow::platform::dbus
