#include "platform/desktop.hpp"

#include "paths.hpp"
#include "platform/headless/headless.hpp"

namespace parlow::platform {

// No desktop backend is built in, so every session is served headless.
std::shared_ptr<Desktop> open_desktop() {
    return headless_desktop();
}

SessionFacilities session_facilities() {
    auto set = [](const char* name) {
        auto value = read_env(name);
        return value && !value->empty();
    };
    std::string session = set("WAYLAND_DISPLAY") ? "wayland" : set("DISPLAY") ? "x11" : "none";
    return {session, "in memory, not shared with the desktop", "none: no paste tool"};
}

}  // namespace parlow::platform
