// The end of a batch dictation beyond the decode, as the daemon does it: the
// captured blocks mixed to mono, converted to 16 kHz, levelled, and their
// level taken for the log line, from 37.5 s to 600 s of 48 kHz stereo and of
// 16 kHz mono. The anchor in the same run: libsoxr at high quality
// resampling the same clip already mixed to mono (48 kHz), or one copy of the
// samples into one piece (16 kHz, where nothing is to convert). Printed per
// length: ours, the anchor, their ratio (median and spread over interleaved
// runs), ours per minute of audio (flat when the cost is linear) and the
// page faults of one run of ours.

#include <soxr.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "audio/audio.hpp"
#include "daemon/clip.hpp"
#include "median_timing.hpp"

namespace {

using parlow::bench::median;
using parlow::bench::ms;

using Clock = std::chrono::steady_clock;

// As the sound server hands it over: 100 ms pieces.
parlow::EndedBatch captured(uint32_t rate, unsigned channels, double seconds) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    parlow::EndedBatch ended;
    ended.audio.sample_rate = rate;
    ended.audio.channels = channels;
    std::vector<float> piece(rate / 10 * channels);
    auto total = static_cast<size_t>(seconds * rate) * channels;
    while (ended.audio.samples.size() < total) {
        for (float& x : piece) {
            x = noise(random);
        }
        ended.audio.samples.append(
            std::span(piece).first(std::min(piece.size(), total - ended.audio.samples.size())));
    }
    return ended;
}

long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

}  // namespace

int main() {
    constexpr int kRuns = 7;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    struct Format {
        const char* name;
        uint32_t rate;
        unsigned channels;
    };
    for (Format format : {Format{"48 kHz stereo", 48000, 2}, Format{"16 kHz mono", 16000, 1}}) {
        for (double seconds : {37.5, 75.0, 150.0, 300.0, 600.0}) {
            parlow::EndedBatch ended = captured(format.rate, format.channels, seconds);
            std::vector<float> mono = parlow::downmix_to_mono(ended.audio.samples, format.channels);
            std::vector<double> ours, anchor, ratio;
            long faults = 0;
            for (int run = 0; run < kRuns; ++run) {
                long before = minor_faults();
                ours.push_back(ms([&] {
                    auto batch = parlow::prepare_batch_clip(ended, ended.frames());
                    if (!batch.clip) {
                        std::fprintf(stderr, "bench_batch_clip: %s\n",
                                     batch.clip.error().format_line().c_str());
                        std::exit(1);
                    }
                }));
                faults = minor_faults() - before;
                anchor.push_back(ms([&] {
                    if (format.rate == parlow::kRecogniserRate) {
                        std::vector<float> copy(mono.begin(), mono.end());
                        asm volatile("" : : "r"(copy.data()) : "memory");
                        return;
                    }
                    std::vector<float> out(mono.size() / 3 + 4096);
                    size_t done = 0;
                    soxr_error_t error =
                        soxr_oneshot(format.rate, 16000, 1, mono.data(), mono.size(), nullptr,
                                     out.data(), out.size(), &done, &io, &quality, &runtime);
                    if (error != nullptr) {
                        std::fprintf(stderr, "bench_batch_clip: soxr: %s\n", error);
                        std::exit(1);
                    }
                }));
                ratio.push_back(ours.back() / anchor.back());
            }
            auto [low, high] = std::minmax_element(ratio.begin(), ratio.end());
            std::printf(
                "%s, %5.1f s: ours %7.2f ms, %s %7.2f ms, ratio %.2fx (%.2f-%.2f); ours %.2f ms "
                "per minute, %ld page faults\n",
                format.name, seconds, median(ours),
                format.rate == parlow::kRecogniserRate ? "one copy" : "soxr HQ", median(anchor),
                median(ratio), *low, *high, median(ours) / (seconds / 60), faults);
        }
    }
    return 0;
}
