/*
 * Follows the remote keyboard from opening to typed keys. open_portal_paste() fails when there is
 * no portal but asks the user nothing; the first paste() or prepare() runs CreateSession,
 * SelectDevices and Start, and later pastes reuse the outcome, a refusal included. The stub logs
 * its remote calls as text in order, so comparing the whole log also shows that nothing was asked
 * twice. The isolated home keeps the restore token between the runs of one test.
 */
#include "platform/dbus/portal_paste.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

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

    // A function that returns a value cannot use ASSERT_TRUE, so a failed start is recorded and
    // comes back as null.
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
    // Three calls open the session once, then each paste adds four key events: 3 + 4 + 4 = 11
    // entries.
    EXPECT_EQ(portal->remote_calls(),
              joined({{"CreateSession", "SelectDevices types=1", "Start"}, kCtrlV, kShiftInsert}));
    // Version 1 restores nothing, so nothing is kept.
    EXPECT_FALSE(fs::exists(home.data_dir() / "remote-desktop-token"));
}

TEST_F(PortalPaste, ARestoreTokenIsKeptPrivatelyAndGivenBackNextRun) {
    auto portal = serve({.version = 2});
    {
        // Destroying this object at the end of the block ends the first run, so the second can get
        // the token only from the file.
        auto paste = open_portal_paste(5s);
        ASSERT_TRUE(paste) << paste.error().format_line();
        ASSERT_TRUE((*paste)->paste(WindowId{1}, PasteChord::CtrlV));
    }
    fs::path token = home.data_dir() / "remote-desktop-token";
    EXPECT_EQ(test::read_text(token), "token-1");
    struct stat info {};
    ASSERT_EQ(stat(token.c_str(), &info), 0);
    // The mask drops the file-type bits from st_mode and leaves the permissions: read and write
    // for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto paste = open_portal_paste(5s);
    ASSERT_TRUE(paste);
    ASSERT_TRUE((*paste)->paste(WindowId{1}, PasteChord::CtrlV));
    Calls calls = portal->remote_calls();
    // Two runs of three opening calls and four key events make 14. The second run starts at index
    // 7, so its SelectDevices is at index 8.
    ASSERT_EQ(calls.size(), 14u);
    EXPECT_EQ(calls[1], "SelectDevices types=1 persist_mode=2");
    EXPECT_EQ(calls[8], "SelectDevices types=1 persist_mode=2 restore_token=token-1");
}

TEST_F(PortalPaste, ARefusalStandsForTheRunAndNoPortalIsSaidInWords) {
    {
        auto portal = serve({.consent = false});
        auto paste = open_portal_paste(5s);
        ASSERT_TRUE(paste);
        // The second round must fail from the remembered refusal; asking again would add three
        // more calls to the log.
        for (int i = 0; i < 2; ++i) {
            auto pasted = (*paste)->paste(WindowId{1}, PasteChord::CtrlV);
            ASSERT_FALSE(pasted);
            EXPECT_EQ(pasted.error().format_line(), "the remote keyboard was declined");
        }
        EXPECT_EQ(portal->remote_calls(),
                  (Calls{"CreateSession", "SelectDevices types=1", "Start"}))
            << "the user is asked once";
    }
    // The stub went with the block above, so nothing on the bus offers the portal now.
    auto none = open_portal_paste(5s);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().format_line(), "this desktop offers no remote desktop");
}

// The user takes their time over the consent dialog: the caller is not held
// meanwhile, and the paste goes ahead once the answer is in.
TEST_F(PortalPaste, TheSessionIsOpenedOffTheCallersThreadWhileTheUserDecides) {
    auto portal = serve({.answer_delay = 800ms});
    auto paste = open_portal_paste(5s);
    ASSERT_TRUE(paste) << paste.error().format_line();
    PasteKeystroke& keystroke = **paste;
    EXPECT_FALSE(keystroke.ready());
    std::promise<void> told;
    std::future<void> answered = told.get_future();
    // The callback must run exactly once: a second set_value() would throw.
    keystroke.prepare([&] { told.set_value(); });
    // A zero wait only polls. The answer is 800 ms away, so a result already present would mean
    // that prepare() had blocked for it.
    EXPECT_EQ(answered.wait_for(0s), std::future_status::timeout) << "prepare waited";
    EXPECT_FALSE(keystroke.ready());
    std::promise<void> told_again;
    // A second prepare() while the first is pending joins the same request: both callbacks are
    // told, yet the log below shows one CreateSession.
    keystroke.prepare([&] { told_again.set_value(); });
    ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(told_again.get_future().wait_for(1s), std::future_status::ready);
    EXPECT_TRUE(keystroke.ready());
    ASSERT_TRUE(keystroke.paste(WindowId{1}, PasteChord::CtrlV));
    EXPECT_EQ(portal->remote_calls(),
              joined({{"CreateSession", "SelectDevices types=1", "Start"}, kCtrlV}))
        << "the desktop is asked once";
    // A plain bool is enough, because once the answer is in, prepare() calls back before it
    // returns.
    bool at_once = false;
    keystroke.prepare([&] { at_once = true; });
    EXPECT_TRUE(at_once);
}

TEST_F(PortalPaste, ARefusalOrNoAnswerAfterPrepareIsThePastesError) {
    struct Case {
        PortalStub::RemoteDesktop remote;
        std::chrono::milliseconds limit;
        const char* error;
    };
    // In the first case the refusal arrives after 300 ms, well within 5 s. In the second the
    // answer would take 3 s against a limit of 1 s, so the limit ends the wait and is named in the
    // error.
    const Case cases[] = {
        {{.consent = false, .answer_delay = 300ms}, 5s, "the remote keyboard was declined"},
        {{.answer_delay = 3s}, 1s, "the desktop's remote-desktop portal did not answer within 1 s"},
    };
    for (const Case& c : cases) {
        auto portal = serve(c.remote);
        auto paste = open_portal_paste(c.limit);
        ASSERT_TRUE(paste) << paste.error().format_line();
        std::promise<void> told;
        std::future<void> answered = told.get_future();
        (*paste)->prepare([&] { told.set_value(); });
        ASSERT_EQ(answered.wait_for(10s), std::future_status::ready) << c.error;
        // ready() means that the outcome is known, not that it is good: it holds after a refusal
        // and after a time-out alike.
        EXPECT_TRUE((*paste)->ready());
        auto pasted = (*paste)->paste(WindowId{1}, PasteChord::CtrlV);
        ASSERT_FALSE(pasted);
        EXPECT_EQ(pasted.error().format_line(), c.error);
        // These are the three opening calls; a typed chord would bring the log to seven.
        EXPECT_EQ(portal->remote_calls().size(), 3u) << "nothing is typed: " << c.error;
    }
}

}  // namespace
}  // namespace parlow::platform::dbus
