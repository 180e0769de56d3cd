#include "platform/x11/active_window.hpp"

#include <cstring>
#include <optional>

#include "config/log.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/xlib_calls.hpp"

// Last: Xlib's macros break the headers that follow it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace parlow::platform::x11 {
namespace {

// What the window manager publishes: nothing when it publishes no active
// window, 0 when it says none is (the desktop was clicked).
std::optional<XWindow> active_window(const XDisplay& display) {
    auto read =
        read_property(display, display.root(), display.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 1);
    if (!read || !*read || (*read)->type != XA_WINDOW || (*read)->format != 32 ||
        (*read)->items != 1) {
        return std::nullopt;
    }
    unsigned long window = 0;
    std::memcpy(&window, (*read)->bytes.data(), sizeof window);
    return window;
}

// The focus is often on a child of the application's window; the top-level
// window is the child of the root that holds it.
XWindow focus_window(const XDisplay& display) {
    Display* x = display.get();
    ErrorTrap trap(display);
    Window focus = None;
    int revert = 0;
    xlib().XGetInputFocus(x, &focus, &revert);
    if (focus == None || focus == PointerRoot) {
        return 0;
    }
    Window window = focus;
    for (;;) {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!xlib().XQueryTree(x, window, &root, &parent, &children, &count)) {
            return 0;
        }
        if (children) {
            xlib().XFree(children);
        }
        if (parent == root || parent == None) {
            break;
        }
        window = parent;
    }
    return trap.answered() && window != display.root() ? window : 0;
}

class X11WindowTracker : public WindowTracker {
  public:
    explicit X11WindowTracker(std::unique_ptr<XDisplay> display) : display_(std::move(display)) {}

    std::optional<WindowId> foreground() override {
        if (!display_ || display_->lost()) {
            return std::nullopt;
        }
        if (XWindow window = window_in_front(*display_)) {
            return WindowId{window};
        }
        return std::nullopt;
    }

  private:
    std::unique_ptr<XDisplay> display_;
};

}  // namespace

XWindow window_in_front(const XDisplay& display) {
    // With no active window the focus sits on the window manager's own
    // hidden window, which is no target.
    if (std::optional<XWindow> active = active_window(display)) {
        return *active;
    }
    return focus_window(display);
}

std::unique_ptr<WindowTracker> open_window_tracker() {
    auto display = open_display();
    if (!display) {
        log_line("focus: " + display.error().format_line() + "; no window can be read");
        return std::make_unique<X11WindowTracker>(nullptr);
    }
    return std::make_unique<X11WindowTracker>(std::move(*display));
}

}  // namespace parlow::platform::x11
