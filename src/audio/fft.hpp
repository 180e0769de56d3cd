#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace parlow {

enum class FftDirection { Forward, Inverse };

// The n-th roots of unity, e^(2 pi i k / n), in double: the first octant
// computed, the rest taken from it by symmetry, so that planning a large
// transform costs an eighth of its trigonometry.
class UnitRoots {
  public:
    explicit UnitRoots(size_t n);

    size_t size() const { return n_; }

    // cos and sin of 2 pi k / n, for any k.
    std::pair<double, double> operator()(size_t k) const;

    // cos and sin of 2 pi j / m for j < count, in float, for m this table
    // holds: the first octant looked up, the rest by the same symmetries.
    void fill(size_t m, size_t count, float* c, float* s) const;

    // Whether the roots of order m are here, at every (n / m)-th entry, with
    // the very values a table of order m would hold: m is n, or a multiple
    // of eight that n is a power of two times.
    bool holds(size_t m) const;

  private:
    size_t n_;
    std::vector<double> cos_;  // k = 0 .. the end of the first octant the symmetries allow
    std::vector<double> sin_;
};

inline std::pair<double, double> UnitRoots::operator()(size_t k) const {
    if (k >= n_) {
        k %= n_;
    }
    // Back into the first octant: the conjugate past a half turn, pi less the
    // angle past a quarter, a quarter turn less the angle past an eighth.
    const bool conjugate = n_ % 2 == 0 && k > n_ / 2;
    if (conjugate) {
        k = n_ - k;
    }
    const bool mirrored = n_ % 4 == 0 && k > n_ / 4;
    if (mirrored) {
        k = n_ / 2 - k;
    }
    const bool swapped = n_ % 8 == 0 && k > n_ / 8;
    if (swapped) {
        k = n_ / 4 - k;
    }
    double c = swapped ? sin_[k] : cos_[k];
    double s = swapped ? cos_[k] : sin_[k];
    return {mirrored ? -c : c, conjugate ? -s : s};
}

// The vector code a plan runs: the widest the machine has, eight lanes
// (where the machine has them and more), or the portable form every machine
// runs (the tests check all three).
enum class FftCode { Widest, EightLanes, Portable };

// A complex DFT of one size, planned once and then run on many inputs. Values
// are held as separate real and imaginary arrays. Neither direction scales:
// forward X[k] = sum x[n] e^(-2 pi i nk / N), inverse the same with +i.
// Any size works: small prime factors go through mixed-radix stages, large
// ones through Bluestein's chirp transform. A plan keeps its own scratch, so
// one plan serves one thread at a time.
class Fft {
  public:
    Fft(size_t size, FftDirection direction, FftCode code = FftCode::Widest);
    // The same, its twiddles read from `roots`, which must hold the roots of order `size`.
    Fft(size_t size, FftDirection direction, FftCode code, const UnitRoots& roots);
    ~Fft();
    Fft(Fft&&) noexcept;
    Fft& operator=(Fft&&) noexcept;

    size_t size() const;

    // Transforms `size()` values in place.
    void run(float* re, float* im);

  private:
    friend class RealFft;

    // Runs with the caller's scratch; true when the result ends there.
    bool run(float* re, float* im, float* sr, float* si);

    struct Plan;
    std::unique_ptr<Plan> plan_;
};

// Transforms of real signals of an even length N through one complex
// transform of N/2, in the plan's one direction. Unscaled like Fft.
class RealFft {
  public:
    RealFft(size_t size, FftDirection direction, FftCode code = FftCode::Widest);
    // The same from a table shared with other plans, which must hold the
    // roots of order `size`.
    RealFft(size_t size, FftDirection direction, FftCode code, const UnitRoots& roots);

    size_t size() const { return 2 * half_; }

    // Forward plans: the first `bins` bins (at most N/2 + 1) of the spectrum of x[0..N).
    void forward(const float* x, float* re, float* im, size_t bins);
    // The same for x[0..length) followed by zeros up to N.
    void forward(const float* x, size_t length, float* re, float* im, size_t bins);
    // The same, each bin multiplied by that of the spectrum h (hr, hi).
    void forward_times(const float* x, size_t length, const float* hr, const float* hi, float* re,
                       float* im, size_t bins);

    // Inverse plans: x[0..N) from the first `bins` bins of a spectrum whose
    // other bins are zero.
    void inverse(const float* re, const float* im, size_t bins, float* x);
    // The same, added to what x[0..N) holds.
    void inverse_add(const float* re, const float* im, size_t bins, float* x);

  private:
    using JoinFn = void (*)(const float*, const float*, size_t, float*);
    void inverse(const float* re, const float* im, size_t bins, float* x, JoinFn join);

    size_t half_;
    Fft fft_;
    std::vector<float> cos_;  // cos and sin of 2 pi k / N, k = 0..N/2
    std::vector<float> sin_;
    // The half-length transform's values and scratch (re, im, scratch re,
    // scratch im) in one buffer, each a little past where the one before ends:
    // parts laid out alike at sizes of powers of two fall into the same cache
    // sets, and the passes, reading them all at such strides, would evict
    // each other's lines.
    float* part(size_t i) { return work_.data() + i * (half_ + kStagger); }
    static constexpr size_t kStagger = 72;
    std::vector<float> work_;
};

}  // namespace parlow
