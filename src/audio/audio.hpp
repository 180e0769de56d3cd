#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace parlow {

// The rate every recogniser takes.
inline constexpr uint32_t kRecogniserRate = 16000;

// Input rates above this are refused: their converter would be unreasonably large.
inline constexpr uint32_t kMaxResampleRate = 384000;

// Clip splitting: cuts fall in the middle of the quietest 20 ms frame.
inline constexpr size_t kSplitFrame = 320;
inline constexpr float kSplitMaxChunks = 1.2f;

// Averages each frame of interleaved samples; one channel (or 0) is a copy.
// A trailing partial frame is dropped.
std::vector<float> downmix_to_mono(std::span<const float> samples, unsigned channels);

// Converts a mono clip to 16 kHz. The result is aligned with the input (the
// filter's delay taken off, its tail kept, so the end of the last word stays)
// and is a whole number of output chunks long.
Result<std::vector<float>> resample_to_16k(std::span<const float> samples, uint32_t rate);

// Fills `out` with the next samples of a mono clip read in order.
using MonoReader = std::function<void(std::span<float> out)>;

// The same for a clip of `length` samples that `read` gives a piece at a
// time, so that it need not be in one piece; at 16 kHz it is read once into
// the result.
Result<std::vector<float>> resample_to_16k(size_t length, uint32_t rate, const MonoReader& read);

// Brings the voiced level of a 16 kHz clip towards a common target, in place.
// Returns the gain applied, exactly 1.0 when the clip was left unchanged.
float auto_gain(std::span<float> samples);

// Sample indexes [start, end) into a clip.
struct Segment {
    size_t start = 0;
    size_t end = 0;
    bool operator==(const Segment&) const = default;
};

// Cuts a 16 kHz clip at quiet points into pieces of at most 1.2 chunks.
// The segments cover the clip in order; an empty clip gives one (0, 0).
std::vector<Segment> split_clip(std::span<const float> samples, float chunk_seconds);

// The root mean square of a clip; an empty one counts as one sample.
double root_mean_square(std::span<const float> samples);

inline constexpr float kPauseWindowSeconds = 0.25f;
inline constexpr double kPauseRms = 0.008;

// Pause test over the last 250 ms: true when their RMS is below 0.008.
bool ends_in_pause(std::span<const float> samples, uint32_t rate);

}  // namespace parlow
