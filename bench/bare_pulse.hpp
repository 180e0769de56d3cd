#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The pieces of a bare libpulse client, the yardstick the capture
// benchmarks measure ours against. A failure ends the benchmark.
namespace parlow::bench {

inline void wake_context(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

inline void wake_stream(pa_stream*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// Takes every readable fragment off the stream.
inline void drop_readable(pa_stream* stream) {
    const void* bytes = nullptr;
    size_t length = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &bytes, &length) == 0 &&
           length > 0) {
        pa_stream_drop(stream);
    }
}

struct BareConnection {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
};

// A main loop of its own and a context connected on it; returns unlocked.
inline BareConnection connect_bare(const char* name) {
    BareConnection bare;
    bare.loop = pa_threaded_mainloop_new();
    bare.context = pa_context_new(pa_threaded_mainloop_get_api(bare.loop), name);
    pa_context_set_state_callback(bare.context, wake_context, bare.loop);
    pa_threaded_mainloop_start(bare.loop);
    pa_threaded_mainloop_lock(bare.loop);
    pa_context_connect(bare.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    while (pa_context_get_state(bare.context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(bare.context))) {
            std::fprintf(stderr, "%s: cannot connect\n", name);
            std::exit(1);
        }
        pa_threaded_mainloop_wait(bare.loop);
    }
    pa_threaded_mainloop_unlock(bare.loop);
    return bare;
}

// Records `stream` from `source` (nullptr: the default) in 20 ms fragments
// and waits until it is ready; called with the loop locked.
inline void record_when_ready(pa_threaded_mainloop* loop, pa_stream* stream, const char* source,
                              const pa_sample_spec& sample_spec, const char* name) {
    pa_stream_set_state_callback(stream, wake_stream, loop);
    pa_buffer_attr attr{
        UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX,
        static_cast<uint32_t>(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &sample_spec))};
    pa_stream_connect_record(stream, source, &attr, PA_STREAM_ADJUST_LATENCY);
    while (pa_stream_get_state(stream) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            std::fprintf(stderr, "%s: cannot record\n", name);
            std::exit(1);
        }
        pa_threaded_mainloop_wait(loop);
    }
}

}  // namespace parlow::bench
