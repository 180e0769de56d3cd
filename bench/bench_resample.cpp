// 60 s to 16 kHz mono from each rate a microphone or a file brings, mono and
// stereo: our converter and libsoxr at its high-quality setting, interleaved
// in one run, each on one thread. Stereo is mixed to mono on the way, a piece
// at a time, as each converter reads its input. At 16 kHz ours only copies
// (mono) or mixes (stereo), and soxr is asked to do the same. The allocator
// keeps freed memory, so that after a first untimed run neither pays page
// faults for its buffers: those would cost as much as the conversion at the
// low rates, and fall on either side by chance. Printed per rate and layout:
// ours, soxr, their ratio (median and spread over the runs).
#include <malloc.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <vector>

#include "audio/audio.hpp"
#include "median_timing.hpp"

namespace {

using parlow::bench::median;
using parlow::bench::ms;

constexpr double kSeconds = 60.0;

// Noise under two tones, so neither converter sees a trivial signal; the
// second channel has its own noise.
std::vector<float> clip(uint32_t rate, unsigned channels) {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    const auto frames = static_cast<size_t>(kSeconds * rate);
    std::vector<float> out(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        auto tones = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t) +
                                        0.1 * std::sin(2 * M_PI * 3100 * t));
        for (unsigned c = 0; c < channels; ++c) {
            out[i * channels + c] = tones + noise(random);
        }
    }
    return out;
}

void mix(std::span<const float> stereo, std::span<float> mono) {
    for (size_t f = 0; f < mono.size(); ++f) {
        mono[f] = (stereo[2 * f] + stereo[2 * f + 1]) / 2.0f;
    }
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench_resample: %s\n", what);
        std::exit(1);
    }
}

std::vector<float> run_ours(const std::vector<float>& in, uint32_t rate, unsigned channels) {
    if (channels == 1) {
        auto out = parlow::resample_to_16k(in, rate);
        check(out.has_value(), "ours failed");
        return std::move(*out);
    }
    std::span<const float> rest(in);
    auto out = parlow::resample_to_16k(in.size() / 2, rate, [&rest](std::span<float> piece) {
        mix(rest.first(2 * piece.size()), piece);
        rest = rest.subspan(2 * piece.size());
    });
    check(out.has_value(), "ours failed");
    return std::move(*out);
}

std::vector<float> run_soxr(const std::vector<float>& in, uint32_t rate, unsigned channels) {
    static const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    static const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    static const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    std::vector<float> out(static_cast<size_t>(kSeconds * 16000) + 4096);
    size_t done = 0;
    if (channels == 1) {
        soxr_error_t error = soxr_oneshot(rate, 16000, 1, in.data(), in.size(), nullptr, out.data(),
                                          out.size(), &done, &io, &quality, &runtime);
        check(error == nullptr, "soxr failed");
        out.resize(done);
        return out;
    }
    // Stereo through a stream resampler, each piece mixed into a small buffer
    // just before it goes in.
    soxr_error_t error = nullptr;
    soxr_t resampler = soxr_create(rate, 16000, 1, &error, &io, &quality, &runtime);
    check(error == nullptr, "soxr failed");
    std::vector<float> piece(4096);
    for (size_t at = 0, frames = in.size() / 2; at < frames;) {
        size_t take = std::min(piece.size(), frames - at);
        mix(std::span(in).subspan(2 * at, 2 * take), std::span(piece).first(take));
        for (size_t used = 0; used < take;) {
            size_t idone = 0, odone = 0;
            error = soxr_process(resampler, piece.data() + used, take - used, &idone,
                                 out.data() + done, out.size() - done, &odone);
            check(error == nullptr, "soxr failed");
            used += idone;
            done += odone;
        }
        at += take;
    }
    for (size_t odone = 1; odone > 0;) {
        error = soxr_process(resampler, nullptr, 0, nullptr, out.data() + done, out.size() - done,
                             &odone);
        check(error == nullptr, "soxr failed");
        done += odone;
    }
    soxr_delete(resampler);
    out.resize(done);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Runs per rate and layout; more on a busy machine.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    for (uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 96000u}) {
        for (unsigned channels : {1u, 2u}) {
            const std::vector<float> in = clip(rate, channels);
            // Once each untimed, so that neither pays for the first touch of memory.
            run_ours(in, rate, channels);
            run_soxr(in, rate, channels);
            std::vector<double> a, b, ratio;
            for (int run = 0; run < runs; ++run) {
                a.push_back(ms([&] { run_ours(in, rate, channels); }));
                b.push_back(ms([&] { run_soxr(in, rate, channels); }));
                ratio.push_back(a.back() / b.back());
            }
            auto [low, high] = std::minmax_element(ratio.begin(), ratio.end());
            std::printf(
                "%6u Hz %-6s 60 s: ours %7.2f ms, soxr HQ %7.2f ms, ratio %.2fx (%.2f-%.2f)\n",
                rate, channels == 1 ? "mono," : "stereo,", median(a), median(b), median(ratio),
                *low, *high);
        }
    }
    return 0;
}
