/*
 * Checks how wait_until on the window from open_overlay ends: true when its time runs out on a
 * live server, false once the server is gone or stop has been called. The waits that must end
 * early get a 30 s deadline, so their false result cannot be mistaken for a timeout.
 */
#include "platform/x11/overlay_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/desktop_servers.hpp"
#include "support/support.hpp"

// The overlay window without a server, with one that goes away while the
// panel is shown, and stopped from another thread.
namespace parlow::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

TEST(OverlayWindow, NoServerIsReportedAsTheWindowThatCouldNotBeMade) {
    test::ScopedEnv env;
    env.set("DISPLAY", ":9997");
    auto overlay = open_overlay();
    ASSERT_FALSE(overlay);
    EXPECT_EQ(overlay.error().format_line(),
              "could not create the overlay window: cannot open display :9997");
}

TEST(OverlayWindow, AServerThatGoesAwayWhileShownEndsTheWait) {
    test::IsolatedHome home;
    auto server = test::XvfbServer::start();
    ASSERT_TRUE(server);
    test::ScopedEnv env;
    env.set("DISPLAY", server->display());
    auto overlay = open_overlay();
    ASSERT_TRUE(overlay) << overlay.error().format_line();
    (*overlay)->show();
    (*overlay)->paint({0.5f, 1.0f, true});
    EXPECT_TRUE((*overlay)->wait_until(Clock::now() + std::chrono::milliseconds(20)));
    // The overlay still holds its connection here, so the next wait has to notice the loss by
    // itself.
    server.reset();
    EXPECT_FALSE((*overlay)->wait_until(Clock::now() + std::chrono::seconds(30)));
    // Nothing more is asked of the server, and nothing breaks.
    (*overlay)->paint({0.6f, 1.1f, true});
    (*overlay)->hide();
    // Asked again, the wait must still say false: the loss lasts and is not reported just once.
    EXPECT_FALSE((*overlay)->wait_until(Clock::now() + std::chrono::seconds(30)));
    EXPECT_NE(test::read_text(home.data_dir() / "log").find("] overlay: the X server went away"),
              std::string::npos);
}

TEST(OverlayWindow, StopEndsTheWaitFromAnotherThread) {
    auto server = test::XvfbServer::start();
    ASSERT_TRUE(server);
    test::ScopedEnv env;
    env.set("DISPLAY", server->display());
    auto overlay = open_overlay();
    ASSERT_TRUE(overlay) << overlay.error().format_line();
    // Declared after the overlay, the jthread is joined before the overlay is destroyed, so stop()
    // never runs on a dead object.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (*overlay)->stop();
    });
    EXPECT_FALSE((*overlay)->wait_until(Clock::now() + std::chrono::seconds(30)));
}

}  // namespace
}  // namespace parlow::platform::x11
