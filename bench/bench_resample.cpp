// 60 s of 48 kHz mono to 16 kHz: our converter and libsoxr at its high-quality
// setting, side by side, each on one thread. x_realtime is audio seconds per
// second of work.
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio/audio.hpp"

namespace {

constexpr double kSeconds = 60.0;
constexpr uint32_t kRate = 48000;

// Noise under two tones, so neither converter sees a trivial signal.
const std::vector<float>& clip() {
    static const std::vector<float> samples = [] {
        std::mt19937 random(1);
        std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
        std::vector<float> out(static_cast<size_t>(kSeconds * kRate));
        for (size_t i = 0; i < out.size(); ++i) {
            double t = static_cast<double>(i) / kRate;
            out[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t) +
                                        0.1 * std::sin(2 * M_PI * 3100 * t)) +
                     noise(random);
        }
        return out;
    }();
    return samples;
}

void report(benchmark::State& state) {
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ResampleTo16k(benchmark::State& state) {
    const auto& in = clip();
    for (auto _ : state) {
        auto out = parlow::resample_to_16k(in, kRate);
        if (!out) {
            state.SkipWithError(out.error().format_line().c_str());
            return;
        }
        benchmark::DoNotOptimize(out->data());
    }
    report(state);
}

void BM_Soxr(benchmark::State& state) {
    const auto& in = clip();
    std::vector<float> out(in.size() / 3 + 4096);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    for (auto _ : state) {
        size_t done = 0;
        soxr_error_t error = soxr_oneshot(kRate, 16000, 1, in.data(), in.size(), nullptr,
                                          out.data(), out.size(), &done, &io, &quality, &runtime);
        if (error != nullptr) {
            state.SkipWithError(error);
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    report(state);
}

}  // namespace

BENCHMARK(BM_ResampleTo16k)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Soxr)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
