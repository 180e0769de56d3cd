// Toggle to recording on a private PulseAudio server: open_capture on the
// default input, as a dictation's start does (the device known, the stream
// made, connected and started), against a bare libpulse client that keeps
// its context and records the default input with one stream per run. Both
// run interleaved in one process; printed: ours, the bare client and the
// ratio (median and spread).
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/capture.hpp"
#include "bare_pulse.hpp"
#include "median_timing.hpp"
#include "platform/sound.hpp"
#include "support/pulse_server.hpp"

namespace {

using parlow::bench::median;
using parlow::bench::ms;

using Clock = std::chrono::steady_clock;

void drop_data(pa_stream* stream, size_t, void*) {
    parlow::bench::drop_readable(stream);
}

// The least a client can do: a context made once, then a record stream on the
// default source, ready to deliver.
class BareClient {
  public:
    BareClient() {
        auto bare = parlow::bench::connect_bare("bare capture start");
        loop_ = bare.loop;
        context_ = bare.context;
    }

    void record_once() {
        pa_threaded_mainloop_lock(loop_);
        pa_sample_spec sample_spec{PA_SAMPLE_S16NE, 48000, 2};
        pa_stream* stream = pa_stream_new(context_, "bare", &sample_spec, nullptr);
        pa_stream_set_read_callback(stream, drop_data, nullptr);
        parlow::bench::record_when_ready(loop_, stream, nullptr, sample_spec, "bare client");
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        pa_threaded_mainloop_unlock(loop_);
    }

  private:
    pa_threaded_mainloop* loop_;
    pa_context* context_;
};

}  // namespace

int main() {
    constexpr int kRuns = 41;
    parlow::test::PulseServer server;
    for (const auto& [name, value] : server.client_env()) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    parlow::platform::AudioHost& host = parlow::platform::system_audio_host();
    BareClient bare;
    auto ours_once = [&] {
        auto capture = parlow::open_capture(host, std::nullopt);
        if (!capture) {
            std::fprintf(stderr, "open_capture: %s\n", capture.error().format_line().c_str());
            std::exit(1);
        }
        return capture;
    };
    // The daemon's first dictation makes its connection; later ones find it.
    parlow::finish_capture(std::move(*ours_once()));
    bare.record_once();
    std::vector<double> ours, anchor, ratio;
    for (int run = 0; run < kRuns; ++run) {
        std::optional<parlow::Capture> capture;
        ours.push_back(ms([&] { capture = *ours_once(); }));
        parlow::finish_capture(std::move(*capture));
        anchor.push_back(ms([&] { bare.record_once(); }));
        ratio.push_back(ours.back() / anchor.back());
    }
    auto [low, high] = std::minmax_element(ratio.begin(), ratio.end());
    std::printf(
        "toggle to recording, default input: ours %.3f ms, bare libpulse client %.3f ms, ratio "
        "%.2fx (%.2f-%.2f)\n",
        median(ours), median(anchor), median(ratio), *low, *high);
    return 0;
}
