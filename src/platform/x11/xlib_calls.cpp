#include "platform/x11/xlib_calls.hpp"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace parlow::platform::x11 {
namespace {

struct Opened {
    XlibCalls calls;
    std::string error;
};

Opened open_libraries() {
    Opened opened;
    void* library = nullptr;
    const char* soname = nullptr;
    auto load = [&](const char* name) {
        soname = name;
        library = opened.error.empty() ? dlopen(name, RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (library == nullptr && opened.error.empty()) {
            const char* reason = dlerror();
            opened.error = std::string("load ") + name + ": " + (reason ? reason : "unknown error");
        }
        return library != nullptr;
    };
    auto bind = [&](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name));
        if (entry == nullptr && opened.error.empty()) {
            opened.error = std::string(soname) + " has no " + name;
        }
    };
#define PV_XLIB_BIND(name) bind(opened.calls.X##name, "X" #name);
    if (load("libX11.so.6")) {
        PV_X11_CALLS(PV_XLIB_BIND)
    }
    if (load("libXtst.so.6")) {
        PV_XTST_CALLS(PV_XLIB_BIND)
    }
    if (load("libXext.so.6")) {
        PV_XEXT_CALLS(PV_XLIB_BIND)
    }
    if (load("libXrandr.so.2")) {
        PV_XRANDR_CALLS(PV_XLIB_BIND)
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
