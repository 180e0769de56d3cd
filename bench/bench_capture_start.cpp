// Toggle to recording on a private PulseAudio server: open_capture on the
// default input, as a dictation's start does (the device known, the stream
// made, connected and started), against a bare libpulse client that keeps
// its context and records the default input with one stream per run. Both
// run interleaved, each after a pause in which the server is done with the
// other's stream, as it is at a user's toggle: without it, whichever came
// second met the server still closing the first one's stream, and where the
// scheduler put the loop threads decided which that was, once per process.
// So the runs are also spread over several processes. Printed: ours, the
// bare client and the ratio, the medians over every run, and the spread of
// the ratio over the processes.
#include <pulse/pulseaudio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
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

// Long enough for a local server to finish with a stream that was closed.
constexpr auto kSettle = std::chrono::milliseconds(2);

// One process's interleaved runs: ours and the bare client's times.
struct Runs {
    std::vector<double> ours;
    std::vector<double> anchor;
};

Runs measure(int count) {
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
    Runs runs;
    for (int run = 0; run < count; ++run) {
        std::optional<parlow::Capture> capture;
        std::this_thread::sleep_for(kSettle);
        runs.ours.push_back(ms([&] { capture = *ours_once(); }));
        parlow::finish_capture(std::move(*capture));
        std::this_thread::sleep_for(kSettle);
        runs.anchor.push_back(ms([&] { bare.record_once(); }));
    }
    return runs;
}

// Runs `measure` in a child, which hands its times back through a pipe and
// leaves without tearing down what the parent owns.
Runs measure_in_child(int count) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        Runs runs = measure(count);
        for (const auto* times : {&runs.ours, &runs.anchor}) {
            const auto bytes = times->size() * sizeof(double);
            if (write(pipe_ends[1], times->data(), bytes) != static_cast<ssize_t>(bytes)) {
                _exit(1);
            }
        }
        _exit(0);
    }
    close(pipe_ends[1]);
    Runs runs{std::vector<double>(count), std::vector<double>(count)};
    for (auto* times : {&runs.ours, &runs.anchor}) {
        auto* at = reinterpret_cast<char*>(times->data());
        size_t left = times->size() * sizeof(double);
        while (left > 0) {
            ssize_t got = read(pipe_ends[0], at, left);
            if (got <= 0) {
                std::fprintf(stderr, "bench_capture_start: a measuring process failed\n");
                std::exit(1);
            }
            at += got;
            left -= static_cast<size_t>(got);
        }
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return runs;
}

}  // namespace

int main() {
    constexpr int kProcesses = 9;
    constexpr int kRuns = 41;
    parlow::test::PulseServer server;
    for (const auto& [name, value] : server.client_env()) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    std::vector<double> ours, anchor, ratio, per_process;
    for (int process = 0; process < kProcesses; ++process) {
        Runs runs = measure_in_child(kRuns);
        std::vector<double> own;
        for (int run = 0; run < kRuns; ++run) {
            ours.push_back(runs.ours[run]);
            anchor.push_back(runs.anchor[run]);
            ratio.push_back(runs.ours[run] / runs.anchor[run]);
            own.push_back(ratio.back());
        }
        per_process.push_back(median(own));
    }
    auto [low, high] = std::minmax_element(per_process.begin(), per_process.end());
    std::printf(
        "toggle to recording, default input: ours %.3f ms, bare libpulse client %.3f ms, ratio "
        "%.2fx (%.2f-%.2f over %d processes)\n",
        median(ours), median(anchor), median(ratio), *low, *high, kProcesses);
    return 0;
}
