/*
 * Prepares recorded samples for the recogniser: mixes channels to mono, evens out the loudness in
 * place, and cuts long clips at quiet spots. The functions share no state. Levelling and splitting
 * both count in samples at the recogniser's rate, so they expect mono audio already at that rate.
 */
#include "audio.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace parlow {
namespace {

// Float to index as a saturating cast: negative or NaN gives 0, too large the maximum.
size_t saturating_index(float value) {
    if (!(value > 0.0f)) {
        return 0;
    }
    // The maximum rounds up to a power of two as a float, so equality is already out of range, and
    // casting such a value would be undefined.
    if (value >= static_cast<float>(std::numeric_limits<size_t>::max())) {
        return std::numeric_limits<size_t>::max();
    }
    return static_cast<size_t>(value);
}

size_t saturating_add(size_t a, size_t b) {
    // Compares against the room left above a, because a + b itself could wrap around.
    return b > std::numeric_limits<size_t>::max() - a ? std::numeric_limits<size_t>::max() : a + b;
}

}  // namespace

// Samples short of a whole frame at the end are dropped: 7 samples in 2 channels give 3 frames.
// Zero channels are treated as mono.
std::vector<float> downmix_to_mono(std::span<const float> samples, unsigned channels) {
    if (channels <= 1) {
        return {samples.begin(), samples.end()};
    }
    size_t frames = samples.size() / channels;
    std::vector<float> mono(frames);
    const float count = static_cast<float>(channels);
    for (size_t f = 0; f < frames; ++f) {
        const float* frame = samples.data() + f * channels;
        float sum = 0.0f;
        for (unsigned c = 0; c < channels; ++c) {
            sum += frame[c];
        }
        mono[f] = sum / count;
    }
    return mono;
}

// Returns the gain applied, or 1 when the samples were left untouched. A voiced level of 0.02 asks
// for 0.1 / 0.02 = 5; with a peak of 0.3 that would reach 1.5, so the gain drops to 0.891 / 0.3 =
// 2.97.
float auto_gain(std::span<float> samples) {
    constexpr size_t kFrame = 320;  // 20 ms at 16 kHz
    constexpr double kVoiced = static_cast<double>(0.001f);
    constexpr float kTarget = 0.1f;
    constexpr float kMinGain = 0.5f;
    constexpr float kMaxGain = 8.0f;
    constexpr float kPeakLimit = 0.891f;
    constexpr float kUnityBand = 0.01f;

    size_t voiced = 0;
    double energy = 0.0;
    float peak = 0.0f;
    for (size_t start = 0; start < samples.size(); start += kFrame) {
        size_t end = std::min(samples.size(), start + kFrame);
        double sum = 0.0;
        for (size_t i = start; i < end; ++i) {
            double x = samples[i];
            sum += x * x;
            float magnitude = std::fabs(samples[i]);
            if (magnitude > peak) {  // false for NaN, so NaN never becomes the peak
                peak = magnitude;
            }
        }
        double rms = std::sqrt(sum / static_cast<double>(end - start));
        // Quiet frames are left out so that pauses do not pull the level down and inflate the
        // gain. A frame containing NaN fails this test too.
        if (rms > kVoiced) {
            ++voiced;
            double narrowed = static_cast<float>(rms);
            energy += narrowed * narrowed;
        }
    }
    if (voiced == 0 || peak <= std::numeric_limits<float>::epsilon()) {
        return 1.0f;
    }
    double level = std::sqrt(energy / static_cast<double>(voiced));
    if (level <= kVoiced) {
        return 1.0f;
    }
    float gain = kTarget / static_cast<float>(level);
    gain = std::min(kMaxGain, std::max(kMinGain, gain));
    // The peak limit comes after the clamp and may go below kMinGain: a peak of 2 allows only
    // about 0.45.
    if (peak * gain > kPeakLimit) {
        gain = kPeakLimit / peak;
    }
    if (std::fabs(gain - 1.0f) < kUnityBand) {
        return 1.0f;
    }
    for (float& x : samples) {
        // fmax/fmin take the number over NaN, as the clamp is meant to.
        x = std::fmin(1.0f, std::fmax(-1.0f, x * gain));
    }
    return gain;
}

// The segments are contiguous and together cover the clip, each starting where the previous one
// ended.
std::vector<Segment> split_clip(std::span<const float> samples, float chunk_seconds) {
    const size_t n = samples.size();
    const float rate = static_cast<float>(kRecogniserRate);
    const size_t min_len = saturating_index(std::fmax(chunk_seconds * rate, 1.0f)) / 2;
    const size_t max_len = saturating_index(chunk_seconds * kSplitMaxChunks * rate);
    const size_t half_frame = kSplitFrame / 2;

    std::vector<Segment> segments;
    size_t start = 0;
    while (start < n) {
        if (n - start <= max_len) {
            segments.push_back({start, n});
            break;
        }
        // A cut is sought from half a chunk after the start up to the longest allowed length,
        // keeping clear of the clip's last frame.
        size_t w0 = saturating_add(start, min_len);
        size_t w1 =
            std::min(saturating_add(start, max_len), n >= kSplitFrame ? n - kSplitFrame : 0);
        if (w0 >= w1) {
            segments.push_back({start, n});
            break;
        }
        size_t chosen = w0;
        float quietest = std::numeric_limits<float>::infinity();
        for (size_t f = w0; f + kSplitFrame <= w1; f += kSplitFrame) {
            float sum = 0.0f;
            for (size_t i = f; i < f + kSplitFrame; ++i) {
                sum += samples[i] * samples[i];
            }
            float energy = sum / static_cast<float>(kSplitFrame);
            // The first frame is taken whatever its energy, and the strict comparison keeps the
            // earliest of equally quiet ones.
            if (f == w0 || energy < quietest) {
                chosen = f;
                quietest = energy;
            }
        }
        // Cutting in the middle of the quietest frame leaves some of the quiet on both sides.
        size_t cut = chosen + half_frame;
        if (cut >= n) {
            segments.push_back({start, n});
            break;
        }
        segments.push_back({start, cut});
        start = cut;
    }
    if (segments.empty()) {
        // An empty clip still yields one segment, so the result is never empty.
        segments.push_back({0, 0});
    }
    return segments;
}

}  // namespace parlow
