// 60 s of mono to 16 kHz from each rate a microphone or a file brings: our
// converter and libsoxr at its high-quality setting, interleaved in one run,
// each on one thread. At 16 kHz ours must only hand the clip over and soxr
// is asked to copy it. Printed per rate: ours, soxr, their ratio (median and
// spread over the runs).
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "audio/audio.hpp"
#include "median_timing.hpp"

namespace {

using parlow::bench::median;
using parlow::bench::ms;

using Clock = std::chrono::steady_clock;
constexpr double kSeconds = 60.0;

// Noise under two tones, so neither converter sees a trivial signal.
std::vector<float> clip(uint32_t rate) {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    std::vector<float> out(static_cast<size_t>(kSeconds * rate));
    for (size_t i = 0; i < out.size(); ++i) {
        double t = static_cast<double>(i) / rate;
        out[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t) +
                                    0.1 * std::sin(2 * M_PI * 3100 * t)) +
                 noise(random);
    }
    return out;
}

}  // namespace

int main() {
    constexpr int kRuns = 9;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    for (uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 96000u}) {
        const std::vector<float> in = clip(rate);
        std::vector<double> ours, soxr, ratio;
        for (int run = 0; run < kRuns; ++run) {
            ours.push_back(ms([&] {
                auto out = parlow::resample_to_16k(in, rate);
                if (!out) {
                    std::fprintf(stderr, "bench_resample: %s\n", out.error().format_line().c_str());
                    std::exit(1);
                }
            }));
            soxr.push_back(ms([&] {
                std::vector<float> out(static_cast<size_t>(kSeconds * 16000) + 4096);
                size_t done = 0;
                soxr_error_t error =
                    soxr_oneshot(rate, 16000, 1, in.data(), in.size(), nullptr, out.data(),
                                 out.size(), &done, &io, &quality, &runtime);
                if (error != nullptr) {
                    std::fprintf(stderr, "bench_resample: soxr: %s\n", error);
                    std::exit(1);
                }
            }));
            ratio.push_back(ours.back() / soxr.back());
        }
        auto [low, high] = std::minmax_element(ratio.begin(), ratio.end());
        std::printf("%6u Hz mono, 60 s: ours %7.2f ms, soxr HQ %7.2f ms, ratio %.2fx (%.2f-%.2f)\n",
                    rate, median(ours), median(soxr), median(ratio), *low, *high);
    }
    return 0;
}
