#include "platform/pulse/pulse_calls.hpp"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace parlow::platform::pulse {
namespace {

constexpr const char* kLibrary = "libpulse.so.0";

struct Opened {
    PulseCalls calls;
    std::string error;
};

Opened open_library() {
    Opened opened;
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        opened.error = std::string("load ") + kLibrary + ": " + (reason ? reason : "unknown error");
        return opened;
    }
    auto bind = [&](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name));
        if (entry == nullptr && opened.error.empty()) {
            opened.error = std::string(kLibrary) + " has no " + name;
        }
    };
#define PV_PULSE_BIND(name) bind(opened.calls.name, "pa_" #name);
    PV_PULSE_CALLS(PV_PULSE_BIND)
#undef PV_PULSE_BIND
    return opened;
}

const Opened& opened() {
    static const Opened library = open_library();
    return library;
}

}  // namespace

Result<void> open_pulse() {
    if (!opened().error.empty()) {
        return fail(opened().error);
    }
    return {};
}

const PulseCalls& pulse_calls() {
    return opened().calls;
}

}  // namespace parlow::platform::pulse
