/*
 * Checks how open_display reports a missing or unreachable server, and that on an open connection
 * a failed request ends in its ErrorTrap while a lost server only sets lost().
 */
#include "platform/x11/display.hpp"

#include <gtest/gtest.h>

#include "support/desktop_servers.hpp"

// Last: Xlib's macros break the headers that follow it.
#include <X11/Xlib.h>

namespace parlow::platform::x11 {
namespace {

using test::ScopedEnv;
using test::XvfbServer;

TEST(XDisplay, WithoutDisplaySaysSo) {
    ScopedEnv env;
    env.unset("DISPLAY");
    auto display = open_display();
    ASSERT_FALSE(display);
    EXPECT_EQ(display.error().format_line(), "DISPLAY is not set");

    env.set("DISPLAY", ":65000");
    display = open_display();
    ASSERT_FALSE(display);
    EXPECT_EQ(display.error().format_line(), "cannot open display :65000");
}

TEST(XDisplay, AnErrorIsTrappedAndALostServerOnlyMarksTheConnection) {
    auto server = XvfbServer::start();
    ASSERT_TRUE(server);
    ScopedEnv env;
    env.set("DISPLAY", server->display());
    auto display = open_display();
    ASSERT_TRUE(display) << display.error().format_line();

    {
        ErrorTrap trap(**display);
        // Requests are buffered and their errors arrive later, so the call itself reports nothing;
        // sync() brings the error in.
        XMapWindow((*display)->get(), 0x7fffff);
        EXPECT_EQ(trap.sync(), BadWindow);
    }
    {
        ErrorTrap trap(**display);
        XMapWindow((*display)->get(), (*display)->root());
        EXPECT_EQ(trap.sync(), Success);
    }

    server.reset();
    // Only queued; the XSync after it has to talk to the server and so meets the loss.
    XNoOp((*display)->get());
    XSync((*display)->get(), False);
    EXPECT_TRUE((*display)->lost());
}

}  // namespace
}  // namespace parlow::platform::x11
