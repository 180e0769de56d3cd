#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <utility>

// Measures of recorded test signals.
namespace parlow::test {

inline double rms(std::span<const float> samples) {
    double sum = 0.0;
    for (float x : samples) {
        sum += static_cast<double>(x) * x;
    }
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Sign changes per second, halved: the frequency of a clean tone.
inline double tone_frequency(std::span<const float> samples, double rate) {
    size_t changes = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        changes += (samples[i - 1] < 0.0f) != (samples[i] < 0.0f);
    }
    return samples.empty() ? 0.0 : changes / 2.0 * rate / static_cast<double>(samples.size());
}

// The first and one past the last index whose magnitude exceeds `level`.
inline std::pair<size_t, size_t> loud_span(std::span<const float> samples, float level) {
    size_t first = samples.size();
    size_t last = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > level) {
            first = std::min(first, i);
            last = i + 1;
        }
    }
    return {first, last};
}

}  // namespace parlow::test
