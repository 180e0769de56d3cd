// How long the capture path takes to count a fragment once the server has sent it.
//
// A private server feeds a pipe source in real time. Two streams record it with
// the same fragment size: a bare libpulse stream that only notes when each
// fragment arrives, and a capture opened with open_capture. The server hands a
// fragment to both in the same pass, so the time from the bare stream's
// arrival to the moment captured_frames has grown is what the capture path
// adds: the library's dispatch on its thread, conversion, the DC filter, the
// append under the lock, and the reader's lock.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/capture.hpp"
#include "bare_pulse.hpp"
#include "platform/sound.hpp"
#include "support/pulse_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Arrivals {
    std::mutex mutex;
    std::vector<Clock::time_point> times;
};

void note_arrival(pa_stream* stream, size_t, void* data) {
    auto* arrivals = static_cast<Arrivals*>(data);
    parlow::bench::drop_readable(stream);
    std::lock_guard lock(arrivals->mutex);
    arrivals->times.push_back(Clock::now());
}

// The bare reference stream on the test microphone.
class ReferenceStream {
  public:
    explicit ReferenceStream(Arrivals& arrivals) {
        auto bare = parlow::bench::connect_bare("capture latency reference");
        loop_ = bare.loop;
        context_ = bare.context;
        pa_threaded_mainloop_lock(loop_);
        pa_sample_spec sample_spec{PA_SAMPLE_S16NE, 48000, 2};
        stream_ = pa_stream_new(context_, "reference", &sample_spec, nullptr);
        pa_stream_set_read_callback(stream_, note_arrival, &arrivals);
        parlow::bench::record_when_ready(loop_, stream_, "parlow_mic", sample_spec, "reference");
        pa_threaded_mainloop_unlock(loop_);
    }

    ~ReferenceStream() {
        pa_threaded_mainloop_lock(loop_);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

  private:
    pa_threaded_mainloop* loop_;
    pa_context* context_;
    pa_stream* stream_ = nullptr;
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    parlow::test::PulseServer server;
    for (const auto& [name, value] : server.client_env()) {
        setenv(name.c_str(), value->c_str(), 1);
    }

    Arrivals arrivals;
    arrivals.times.reserve(100000);
    ReferenceStream reference(arrivals);
    auto capture =
        parlow::open_capture(parlow::platform::open_sound(), std::string("Parlow Test Microphone"));
    if (!capture) {
        std::fprintf(stderr, "open_capture: %s\n", capture.error().format_line().c_str());
        return 1;
    }

    // The reader polls every 50 µs, so its own share of the delay stays that small.
    std::vector<Clock::time_point> counted;
    counted.reserve(100000);
    uint64_t last = parlow::captured_frames(*capture->samples, capture->channels);
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        uint64_t frames = parlow::captured_frames(*capture->samples, capture->channels);
        if (frames != last) {
            counted.push_back(Clock::now());
            last = frames;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    parlow::finish_capture(std::move(*capture));

    std::vector<Clock::time_point> sent;
    {
        std::lock_guard lock(arrivals.mutex);
        sent = arrivals.times;
    }
    // Each counted fragment against the nearest arrival at the bare stream; the
    // first second is left out while both streams settle.
    std::vector<double> delays;
    auto settle = counted.empty() ? Clock::now() : counted.front() + std::chrono::seconds(1);
    for (auto when : counted) {
        if (when < settle || sent.empty()) {
            continue;
        }
        auto next = std::lower_bound(sent.begin(), sent.end(), when);
        double best = 1e9;
        if (next != sent.end()) {
            best = std::chrono::duration<double, std::milli>(when - *next).count();
        }
        if (next != sent.begin()) {
            double before = std::chrono::duration<double, std::milli>(when - *(next - 1)).count();
            if (std::abs(before) < std::abs(best)) {
                best = before;
            }
        }
        delays.push_back(best);
    }
    if (delays.empty()) {
        std::fprintf(stderr, "no fragments were counted\n");
        return 1;
    }
    std::printf("fragments counted   %zu in %.1f s (bare stream: %zu)\n", counted.size(), seconds,
                sent.size());
    // Negative: the capture counted the fragment before the bare stream saw it.
    std::printf("added delay, ms     min %.3f  median %.3f  p95 %.3f  p99 %.3f  max %.3f\n",
                *std::min_element(delays.begin(), delays.end()), percentile(delays, 0.5),
                percentile(delays, 0.95), percentile(delays, 0.99),
                *std::max_element(delays.begin(), delays.end()));
    std::printf("target              max <= 20 ms: %s\n",
                *std::max_element(delays.begin(), delays.end()) <= 20.0 ? "met" : "missed");
    return 0;
}
