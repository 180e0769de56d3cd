#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <random>

#include "audio/audio.hpp"
#include "audio/fft.hpp"

namespace parlow {
namespace {

std::vector<float> resample(const std::vector<float>& in, uint32_t rate) {
    auto out = resample_to_16k(in, rate);
    EXPECT_TRUE(out) << out.error().format_line();
    return out ? *out : std::vector<float>{};
}

std::vector<float> tone(uint32_t rate, double hz, size_t n, float amplitude) {
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate));
    }
    return out;
}

std::vector<float> noise(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> out(n);
    for (float& x : out) {
        x = value(random);
    }
    return out;
}

struct RateCase {
    uint32_t rate;
    size_t chunk_in;
    size_t chunk_out;
    double delay;  // output samples from an input sample to the filter's peak
    double shift;  // where input sample 0 lands in the output: the delay less what comes off
};

const RateCase kRates[] = {
    {8000, 4096, 8192, 4096.0, 0.0},
    {44100, 4410, 1600, 800.0, 0.0},
    {48000, 4098, 1366, 683.0, 0.0},
    {96000, 4098, 683, 341.5, -0.5},
};

TEST(ResampleTo16k, OutputIsWholeChunks) {
    for (const auto& c : kRates) {
        for (size_t n : {size_t{1}, c.chunk_in - 1, c.chunk_in, c.chunk_in + 1, size_t{10000}}) {
            size_t chunks = (n + c.chunk_in - 1) / c.chunk_in;
            EXPECT_EQ(resample(noise(n, 1), c.rate).size(), chunks * c.chunk_out)
                << c.rate << " Hz, " << n << " frames";
        }
    }
    EXPECT_EQ(resample(std::vector<float>(10000, 0.1f), 48000).size(), 3u * 1366);
    EXPECT_EQ(resample(std::vector<float>(4096, 0.1f), 8000).size(), 8192u);
    EXPECT_EQ(resample(std::vector<float>(4097, 0.1f), 8000).size(), 16384u);
}

size_t loudest(const std::vector<float>& x) {
    auto peak = std::max_element(x.begin(), x.end(),
                                 [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    return static_cast<size_t>(peak - x.begin());
}

TEST(ResampleTo16k, OutputIsAlignedWithTheInputToTheLastSample) {
    for (const auto& c : kRates) {
        const double ratio = 16000.0 / c.rate;
        // At the start, in the middle, and in the last input chunk, 5 frames from the end.
        for (size_t at : {size_t{0}, size_t{5000}, size_t{9995}}) {
            std::vector<float> impulse(10000, 0.0f);
            impulse[at] = 1.0f;
            std::vector<float> out = resample(impulse, c.rate);
            double expected = static_cast<double>(at) * ratio + c.shift;
            EXPECT_LE(std::fabs(static_cast<double>(loudest(out)) - expected), 1.0)
                << c.rate << " Hz, impulse at " << at;
            if (at > 0) {
                // Unity gain, the tail included: the impulse's energy sums to the rate ratio.
                double sum = std::accumulate(out.begin(), out.end(), 0.0);
                EXPECT_NEAR(sum, ratio, 1e-4) << c.rate << " Hz, impulse at " << at;
            }
        }
    }
}

TEST(ResampleTo16k, KeepsTheLastWordOfARecording) {
    // 1.5 s at 48 kHz whose last 60 ms are a tone: all of it reaches the output.
    const uint32_t rate = 48000;
    std::vector<float> clip(72000, 0.0f);
    std::vector<float> word = tone(rate, 440.0, 2880, 0.5f);
    std::copy(word.begin(), word.end(), clip.end() - static_cast<std::ptrdiff_t>(word.size()));
    std::vector<float> out = resample(clip, rate);
    ASSERT_EQ(out.size(), 18u * 1366);
    const size_t end = 72000 / 3;  // where the input ends at 16 kHz
    double tone_energy = 0.0, after = 0.0, before = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        double e = static_cast<double>(out[i]) * out[i];
        if (i < end - 960 - 10) {
            before += e;
        } else if (i < end + 10) {
            tone_energy += e;
        } else {
            after += e;
        }
    }
    // 960 samples of a sine of amplitude 0.5 hold 960 * 0.125 of energy.
    EXPECT_NEAR(tone_energy, 960 * 0.125, 960 * 0.125 * 0.02);
    EXPECT_LT(before + after, 960 * 0.125 * 0.01);
}

// Where every output sample has the whole filter over input: past the delay
// at the start, and before the delay from the input's end.
struct Steady {
    size_t from;
    size_t to;
};

Steady steady(size_t input_frames, uint32_t rate, double delay) {
    size_t from = static_cast<size_t>(delay) + 1;
    size_t to = static_cast<size_t>(static_cast<double>(input_frames) * 16000.0 / rate - delay);
    return {from, to};
}

// Error of `out` against a sine of `hz` shifted by `shift` output samples.
double tone_error(const std::vector<float>& out, Steady range, double hz, double shift,
                  float amplitude) {
    double worst = 0.0;
    for (size_t m = range.from; m < range.to; ++m) {
        double expected = amplitude * std::sin(2.0 * std::numbers::pi * hz * (m - shift) / 16000.0);
        worst = std::max(worst, std::fabs(out[m] - expected));
    }
    return worst;
}

double rms(const std::vector<float>& x, Steady range) {
    double sum = 0.0;
    for (size_t i = range.from; i < range.to; ++i) {
        sum += static_cast<double>(x[i]) * x[i];
    }
    return std::sqrt(sum / static_cast<double>(range.to - range.from));
}

TEST(ResampleTo16k, KeepsSpeechBandAndRemovesWhatCannotBeHeld) {
    for (const auto& c : kRates) {
        size_t frames = c.rate * 2;
        std::vector<float> out = resample(tone(c.rate, 1000.0, frames, 0.5f), c.rate);
        Steady range = steady(frames, c.rate, c.delay);
        ASSERT_GT(range.to, range.from + 8000) << c.rate;
        // Within 1 % of the amplitude, at the right place.
        EXPECT_LT(tone_error(out, range, 1000.0, c.shift, 0.5f), 0.005) << c.rate << " Hz";
    }
    // Above the new Nyquist frequency: gone, not folded back into the speech band.
    const RateCase* by_rate[] = {&kRates[2], &kRates[1], &kRates[3]};
    const double above[] = {12000.0, 9000.0, 20000.0};
    for (size_t i = 0; i < 3; ++i) {
        const RateCase& c = *by_rate[i];
        size_t frames = c.rate * 2;
        std::vector<float> out = resample(tone(c.rate, above[i], frames, 0.5f), c.rate);
        EXPECT_LT(rms(out, steady(frames, c.rate, c.delay)), 0.01 * 0.5 / std::sqrt(2.0))
            << above[i] << " Hz at " << c.rate << " Hz";
    }
}

TEST(ResampleTo16k, SixteenKilohertzAndEmptyClipsAreCopies) {
    std::vector<float> clip = noise(1001, 3);
    EXPECT_EQ(resample(clip, 16000), clip);
    for (uint32_t rate : {0u, 8000u, 48000u, 4294967295u}) {
        EXPECT_TRUE(resample(std::vector<float>{}, rate).empty()) << rate;
    }
}

TEST(ResampleTo16k, RefusesRatesItCannotBuildFor) {
    for (uint32_t rate : {0u, 384001u, 4294967295u}) {
        auto out = resample_to_16k(std::vector<float>(100, 0.1f), rate);
        ASSERT_FALSE(out) << rate;
        EXPECT_EQ(out.error().format_line(), "build resampler: sample rate " +
                                                 std::to_string(rate) +
                                                 " Hz is outside 1 to 384000 Hz");
    }
    EXPECT_EQ(resample(std::vector<float>(100, 0.1f), 384000).size(), 171u);
}

// The converter as first described: one chunk at a time, each transformed at
// twice its length, filtered, cut to the output's bins and added to the tail
// of the chunk before; one more chunk of silence flushes the filter, and its
// delay (half an input chunk, rounded to an output sample) comes off the
// front. The converter under test uses other block lengths and must give the
// same signal.
std::vector<float> chunked_reference(const std::vector<float>& input, uint32_t rate) {
    const uint32_t g = std::gcd(rate, 16000u);
    const size_t unit_in = rate / g, unit_out = 16000 / g;
    const size_t n = static_cast<size_t>(std::ceil(4096.0f / static_cast<float>(unit_in)));
    const size_t in = n * unit_in, out = n * unit_out;

    const double m = static_cast<double>(std::min(in, out));
    double fc = 1.0 / (13.745203 / m + 121.73533 / (m * m) + 5964.163 / (m * m * m) + 1.0);
    if (out < in) {
        fc *= static_cast<double>(out) / in;
    }
    std::vector<double> taps(in);
    for (size_t i = 0; i < in; ++i) {
        double w = 0.35875 - 0.48829 * std::cos(2 * std::numbers::pi * i / in) +
                   0.14128 * std::cos(4 * std::numbers::pi * i / in) -
                   0.01168 * std::cos(6 * std::numbers::pi * i / in);
        double x = (static_cast<double>(i) - static_cast<double>(in / 2)) * fc;
        taps[i] = w * w * (x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x));
    }
    double sum = std::accumulate(taps.begin(), taps.end(), 0.0);

    RealFft forward(2 * in, FftDirection::Forward);
    RealFft inverse(2 * out, FftDirection::Inverse);
    const size_t bins = out < in ? out : in + 1;
    std::vector<float> buffer(2 * in, 0.0f), hr(bins), hi(bins), xr(bins), xi(bins);
    for (size_t i = 0; i < in; ++i) {
        buffer[i] = static_cast<float>(taps[i] / sum / (2.0 * in));
    }
    forward.forward(buffer.data(), hr.data(), hi.data(), bins);

    std::vector<float> result, saved(out, 0.0f), step(2 * out);
    const size_t chunks = (input.size() + in - 1) / in;
    for (size_t at = 0; at < (chunks + 1) * in; at += in) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        if (at < input.size()) {
            std::copy_n(input.begin() + at, std::min(in, input.size() - at), buffer.begin());
        }
        forward.forward(buffer.data(), xr.data(), xi.data(), bins);
        for (size_t k = 0; k < bins; ++k) {
            float r = xr[k] * hr[k] - xi[k] * hi[k];
            xi[k] = xr[k] * hi[k] + xi[k] * hr[k];
            xr[k] = r;
        }
        inverse.inverse(xr.data(), xi.data(), bins, step.data());
        for (size_t i = 0; i < out; ++i) {
            result.push_back(step[i] + saved[i]);
            saved[i] = step[out + i];
        }
    }
    const size_t delay = static_cast<size_t>(std::lround((in / 2) * static_cast<double>(out) / in));
    return {result.begin() + static_cast<std::ptrdiff_t>(delay),
            result.begin() + static_cast<std::ptrdiff_t>(delay + chunks * out)};
}

TEST(ResampleTo16k, MatchesTheChunkByChunkConverter) {
    for (uint32_t rate : {8000u, 11025u, 22050u, 32000u, 44100u, 48000u, 96000u, 44099u}) {
        for (size_t seconds_x10 : {1, 35}) {
            std::vector<float> input = noise(rate * seconds_x10 / 10, rate);
            std::vector<float> expected = chunked_reference(input, rate);
            std::vector<float> got = resample(input, rate);
            ASSERT_EQ(got.size(), expected.size()) << rate;
            double worst = 0.0;
            for (size_t i = 0; i < got.size(); ++i) {
                worst = std::max(worst, static_cast<double>(std::fabs(got[i] - expected[i])));
            }
            EXPECT_LT(worst, 1e-5) << rate << " Hz, " << input.size() << " frames";
        }
    }
}

}  // namespace
}  // namespace parlow
