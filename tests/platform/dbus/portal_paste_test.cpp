#include "platform/dbus/portal_paste.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/desktop_servers.hpp"
#include "support/portal_stub.hpp"
#include "support/support.hpp"

// The paste chord through a stand-in remote-desktop portal on a private bus.
namespace parlow::platform::dbus {
namespace {

using namespace std::chrono_literals;
using test::PortalStub;
using Calls = std::vector<std::string>;

// Ctrl+V as keysyms: Control_L down, v down, v up, Control_L up.
const Calls kCtrlV = {"keysym 65507 1", "keysym 118 1", "keysym 118 0", "keysym 65507 0"};
// Shift_L and Insert.
const Calls kShiftInsert = {"keysym 65505 1", "keysym 65379 1", "keysym 65379 0", "keysym 65505 0"};

Calls joined(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

class PortalPaste : public ::testing::Test {
  protected:
    void SetUp() override {
        bus = test::DbusSession::start();
        ASSERT_TRUE(bus);
        env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    }

    std::unique_ptr<PortalStub> serve(PortalStub::RemoteDesktop remote) {
        auto stub = PortalStub::start(bus->address(), PortalStub::Answer::Grant, remote);
        EXPECT_TRUE(stub);
        return stub;
    }

    test::IsolatedHome home;
    std::unique_ptr<test::DbusSession> bus;
    test::ScopedEnv env;
};

TEST_F(PortalPaste, OneSessionPerRunTypesTheChordOfEachPaste) {
    auto portal = serve({});
    auto paste = open_portal_paste(5s);
    ASSERT_TRUE(paste) << paste.error().format_line();
    EXPECT_TRUE(portal->remote_calls().empty()) << "nothing is asked before the first paste";
    EXPECT_EQ((*paste)->chord_for(WindowId{1}), std::nullopt) << "no window can be read here";
    ASSERT_TRUE((*paste)->paste(WindowId{1}, PasteChord::CtrlV));
    ASSERT_TRUE((*paste)->paste(WindowId{1}, PasteChord::ShiftInsert));
    EXPECT_EQ(portal->remote_calls(),
              joined({{"CreateSession", "SelectDevices types=1", "Start"}, kCtrlV, kShiftInsert}));
    // Version 1 restores nothing, so nothing is kept.
    EXPECT_FALSE(fs::exists(home.data_dir() / "remote-desktop-token"));
}

TEST_F(PortalPaste, ARestoreTokenIsKeptPrivatelyAndGivenBackNextRun) {
    auto portal = serve({.version = 2});
    {
        auto paste = open_portal_paste(5s);
        ASSERT_TRUE(paste) << paste.error().format_line();
        ASSERT_TRUE((*paste)->paste(WindowId{1}, PasteChord::CtrlV));
    }
    fs::path token = home.data_dir() / "remote-desktop-token";
    EXPECT_EQ(test::read_text(token), "token-1");
    struct stat info {};
    ASSERT_EQ(stat(token.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto paste = open_portal_paste(5s);
    ASSERT_TRUE(paste);
    ASSERT_TRUE((*paste)->paste(WindowId{1}, PasteChord::CtrlV));
    Calls calls = portal->remote_calls();
    ASSERT_EQ(calls.size(), 14u);
    EXPECT_EQ(calls[1], "SelectDevices types=1 persist_mode=2");
    EXPECT_EQ(calls[8], "SelectDevices types=1 persist_mode=2 restore_token=token-1");
}

TEST_F(PortalPaste, ARefusalStandsForTheRunAndNoPortalIsSaidInWords) {
    {
        auto portal = serve({.consent = false});
        auto paste = open_portal_paste(5s);
        ASSERT_TRUE(paste);
        for (int i = 0; i < 2; ++i) {
            auto pasted = (*paste)->paste(WindowId{1}, PasteChord::CtrlV);
            ASSERT_FALSE(pasted);
            EXPECT_EQ(pasted.error().format_line(), "the remote keyboard was declined");
        }
        EXPECT_EQ(portal->remote_calls(),
                  (Calls{"CreateSession", "SelectDevices types=1", "Start"}))
            << "the user is asked once";
    }
    auto none = open_portal_paste(5s);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().format_line(), "this desktop offers no remote desktop");
}

}  // namespace
}  // namespace parlow::platform::dbus
