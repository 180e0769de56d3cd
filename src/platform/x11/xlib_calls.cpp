#include "platform/x11/xlib_calls.hpp"

#include <string>

#include "core/library_binder.hpp"

namespace parlow::platform::x11 {
namespace {

struct Opened {
    XlibCalls calls;
    std::string error;
};

Opened open_libraries() {
    Opened opened;
    LibraryBinder binder(opened.error);
#define PV_XLIB_BIND(name) binder.bind(opened.calls.X##name, "X" #name);
    if (binder.load("libX11.so.6")) {
        PV_X11_CALLS(PV_XLIB_BIND)
    }
    if (binder.load("libXtst.so.6")) {
        PV_XTST_CALLS(PV_XLIB_BIND)
    }
    if (binder.load("libXext.so.6")) {
        PV_XEXT_CALLS(PV_XLIB_BIND)
    }
    if (binder.load("libXrandr.so.2")) {
        PV_XRANDR_CALLS(PV_XLIB_BIND)
    }
    if (binder.load("libX11-xcb.so.1")) {
        PV_X11_XCB_CALLS(PV_XLIB_BIND)
    }
    if (binder.load("libxcb.so.1")) {
        binder.bind(opened.calls.xcb_get_setup, "xcb_get_setup");
    }
#undef PV_XLIB_BIND
    return opened;
}

const Opened& opened() {
    static const Opened libraries = open_libraries();
    return libraries;
}

}  // namespace

Result<void> open_xlib() {
    if (!opened().error.empty()) {
        return fail(opened().error);
    }
    return {};
}

const XlibCalls& xlib() {
    return opened().calls;
}

}  // namespace parlow::platform::x11
