#include "audio/audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <numeric>
#include <optional>
#include <string>

#include "audio/fft.hpp"

namespace parlow {
namespace {

// Four samples as one value, in the vectors every x86-64 or ARM64 machine
// has.
using Lanes = float __attribute__((vector_size(16)));
constexpr size_t kLanes = 4;

Lanes load(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store(float* p, Lanes v) {
    std::memcpy(p, &v, sizeof v);
}

// to += from.
void accumulate(float* to, const float* from, size_t n) {
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        store(to + i, load(to + i) + load(from + i));
    }
    for (; i < n; ++i) {
        to[i] += from[i];
    }
}

// Float to index as a saturating cast: negative or NaN gives 0, too large the maximum.
size_t saturating_index(float value) {
    if (!(value > 0.0f)) {
        return 0;
    }
    if (value >= static_cast<float>(std::numeric_limits<size_t>::max())) {
        return std::numeric_limits<size_t>::max();
    }
    return static_cast<size_t>(value);
}

size_t saturating_add(size_t a, size_t b) {
    return b > std::numeric_limits<size_t>::max() - a ? std::numeric_limits<size_t>::max() : a + b;
}

// The converter's fixed chunks: the smallest whole multiple of the rate ratio's
// input unit that is at least 4096 frames, and the output it stands for.
struct Chunks {
    size_t unit_in;
    size_t unit_out;
    size_t in;
    size_t out;
    // The filter's delay in output samples: its centre tap, half an input
    // chunk, at the output rate (rounded to the nearest sample).
    size_t delay;
};

Chunks chunks_for(uint32_t rate) {
    const uint32_t g = std::gcd(rate, kRecogniserRate);
    const size_t unit_in = rate / g;
    const size_t unit_out = kRecogniserRate / g;
    const auto n = static_cast<size_t>(std::ceil(4096.0f / static_cast<float>(unit_in)));
    const size_t in = n * unit_in;
    const size_t delay = ((in / 2) * unit_out * 2 + unit_in) / (2 * unit_in);
    return {unit_in, unit_out, in, n * unit_out, delay};
}

// Windowed sinc one input chunk long (squared Blackman-Harris window), with
// its centre at tap L/2: that is the filter's delay. Taps sum to 1.
std::vector<double> low_pass(const Chunks& c, const UnitRoots& shared) {
    const size_t taps = c.in;
    const double m = static_cast<double>(std::min(c.in, c.out));
    double fc = 1.0 / (13.745203 / m + 121.73533 / (m * m) + 5964.163 / (m * m * m) + 1.0);
    if (c.out < c.in) {
        fc *= static_cast<double>(c.out) / static_cast<double>(c.in);
    }
    // The window's cosines from one table of roots (the converter's when it
    // holds them), the sinc (symmetric about the centre) once for each
    // distance from it.
    std::optional<UnitRoots> own;
    if (!shared.holds(taps)) {
        own.emplace(taps);
    }
    const UnitRoots& table = own ? *own : shared;
    const size_t step = table.size() / taps;
    auto cosine = [&](size_t k) {  // k < 3 taps
        k = k >= taps ? k - taps : k;
        k = k >= taps ? k - taps : k;
        return table(k * step).first;
    };
    const size_t centre = taps / 2;
    std::vector<double> sinc(centre + 1);
    // sin(d theta) at distance d from the centre as the sum of a coarse and
    // a fine angle: a few calls to sin and cos rather than one per distance.
    const double theta = std::numbers::pi * fc;
    constexpr size_t kFine = 64;
    double fine_cos[kFine], fine_sin[kFine];
    for (size_t j = 0; j < kFine; ++j) {
        fine_cos[j] = std::cos(static_cast<double>(j) * theta);
        fine_sin[j] = std::sin(static_cast<double>(j) * theta);
    }
    for (size_t d0 = 0; d0 <= centre; d0 += kFine) {
        const double c = std::cos(static_cast<double>(d0) * theta);
        const double s = std::sin(static_cast<double>(d0) * theta);
        for (size_t d = d0, j = 0; d <= centre && j < kFine; ++d, ++j) {
            const double arg = static_cast<double>(d) * theta;
            sinc[centre - d] = d == 0 ? 1.0 : (s * fine_cos[j] + c * fine_sin[j]) / arg;
        }
    }
    // With an even length the window is symmetric about the centre too, so
    // the taps past it mirror those before.
    const size_t computed = taps % 2 == 0 ? centre + 1 : taps;
    std::vector<double> h(taps);
    for (size_t i = 0; i < computed; ++i) {
        const double w =
            0.35875 - 0.48829 * cosine(i) + 0.14128 * cosine(2 * i) - 0.01168 * cosine(3 * i);
        h[i] = w * w * sinc[i <= centre ? i : 2 * centre - i];
    }
    for (size_t i = computed; i < taps; ++i) {
        h[i] = h[taps - i];
    }
    double sum = 0.0;
    for (double tap : h) {
        sum += tap;
    }
    for (double& tap : h) {
        tap /= sum;
    }
    return h;
}

// Filters and changes the rate in the frequency domain, by overlap-add over
// blocks longer than one chunk: the input block is transformed at the input
// rate's length, multiplied by the filter, cut (or padded) to the bins of the
// output rate and transformed back at the output length. The result is the
// input convolved with the low-pass at the new rate; the block length changes
// nothing but speed, so it is picked for fast transform sizes.
class Converter {
  public:
    Converter(const Chunks& chunks, size_t input_length) : chunks_(chunks) {
        const size_t reach = chunks.in - 1;  // a block's output outlasts it by the filter
        const size_t want = std::min(3 * chunks.in, round_up(input_length, chunks.unit_in));
        size_t j = 1;
        while (2 * j * chunks.unit_in < reach + want) {
            j *= 2;
        }
        in_size_ = 2 * j * chunks.unit_in;
        out_size_ = 2 * j * chunks.unit_out;
        block_in_ = (in_size_ - reach) / chunks.unit_in * chunks.unit_in;
        block_out_ = block_in_ / chunks.unit_in * chunks.unit_out;
        // Downsampling keeps the bins below the output's Nyquist bin; upsampling keeps all.
        bins_ = chunks.out < chunks.in ? out_size_ / 2 : in_size_ / 2 + 1;

        // One table of roots for every plan whose order it holds.
        const UnitRoots roots(std::max(in_size_, out_size_));
        auto plan = [&roots](std::optional<RealFft>& fft, size_t size, FftDirection direction) {
            if (roots.holds(size)) {
                fft.emplace(size, direction, FftCode::Widest, roots);
            } else {
                fft.emplace(size, direction);
            }
        };
        plan(forward_, in_size_, FftDirection::Forward);
        plan(inverse_, out_size_, FftDirection::Inverse);
        block_.resize(std::max(block_in_, chunks.in));
        spectrum_re_.resize(bins_);
        spectrum_im_.resize(bins_);
        result_.resize(out_size_);

        std::vector<double> taps = low_pass(chunks, roots);
        for (size_t i = 0; i < taps.size(); ++i) {
            // Both transforms are unscaled; 1 / in_size makes the pair unity gain.
            block_[i] = static_cast<float>(taps[i] / static_cast<double>(in_size_));
        }
        filter_re_.resize(bins_);
        filter_im_.resize(bins_);
        forward_->forward(block_.data(), taps.size(), filter_re_.data(), filter_im_.data(), bins_);
    }

    // Whole output chunks, the last input chunk padded with zeros, aligned
    // with the input: the filter's delay is taken off the front, and what it
    // gives after the last input sample fills the end.
    std::vector<float> run(size_t length, const MonoReader& read) {
        return run(length, [&](size_t, size_t take) {
            read(std::span(block_.data(), take));
            return block_.data();
        });
    }

    // The same for a clip in one piece, read where it lies.
    std::vector<float> run(std::span<const float> samples) {
        return run(samples.size(), [&](size_t at, size_t) { return samples.data() + at; });
    }

  private:
    // `next(at, take)` gives where input samples at .. at + take are.
    template <class Next>
    std::vector<float> run(size_t length, Next next) {
        const size_t chunk_count = (length + chunks_.in - 1) / chunks_.in;
        std::vector<float> output(chunk_count * chunks_.out, 0.0f);
        for (size_t at_in = 0, at_out = 0; at_in < length;
             at_in += block_in_, at_out += block_out_) {
            const size_t take = std::min(block_in_, length - at_in);
            forward_->forward_times(next(at_in, take), take, filter_re_.data(), filter_im_.data(),
                                    spectrum_re_.data(), spectrum_im_.data(), bins_);
            // Filtered sample at_out + i belongs at at_out + i - delay.
            const size_t skip = chunks_.delay > at_out ? chunks_.delay - at_out : 0;
            const size_t to = at_out + skip - chunks_.delay;
            if (skip == 0 && to + out_size_ <= output.size()) {
                // A block wholly inside the output adds to it straight from the transform.
                inverse_->inverse_add(spectrum_re_.data(), spectrum_im_.data(), bins_,
                                      output.data() + to);
                continue;
            }
            inverse_->inverse(spectrum_re_.data(), spectrum_im_.data(), bins_, result_.data());
            accumulate(output.data() + to, result_.data() + skip,
                       std::min(out_size_ - skip, output.size() - to));
        }
        return output;
    }

    static size_t round_up(size_t n, size_t unit) {
        return std::max<size_t>(1, (n + unit - 1) / unit) * unit;
    }

    Chunks chunks_;
    size_t in_size_ = 0;
    size_t out_size_ = 0;
    size_t block_in_ = 0;
    size_t block_out_ = 0;
    size_t bins_ = 0;
    std::optional<RealFft> forward_;
    std::optional<RealFft> inverse_;
    std::vector<float> block_;
    std::vector<float> filter_re_;
    std::vector<float> filter_im_;
    std::vector<float> spectrum_re_;
    std::vector<float> spectrum_im_;
    std::vector<float> result_;
};

}  // namespace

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

namespace {

// Checks the rate, builds the converter for `length` samples and runs it.
template <class Run>
Result<std::vector<float>> convert(size_t length, uint32_t rate, Run run) {
    if (rate == 0 || rate > kMaxResampleRate) {
        return fail(Error("sample rate " + std::to_string(rate) + " Hz is outside 1 to " +
                          std::to_string(kMaxResampleRate) + " Hz")
                        .context("build resampler"));
    }
    std::optional<Converter> converter;
    try {
        converter.emplace(chunks_for(rate), length);
    } catch (const std::bad_alloc&) {
        return fail(Error("not enough memory").context("build resampler"));
    }
    try {
        return run(*converter);
    } catch (const std::bad_alloc&) {
        return fail(Error("not enough memory").context("resample"));
    }
}

}  // namespace

Result<std::vector<float>> resample_to_16k(std::span<const float> samples, uint32_t rate) {
    if (samples.empty() || rate == kRecogniserRate) {
        return std::vector<float>(samples.begin(), samples.end());
    }
    return convert(samples.size(), rate, [&](Converter& c) { return c.run(samples); });
}

Result<std::vector<float>> resample_to_16k(size_t length, uint32_t rate, const MonoReader& read) {
    if (length == 0 || rate == kRecogniserRate) {
        try {
            std::vector<float> clip(length);
            read(clip);
            return clip;
        } catch (const std::bad_alloc&) {
            return fail(Error("not enough memory").context("resample"));
        }
    }
    return convert(length, rate, [&](Converter& c) { return c.run(length, read); });
}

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
    if (peak * gain > kPeakLimit) {
        gain = kPeakLimit / peak;
    }
    if (std::fabs(gain - 1.0f) < kUnityBand) {
        return 1.0f;
    }
    for (float& x : samples) {
        // As fmin(1, fmax(-1, x)), NaN becoming -1, but in a form the
        // compiler turns into vector instructions.
        float y = x * gain;
        y = y > -1.0f ? y : -1.0f;
        x = y < 1.0f ? y : 1.0f;
    }
    return gain;
}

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
            if (f == w0 || energy < quietest) {
                chosen = f;
                quietest = energy;
            }
        }
        size_t cut = chosen + half_frame;
        if (cut >= n) {
            segments.push_back({start, n});
            break;
        }
        segments.push_back({start, cut});
        start = cut;
    }
    if (segments.empty()) {
        segments.push_back({0, 0});
    }
    return segments;
}

double root_mean_square(std::span<const float> samples) {
    double sum = 0.0;
    for (float x : samples) {
        sum += static_cast<double>(x) * x;
    }
    return std::sqrt(sum / static_cast<double>(samples.empty() ? 1 : samples.size()));
}

bool ends_in_pause(std::span<const float> samples, uint32_t rate) {
    auto window = static_cast<size_t>(static_cast<float>(rate) * kPauseWindowSeconds);
    if (window == 0 || samples.size() < window) {
        return false;
    }
    return root_mean_square(samples.last(window)) < kPauseRms;
}

}  // namespace parlow
