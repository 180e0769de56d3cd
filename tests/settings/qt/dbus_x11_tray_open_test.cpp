#include <optional>

#include "settings/qt/window_fixture.hpp"
#include "support/bus_stubs.hpp"
#include "support/daemon_process.hpp"
#include "support/desktop_servers.hpp"

// Xlib's macros (Bool, Status, None) last, after Qt and gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x11/display.hpp"

namespace parlow::settings::test_window {
namespace {

using platform::x11::XDisplay;

constexpr int kWindowWidth = 700;
constexpr int kWindowHeight = 640;
const char* const kTabs[] = {"Dictation", "Text", "History"};

// A point inside each tab's pill, clear of its label.
using TabPoints = std::vector<QPoint>;

// The real daemon and the real settings program side by side in a desktop
// of their own: a private X server, a session bus with a stub panel, and a
// folder holding copies of both programs. The window's tabs on the X server
// are compared with the same window drawn here offscreen.
class TrayOpensWindow : public WindowTest {
  protected:
    void SetUp() override {
        x_ = test::XvfbServer::start();
        bus_ = test::DbusSession::start();
        ASSERT_TRUE(x_ && bus_);
        fs::path bin = home.root() / "bin";
        fs::create_directories(bin);
        for (const char* program : {"parlow-voice-daemon", "parlow-voice-settings"}) {
            fs::copy_file(test::built_program(program), bin / program);
        }
        desktop_ = test::BusStub::start(bus_->address(), {.watcher = true});
        ASSERT_TRUE(desktop_);
        daemon_ = std::make_unique<test::DaemonProcess>(
            home.root(),
            test::DaemonProcess::Options{.program = (bin / "parlow-voice-daemon").string(),
                                         .env = {{"DISPLAY", x_->display()},
                                                 {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                                                 {"QT_QPA_PLATFORM", "xcb"}}});
        ASSERT_TRUE(daemon_->wait_ready()) << daemon_->err();
        ASSERT_TRUE(test::eventually([&] { return !desktop_->registered().empty(); }))
            << daemon_->log();
        env.set("DISPLAY", x_->display());
        auto display = platform::x11::open_display();
        ASSERT_TRUE(display);
        x_display_ = std::move(*display);
    }

    std::string click(int id) {
        std::string item = "org.kde.StatusNotifierItem-" + std::to_string(daemon_->pid()) + "-1";
        auto result = test::busctl(
            bus_->address(), {"call", "--", item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                              "isvu", std::to_string(id), "clicked", "s", "", "0"});
        return result.out + result.err;
    }

    // The tab pills' colours of the window drawn here on page `tab`.
    std::vector<Color> expected_tabs(Tab tab, const TabPoints& points) {
        send(msg::TabSelected{tab});
        QImage image = window->grab().toImage();
        std::vector<Color> colours;
        for (QPoint point : points) {
            colours.push_back(pixel(image, point));
        }
        return colours;
    }

    // The settings window mapped on the X server, if there is one.
    std::optional<Window> mapped_window() {
        Display* x = x_display_->get();
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x, x_display_->root(), &root_return, &parent, &children, &count)) {
            return std::nullopt;
        }
        std::optional<Window> found;
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(x, children[i], &attributes) &&
                attributes.map_state == IsViewable && attributes.width == kWindowWidth &&
                attributes.height == kWindowHeight) {
                found = children[i];
            }
        }
        if (children) {
            XFree(children);
        }
        return found;
    }

    // The tab pills' colours of the window on the X server.
    std::vector<Color> shown_tabs(const TabPoints& points) {
        auto shown = mapped_window();
        if (!shown) {
            return {};
        }
        XImage* image = XGetImage(x_display_->get(), *shown, 0, 0, kWindowWidth, kWindowHeight,
                                  AllPlanes, ZPixmap);
        if (!image) {
            return {};
        }
        std::vector<Color> colours;
        for (QPoint point : points) {
            unsigned long value = XGetPixel(image, point.x(), point.y());
            colours.push_back({float((value >> 16) & 0xff) / 255.0f,
                               float((value >> 8) & 0xff) / 255.0f, float(value & 0xff) / 255.0f});
        }
        XDestroyImage(image);
        return colours;
    }

    bool shows(const std::vector<Color>& expected, const TabPoints& points) {
        std::vector<Color> seen = shown_tabs(points);
        if (seen.size() != expected.size()) {
            return false;
        }
        for (size_t i = 0; i < seen.size(); ++i) {
            if (!same_colour(seen[i], expected[i])) {
                return false;
            }
        }
        return true;
    }

    std::unique_ptr<test::XvfbServer> x_;
    std::unique_ptr<test::DbusSession> bus_;
    std::unique_ptr<test::BusStub> desktop_;
    std::unique_ptr<test::DaemonProcess> daemon_;
    std::unique_ptr<XDisplay> x_display_;
};

TEST_F(TrayOpensWindow, TheMenuOpensTheWindowOnTheRequestedPage) {
    open();
    TabPoints points;
    for (const char* tab : kTabs) {
        QRect pill = geometry_of(button_labelled(tab));
        points.push_back({pill.left() + 4, pill.center().y()});
    }
    std::vector<Color> history = expected_tabs(Tab::History, points);
    std::vector<Color> dictation = expected_tabs(Tab::Dictation, points);
    ASSERT_FALSE(same_colour(history[2], dictation[2])) << "a chosen tab looks like the others";

    EXPECT_EQ(click(4), "");
    EXPECT_TRUE(test::eventually([&] { return shows(history, points); }))
        << daemon_->log() << daemon_->err();

    // A second start raises the open window, which takes the new page.
    EXPECT_EQ(click(3), "");
    EXPECT_TRUE(test::eventually([&] { return shows(dictation, points); })) << daemon_->log();
}

}  // namespace
}  // namespace parlow::settings::test_window
