/*
 * Drives the notifier against a stub notification server on a private session bus. The fixture
 * starts the bus and points DBUS_SESSION_BUS_ADDRESS at it, so the address must be set before a
 * test creates its notifier. Notices leave on a thread of the notifier's own, so tests poll what
 * the stub has recorded, with a deadline, before reading it.
 */
#include "platform/dbus/notifications.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/bus_stubs.hpp"
#include "support/desktop_servers.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using namespace std::chrono_literals;
using test::BusStub;
using test::eventually;

class Notifications : public ::testing::Test {
  protected:
    void SetUp() override {
        bus_ = test::DbusSession::start();
        ASSERT_TRUE(bus_);
        env_.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    }
    std::unique_ptr<BusStub> server(BusStub::Options options) {
        options.notifications = true;
        return BusStub::start(bus_->address(), std::move(options));
    }

    std::unique_ptr<test::DbusSession> bus_;
    test::ScopedEnv env_;
};

TEST_F(Notifications, ReachTheServerAsWarningsWithMarkupEscapedWhereItIsRead) {
    struct Case {
        std::vector<std::string> capabilities;
        std::string body;
    };
    // A server that lists body-markup would read "<b>" as a tag, so it is sent "&lt;b&gt;"; one
    // that lists only body gets the text unchanged.
    for (const Case& c :
         std::vector<Case>{{{"body"}, "1 < 2 & <b>bold</b>"},
                           {{"body", "body-markup"}, "1 &lt; 2 &amp; &lt;b&gt;bold&lt;/b&gt;"}}) {
        SCOPED_TRACE(c.body);
        auto stub = server({.capabilities = c.capabilities});
        ASSERT_TRUE(stub);
        auto notifier = platform::dbus::start_notifications();
        notifier->show("Transcript copied", "1 < 2 & <b>bold</b>");
        ASSERT_TRUE(eventually([&] { return !stub->notices().empty(); }));
        BusStub::Notice notice = stub->notices()[0];
        EXPECT_EQ(notice.app, "Parlow Voice");
        EXPECT_EQ(notice.icon, "dialog-warning");
        EXPECT_EQ(notice.title, "Transcript copied");
        EXPECT_EQ(notice.body, c.body);
        // In the notification protocol -1 leaves the expiry time to the server.
        EXPECT_EQ(notice.timeout, -1);
    }
}

TEST_F(Notifications, WithoutAServerTheyAreDroppedUntilOneComes) {
    auto notifier = platform::dbus::start_notifications();
    notifier->show("Discarded", "Nothing was pasted");
    // Gives the first notice time to meet a bus without a server; one still queued when the stub
    // starts could be delivered after all.
    std::this_thread::sleep_for(200ms);
    auto stub = server({});
    ASSERT_TRUE(stub);
    notifier->show("Nothing to paste", "The cleanup pass emptied the transcript");
    ASSERT_TRUE(eventually([&] { return !stub->notices().empty(); }));
    // Lets a late first notice turn up before the count is checked.
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(stub->notices().size(), 1u);
    EXPECT_EQ(stub->notices()[0].title, "Nothing to paste");
}

TEST_F(Notifications, AServerThatNeverAnswersHoldsNothingUp) {
    auto stub = server({.notify_delay = -1ms});
    ASSERT_TRUE(stub);
    {
        // The notifier is destroyed at the end of this block with its calls unanswered, so a
        // destructor that waited for replies would hang here.
        auto notifier = platform::dbus::start_notifications();
        for (int i = 0; i < 20; ++i) {
            notifier->show("Streaming stopped", "notice " + std::to_string(i));
        }
        ASSERT_TRUE(eventually([&] { return stub->notices().size() == 20; }))
            << "each notice is sent without waiting for the last one's answer";
    }
    EXPECT_EQ(stub->notices().back().body, "notice 19");
}

TEST_F(Notifications, ABusThatGoesAwayLosesOnlyItsNotices) {
    auto notifier = platform::dbus::start_notifications();
    {
        auto stub = server({});
        ASSERT_TRUE(stub);
        notifier->show("Discarded", "Nothing was pasted");
        ASSERT_TRUE(eventually([&] { return stub->notices().size() == 1; }));
    }
    bus_.reset();
    // The sending thread sees its connection end while it has nothing to send.
    std::this_thread::sleep_for(200ms);
    bus_ = test::DbusSession::start();
    ASSERT_TRUE(bus_);
    // The new bus has its own address, and the old notifier has to pick it up from the environment
    // to deliver the last notice.
    env_.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    auto stub = server({});
    ASSERT_TRUE(stub);
    notifier->show("Discarded", "on the new bus");
    ASSERT_TRUE(eventually([&] { return !stub->notices().empty(); }));
    EXPECT_EQ(stub->notices().back().body, "on the new bus");
}

}  // namespace
}  // namespace parlow
