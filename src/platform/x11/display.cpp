#include "platform/x11/display.hpp"

#include <X11/Xlib.h>

#include <mutex>

#include "config/paths.hpp"
#include "platform/x11/xlib_calls.hpp"

namespace parlow::platform::x11 {
namespace {

thread_local ErrorTrap* current_trap = nullptr;

// A lost server is noted by each connection's exit handler; Xlib's default
// one would end the process.
int ignore_io_error(Display*) {
    return 0;
}

}  // namespace

// Xlib's default handler ends the process on any refused request; here an
// error only reaches the trap that waits for it, and is dropped otherwise.
struct TrapAccess {
    static int handle_error(Display* display, XErrorEvent* event) {
        for (ErrorTrap* trap = current_trap; trap; trap = trap->outer_) {
            if (trap->display_.get() == display) {
                // An error of a request made before the trap, not waited
                // for, is not the trap's.
                if (trap->first_error_ == Success && event->serial >= trap->first_request_) {
                    trap->first_error_ = event->error_code;
                }
                break;
            }
        }
        return 0;
    }
};

XDisplay::~XDisplay() {
    xlib().XCloseDisplay(display_);
}

int XDisplay::fd() const {
    return ConnectionNumber(display_);
}

XWindow XDisplay::root() const {
    return DefaultRootWindow(display_);
}

XAtom XDisplay::atom(const char* name) const {
    return xlib().XInternAtom(display_, name, False);
}

void XDisplay::on_lost(Display*, void* self) {
    static_cast<XDisplay*>(self)->lost_.store(true);
}

Result<std::unique_ptr<XDisplay>> open_display() {
    PV_TRY(open_xlib());
    static std::once_flag hooks;
    std::call_once(hooks, [] {
        xlib().XInitThreads();
        xlib().XSetErrorHandler(TrapAccess::handle_error);
        xlib().XSetIOErrorHandler(ignore_io_error);
    });
    auto name = read_env("DISPLAY");
    if (!name || name->empty()) {
        return fail("DISPLAY is not set");
    }
    Display* display = xlib().XOpenDisplay(name->c_str());
    if (!display) {
        return fail("cannot open display " + *name);
    }
    std::unique_ptr<XDisplay> connection(new XDisplay(display));
    xlib().XSetIOErrorExitHandler(display, &XDisplay::on_lost, connection.get());
    return connection;
}

ErrorTrap::ErrorTrap(const XDisplay& display)
    : display_(display), outer_(current_trap), first_request_(xlib().XNextRequest(display.get())) {
    current_trap = this;
}

ErrorTrap::~ErrorTrap() {
    // Once the server has answered the last request, every error it raised
    // has reached the handler: no round trip is needed to collect them.
    Display* display = display_.get();
    if (!display_.lost() &&
        xlib().XLastKnownRequestProcessed(display) + 1 < xlib().XNextRequest(display)) {
        xlib().XSync(display, False);
    }
    current_trap = outer_;
}

int ErrorTrap::sync() {
    if (!display_.lost()) {
        xlib().XSync(display_.get(), False);
    }
    return display_.lost() ? BadImplementation : first_error_;
}

Result<void> ErrorTrap::check() {
    sync();
    return answered();
}

Result<void> ErrorTrap::answered() const {
    int code = first_error_;
    if (display_.lost()) {
        return fail("the X server went away");
    }
    if (code == Success) {
        return {};
    }
    char text[256] = {};
    xlib().XGetErrorText(display_.get(), code, text, sizeof text);
    return fail(text);
}

Result<std::optional<Property>> read_property(const XDisplay& display, XWindow window,
                                              XAtom property, XAtom type, long longs, bool remove) {
    Property read;
    unsigned char* data = nullptr;
    ErrorTrap trap(display);
    int status =
        xlib().XGetWindowProperty(display.get(), window, property, 0, longs, remove ? True : False,
                                  type, &read.type, &read.format, &read.items, &read.left, &data);
    std::unique_ptr<unsigned char, int (*)(void*)> owned(data, xlib().XFree);
    PV_TRY(trap.answered());
    if (status != Success) {
        return std::nullopt;
    }
    size_t unit = read.format == 32 ? sizeof(long) : static_cast<size_t>(read.format / 8);
    if (data) {
        read.bytes.assign(reinterpret_cast<const char*>(data), read.items * unit);
    }
    return read;
}

}  // namespace parlow::platform::x11
