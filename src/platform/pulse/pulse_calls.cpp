/*
 * Loads the sound library on first use and keeps its function table together with any load error
 * for the rest of the process.
 */
#include "platform/pulse/pulse_calls.hpp"

#include <string>

#include "core/library_binder.hpp"

namespace parlow::platform::pulse {
namespace {

constexpr const char* kLibrary = "libpulse.so.0";

struct Opened {
    PulseCalls calls;
    std::string error;
};

Opened open_library() {
    Opened opened;
    LibraryBinder binder(opened.error);
    if (binder.load(kLibrary)) {
// For stream_new this looks up "pa_stream_new" and binds it to calls.stream_new.
#define PV_PULSE_BIND(name) binder.bind(opened.calls.name, "pa_" #name);
        PV_PULSE_CALLS(PV_PULSE_BIND)
#undef PV_PULSE_BIND
    }
    return opened;
}

const Opened& opened() {
    // Initialised once even if threads race here; a failed load is kept too, not retried.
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
