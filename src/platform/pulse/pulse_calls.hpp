#pragma once

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include "core/error.hpp"

// libpulse, opened when the first connection to the sound server is made:
// with the codecs and the bus library under it, merely mapped it keeps some
// 1.2 MiB resident in every program, and most runs of the command line and a
// daemon that has not recorded yet never talk to the server.
namespace parlow::platform::pulse {

#define PV_PULSE_CALLS(X)              \
    X(channel_map_init_extend)         \
    X(context_connect)                 \
    X(context_disconnect)              \
    X(context_errno)                   \
    X(context_get_source_info_by_name) \
    X(context_get_source_info_list)    \
    X(context_get_state)               \
    X(context_new_with_proplist)       \
    X(context_rttime_new)              \
    X(context_set_state_callback)      \
    X(context_set_subscribe_callback)  \
    X(context_subscribe)               \
    X(context_unref)                   \
    X(operation_cancel)                \
    X(operation_get_state)             \
    X(operation_set_state_callback)    \
    X(operation_unref)                 \
    X(proplist_free)                   \
    X(proplist_new)                    \
    X(proplist_sets)                   \
    X(rtclock_now)                     \
    X(sample_spec_valid)               \
    X(stream_connect_playback)         \
    X(stream_connect_record)           \
    X(stream_cork)                     \
    X(stream_disconnect)               \
    X(stream_drain)                    \
    X(stream_drop)                     \
    X(stream_get_device_name)          \
    X(stream_get_state)                \
    X(stream_new)                      \
    X(stream_peek)                     \
    X(stream_readable_size)            \
    X(stream_set_read_callback)        \
    X(stream_set_state_callback)       \
    X(stream_unref)                    \
    X(stream_write)                    \
    X(strerror)                        \
    X(threaded_mainloop_free)          \
    X(threaded_mainloop_get_api)       \
    X(threaded_mainloop_lock)          \
    X(threaded_mainloop_new)           \
    X(threaded_mainloop_set_name)      \
    X(threaded_mainloop_signal)        \
    X(threaded_mainloop_start)         \
    X(threaded_mainloop_stop)          \
    X(threaded_mainloop_unlock)        \
    X(threaded_mainloop_wait)          \
    X(usec_to_bytes)

// pa_<name> as <name>.
struct PulseCalls {
#define PV_PULSE_DECLARE(name) decltype(&pa_##name) name = nullptr;
    PV_PULSE_CALLS(PV_PULSE_DECLARE)
#undef PV_PULSE_DECLARE
};

// Opens the library once and binds its entry points; once opened it stays.
Result<void> open_pulse();

// The entry points; only once open_pulse() has succeeded, which every
// connection has done.
const PulseCalls& pulse_calls();

}  // namespace parlow::platform::pulse
