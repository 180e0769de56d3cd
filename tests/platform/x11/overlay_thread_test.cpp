#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "core/process.hpp"
#include "core/thread.hpp"
#include "daemon/overlay.hpp"
#include "daemon/stops.hpp"
#include "platform/desktop.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/overlay_paint.hpp"
#include "support/desktop_servers.hpp"
#include "support/support.hpp"

// Last: Xlib's macros break the headers that follow it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The overlay thread of the daemon on a private X server with two monitors
// side by side: where the panel goes, what it looks like on the screen, and
// that it never takes the focus or the pointer.
namespace parlow {
namespace {

using platform::x11::kOverlayHeight;
using platform::x11::kOverlayWidth;
using test::eventually;

// The first monitor, 1280 x 800 at the origin; the second, 1024 x 768 beside
// it and 100 pixels lower.
constexpr int kSecondLeft = 1280;
constexpr int kSecondTop = 100;
constexpr int kSecondRight = 1280 + 1024;

ProcessResult run(std::vector<std::string> argv) {
    ProcessOptions options;
    options.argv = std::move(argv);
    options.timeout = std::chrono::seconds(10);
    auto result = run_process(options);
    EXPECT_TRUE(result && result->success())
        << options.argv[0] << ": " << (result ? result->err : result.error().format_line());
    return result ? *result : ProcessResult{};
}

// The fields xwininfo gives for a window ("Absolute upper-left X" and so on).
std::map<std::string, std::string> xwininfo(unsigned long window) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(run({"xwininfo", "-id", std::to_string(window)}).out);
    for (std::string line; std::getline(lines, line);) {
        auto colon = line.find(": ");
        if (colon != std::string::npos) {
            auto start = line.find_first_not_of(' ');
            fields[line.substr(start, colon - start)] = line.substr(colon + 2);
        }
    }
    return fields;
}

using Image = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;

uint32_t pixel(cairo_surface_t* image, int x, int y) {
    const unsigned char* data = cairo_image_surface_get_data(image);
    int stride = cairo_image_surface_get_stride(image);
    return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xffffff;
}

// The meter as the panel shows it once it has settled on a steady level.
float settled(float level) {
    float shown = 0;
    for (int i = 0; i < 1000; ++i) {
        shown = overlay_step(shown, level);
    }
    return shown;
}

class OverlayOnTwoMonitors : public ::testing::Test {
  protected:
    void SetUp() override {
        server = test::XvfbServer::start({"-screen", "0", "2304x900x24"});
        ASSERT_TRUE(server);
        env.set("DISPLAY", server->display());
        auto opened = platform::x11::open_display();
        ASSERT_TRUE(opened);
        display = std::move(*opened);
        run({"xrandr", "--setmonitor", "first", "1280/338x800/211+0+0", "screen"});
        run({"xrandr", "--setmonitor", "second", "1024/270x768/203+1280+100", "none"});
        ASSERT_EQ(run({"xrandr", "--listmonitors"}).out.find("Monitors: 2\n"), 0u);
        desktop = platform::open_desktop();
        auto started = spawn_thread("overlay", [this] { overlay_thread(*desktop, status, stops); });
        ASSERT_TRUE(started);
        thread = std::move(*started);
    }

    void TearDown() override {
        stops.stop_all();
        if (thread) {
            thread->join();
        }
    }

    // A window of another program, in front and holding the focus.
    Window front_window(int x, int y, int width, int height) {
        Display* x11 = display->get();
        Window window =
            XCreateSimpleWindow(x11, display->root(), x, y, width, height, 0, 0, 0xffffff);
        XSelectInput(x11, window, ButtonPressMask);
        XMapWindow(x11, window);
        XSync(x11, False);
        EXPECT_TRUE(eventually([&] {
            XWindowAttributes attributes{};
            XGetWindowAttributes(x11, window, &attributes);
            return attributes.map_state == IsViewable;
        }));
        XSetInputFocus(x11, window, RevertToParent, CurrentTime);
        XChangeProperty(x11, display->root(), display->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&window), 1);
        XSync(x11, False);
        return window;
    }

    void set_status(Phase phase, float seconds = 0, float level = 0, bool streaming = false) {
        status->update([&](DaemonStatus& s) {
            s.phase = phase;
            s.seconds = seconds;
            s.level = level;
            s.streaming = streaming;
        });
    }

    // The overlay's window, once it exists.
    Window overlay() {
        Display* x11 = display->get();
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        XQueryTree(x11, display->root(), &root, &parent, &children, &count);
        for (unsigned int i = 0; i < count && !found; ++i) {
            XClassHint hint{};
            if (XGetClassHint(x11, children[i], &hint)) {
                if (std::string(hint.res_class) == "ParlowVoiceOverlay") {
                    found = children[i];
                }
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        if (children) {
            XFree(children);
        }
        return found;
    }

    bool overlay_shown() {
        Window window = overlay();
        XWindowAttributes attributes{};
        return window && XGetWindowAttributes(display->get(), window, &attributes) &&
               attributes.map_state == IsViewable;
    }

    // What the screen shows where the panel is, as a PNG kept under `name`.
    Image screenshot(int left, int top, const std::string& name) {
        fs::path file = dir / (name + ".png");
        run({"import", "-window", "root", "-crop",
             std::to_string(kOverlayWidth) + "x" + std::to_string(kOverlayHeight) + "+" +
                 std::to_string(left) + "+" + std::to_string(top),
             "+repage", "png:" + file.string()});
        return {cairo_image_surface_create_from_png(file.c_str()), cairo_surface_destroy};
    }

    // How the screen at (left, top) differs from `paint` inside the panel's
    // rounded outline, and whether the panel's colour shows outside it: empty
    // when it does not.
    std::string screen_differs(int left, int top, const platform::OverlayPaint& paint,
                               const std::string& name) {
        Image want(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kOverlayWidth, kOverlayHeight),
                   cairo_surface_destroy);
        platform::x11::paint_overlay(want.get(), paint);
        Image seen = screenshot(left, top, name);
        if (cairo_surface_status(seen.get()) != CAIRO_STATUS_SUCCESS ||
            cairo_image_surface_get_width(seen.get()) != kOverlayWidth) {
            return "no screenshot";
        }
        bool inside[kOverlayHeight][kOverlayWidth] = {};
        for (const auto& row : platform::x11::overlay_shape()) {
            for (int y = row.y; y < row.y + row.height; ++y) {
                for (int x = row.x; x < row.x + row.width; ++x) {
                    inside[y][x] = true;
                }
            }
        }
        uint32_t background = pixel(want.get(), 0, 0);
        for (int y = 0; y < kOverlayHeight; ++y) {
            for (int x = 0; x < kOverlayWidth; ++x) {
                uint32_t got = pixel(seen.get(), x, y);
                if (inside[y][x] ? got != pixel(want.get(), x, y) : got == background) {
                    return fmt::format("at {}, {}: {:06x} instead of {:06x}", x, y, got,
                                       inside[y][x] ? pixel(want.get(), x, y) : 0);
                }
            }
        }
        return "";
    }

    std::unique_ptr<test::XvfbServer> server;
    test::ScopedEnv env;
    test::IsolatedHome home;
    test::TempDir dir;
    std::unique_ptr<platform::x11::XDisplay> display;
    std::shared_ptr<platform::Desktop> desktop;
    SharedStatus status = std::make_shared<StatusCell>(DaemonStatus{});
    StopHandles stops;
    std::optional<std::jthread> thread;
};

TEST_F(OverlayOnTwoMonitors, ARecordingShowsThePanelOnTheMonitorOfTheWindowInFront) {
    Display* x11 = display->get();
    // On the second monitor, reaching under the place of the panel.
    Window front = front_window(1400, 110, 880, 400);
    set_status(Phase::Idle);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(overlay_shown()) << "shown before any recording";

    set_status(Phase::Recording, 2.5f, 0.1f);
    ASSERT_TRUE(eventually([&] { return overlay_shown(); }));
    Window panel = overlay();
    auto info = xwininfo(panel);
    int left = std::stoi(info["Absolute upper-left X"]);
    int top = std::stoi(info["Absolute upper-left Y"]);
    EXPECT_EQ(kSecondRight - (left + kOverlayWidth), 16);
    EXPECT_EQ(top - kSecondTop, 16);
    EXPECT_EQ(info["Width"], "227");
    EXPECT_EQ(info["Height"], "116");

    // The focus stays where it was; the panel asks for none and is no
    // window of the window manager's.
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x11, &focus, &revert);
    EXPECT_EQ(focus, front);
    XWindowAttributes attributes{};
    XGetWindowAttributes(x11, panel, &attributes);
    EXPECT_TRUE(attributes.override_redirect);
    XWMHints* hints = XGetWMHints(x11, panel);
    ASSERT_TRUE(hints);
    EXPECT_TRUE((hints->flags & InputHint) && !hints->input);
    XFree(hints);
    EXPECT_NE(
        run({"xprop", "-id", std::to_string(panel), "_NET_WM_STATE"})
            .out.find("_NET_WM_STATE_ABOVE, _NET_WM_STATE_SKIP_TASKBAR, _NET_WM_STATE_SKIP_PAGER"),
        std::string::npos);

    // A click on the panel reaches the window below it.
    run({"xdotool", "mousemove", std::to_string(left + 100), std::to_string(top + 50), "click",
         "1"});
    EXPECT_TRUE(eventually([&] {
        XEvent event;
        return XCheckTypedWindowEvent(x11, front, ButtonPress, &event) == True;
    }));

    // The screen shows the panel's paint, once the meter has settled.
    std::string differs;
    EXPECT_TRUE(eventually([&] {
        differs = screen_differs(left, top, {settled(0.1f), 2.5f, false}, "listening");
        return differs.empty();
    })) << differs;
    set_status(Phase::Recording, 7.8f, 0.2f, true);
    EXPECT_TRUE(eventually([&] {
        differs = screen_differs(left, top, {settled(0.2f), 7.8f, true}, "streaming");
        return differs.empty();
    })) << differs;

    auto left_recording = std::chrono::steady_clock::now();
    set_status(Phase::Decoding);
    ASSERT_TRUE(eventually([&] { return !overlay_shown(); }));
    auto gone_after = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - left_recording);
    std::cout << "the panel was gone " << gone_after.count()
              << " ms after the phase left recording\n";
    RecordProperty("gone_ms", static_cast<int>(gone_after.count()));
    XGetInputFocus(x11, &focus, &revert);
    EXPECT_EQ(focus, front);
}

TEST_F(OverlayOnTwoMonitors, EachRecordingPlacesThePanelAnew) {
    front_window(1400, 200, 300, 200);
    set_status(Phase::Recording, 1, 0.5f);
    ASSERT_TRUE(eventually([&] { return overlay_shown(); }));
    auto where = [&] {
        auto info = xwininfo(overlay());
        return std::pair{std::stoi(info["Absolute upper-left X"]),
                         std::stoi(info["Absolute upper-left Y"])};
    };
    EXPECT_EQ(where(), (std::pair{kSecondRight - 243, kSecondTop + 16}));

    // The second monitor goes while the panel is shown: it stays put for the
    // rest of this recording, and the thread goes on painting.
    run({"xrandr", "--delmonitor", "second"});
    set_status(Phase::Recording, 2, 0.5f, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(overlay_shown());
    EXPECT_EQ(where(), (std::pair{kSecondRight - 243, kSecondTop + 16}));

    // The window manager now keeps a strip along the top for a panel of its own.
    Display* x11 = display->get();
    long work_area[] = {0, 30, 2304, 870};
    XChangeProperty(x11, display->root(), display->atom("_NET_WORKAREA"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(work_area), 4);
    XSync(x11, False);
    set_status(Phase::Idle);
    ASSERT_TRUE(eventually([&] { return !overlay_shown(); }));
    // The window in front is on no monitor now: the nearest one holds the panel.
    set_status(Phase::Recording, 0, 0.5f);
    ASSERT_TRUE(eventually([&] { return overlay_shown(); }));
    EXPECT_EQ(where(), (std::pair{1280 - 243, 30 + 16}));
}

TEST(OverlaySession, WaylandHasTheOverlayOnlyThroughXWayland) {
    test::IsolatedHome home;
    auto server = test::XvfbServer::start();
    ASSERT_TRUE(server);
    test::ScopedEnv env;
    env.set("WAYLAND_DISPLAY", "wayland-test");
    env.set("DISPLAY", server->display());
    auto desktop = platform::open_desktop();
    ASSERT_EQ(desktop->session(), "wayland");
    auto overlay = desktop->create_overlay();
    EXPECT_TRUE(overlay) << overlay.error().format_line();

    env.unset("DISPLAY");
    auto without = platform::open_desktop();
    StopHandles stops;
    overlay_thread(*without, std::make_shared<StatusCell>(DaemonStatus{}), stops);
    EXPECT_NE(test::read_text(home.data_dir() / "log")
                  .find("] overlay: could not create the overlay window\n"),
              std::string::npos);
}

}  // namespace
}  // namespace parlow
