/*
 * Checks the float transforms against a slow sum written from the definition and computed in
 * double. Inputs are seeded random values already rounded to float, so the reference and the
 * transform start from the same numbers. Most tests repeat their checks over kCodes, and a failure
 * names the code that ran. Forward means a negative exponent and inverse a positive one, and
 * neither divides by n, so a round trip comes back n times too large. Comparisons with the
 * definition allow a small error, while two ways to the same result within the library are often
 * compared for equality.
 */
#include "audio/fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace parlow {
namespace {

using Complex = std::complex<double>;

std::vector<Complex> random_values(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<Complex> out(n);
    for (auto& x : out) {
        // Each part is rounded to float, so converting it again in run() loses nothing. The braces
        // also fix the order of the draws, real part first.
        x = {static_cast<float>(value(random)), static_cast<float>(value(random))};
    }
    return out;
}

// X[k] by the definition, in double.
Complex dft_bin(const std::vector<Complex>& x, size_t k, double sign) {
    const size_t n = x.size();
    // The roots of the last size and sign are kept for each thread, since callers ask for many
    // bins of one transform in a row. The starting key of size 0 and sign 0 matches no call made
    // here.
    thread_local std::vector<Complex> roots;
    thread_local std::pair<size_t, double> planned{0, 0.0};
    if (planned != std::pair{n, sign}) {
        roots.resize(n);
        for (size_t j = 0; j < n; ++j) {
            double angle = sign * 2.0 * std::numbers::pi * static_cast<double>(j) / n;
            roots[j] = {std::cos(angle), std::sin(angle)};
        }
        planned = {n, sign};
    }
    Complex sum = 0;
    size_t at = 0;
    for (size_t j = 0; j < n; ++j) {
        sum += x[j] * roots[at];
        // at is j * k modulo n, kept by adding k each time so the product is never formed. With n
        // = 8 and k = 3 it runs 0, 3, 6, 1, 4, 7, 2, 5.
        at += k;
        at = at >= n ? at % n : at;
    }
    return sum;
}

// The machine's widest vector code, its eight-lane one and the portable one must all be right.
const FftCode kCodes[] = {FftCode::Widest, FftCode::EightLanes, FftCode::Portable};

const char* name(FftCode code) {
    switch (code) {
        case FftCode::Widest:
            return "widest";
        case FftCode::EightLanes:
            return "eight lanes";
        case FftCode::Portable:
            return "portable";
    }
    // Reached only for a value outside the enumerators; without a default label, compilers can
    // warn when a new one is not handled.
    return "";
}

std::vector<Complex> run(size_t n, FftDirection direction, const std::vector<Complex>& x,
                         FftCode code) {
    // Fft works in place on separate arrays of real and imaginary parts, so the values are split
    // before the run and joined after it. x must hold at least n values.
    std::vector<float> re(n), im(n);
    for (size_t i = 0; i < n; ++i) {
        re[i] = static_cast<float>(x[i].real());
        im[i] = static_cast<float>(x[i].imag());
    }
    Fft fft(n, direction, code);
    fft.run(re.data(), im.data());
    std::vector<Complex> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = {re[i], im[i]};
    }
    return out;
}

// RMS error of the bins `ks` relative to the RMS of the exact bins.
double relative_error(const std::vector<Complex>& x, const std::vector<Complex>& got,
                      const std::vector<size_t>& ks, double sign) {
    // Errors are summed over all the bins before dividing, so a bin that happens to be near zero
    // does not spoil the result. got is indexed by bin number and must be the whole transform,
    // even when ks is a sample.
    double err = 0, ref = 0;
    for (size_t k : ks) {
        Complex exact = dft_bin(x, k, sign);
        err += std::norm(got[k] - exact);
        ref += std::norm(exact);
    }
    return std::sqrt(err / ref);
}

// Every size from 1 to 64 and sizes that take each path: radices 2-5, direct
// primes, chirp primes alone and inside mixed sizes, and the split into passes.
TEST(UnitRoots, MatchTheDirectValuesForEverySymmetry) {
    // Odd, twice odd, four times odd and multiples of eight take different
    // symmetries; indexes past n wrap.
    for (size_t n : {1, 2, 3, 6, 12, 40, 4410, 4096}) {
        const UnitRoots roots(n);
        // Goes through two full turns and three steps more, so wrapping is checked past the first
        // turn. The expected angle uses k % n to keep it small and its rounding error low.
        for (size_t k = 0; k < 2 * n + 3; ++k) {
            double angle = 2.0 * std::numbers::pi * static_cast<double>(k % n) / n;
            auto [c, s] = roots(k);
            EXPECT_NEAR(c, std::cos(angle), 4e-15) << n << " " << k;
            EXPECT_NEAR(s, std::sin(angle), 4e-15) << n << " " << k;
        }
    }
}

TEST(UnitRoots, AFilledCircleHoldsTheTablesOwnValues) {
    // Whole circles and half ones, of orders with and without the eightfold
    // symmetry, from tables of their own order and of larger ones.
    struct Case {
        // The table has order n, the circle m points, of which count are filled. m divides n, and
        // a count of m / 2 + 1 is a half circle with both ends, as in 513 for 1024.
        size_t n, m, count;
    };
    for (Case c :
         {Case{4096, 4096, 4096}, Case{4096, 1024, 513}, Case{4096, 8, 8}, Case{4096, 4096, 100},
          Case{4410, 4410, 4410}, Case{4410, 2205, 1103}, Case{4410, 882, 882}}) {
        const UnitRoots roots(c.n);
        std::vector<float> cos(c.count), sin(c.count);
        roots.fill(c.m, c.count, cos.data(), sin.data());
        for (size_t j = 0; j < c.count; ++j) {
            // Point j of the smaller circle is root j * (n / m) of the table: for 4410 and 882 the
            // step is 5, so point 3 is root 15. Equality is exact because both sides round the
            // same double to float.
            auto [want_cos, want_sin] = roots(j * (c.n / c.m));
            EXPECT_EQ(cos[j], static_cast<float>(want_cos)) << c.n << " " << c.m << " " << j;
            EXPECT_EQ(sin[j], static_cast<float>(want_sin)) << c.n << " " << c.m << " " << j;
        }
    }
}

TEST(UnitRoots, ATableSharedWithLargerPlansGivesTheSameTransforms) {
    const UnitRoots big(4096);
    for (auto [m, held] :
         {std::pair{4096, true}, std::pair{1024, true}, std::pair{8, true}, std::pair{1365, false},
          std::pair{12, false}, std::pair{0, false}, std::pair{8192, false}}) {
        // A table holds the orders that divide its own. 3 * 1365 = 4095 just misses 4096, 8192 is
        // larger than the table, and 0 must be answered with false although it cannot be used as a
        // divisor.
        EXPECT_EQ(big.holds(m), held) << m;
    }
    // The same bits as a plan with a table of its own.
    const size_t n = 1024;
    auto values = random_values(n, 4);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        x[i] = static_cast<float>(values[i].real());
    }
    for (FftCode code : kCodes) {
        RealFft own(n, FftDirection::Forward, code);
        // big is declared before the loop, so it outlives the plans that are given it.
        RealFft shared(n, FftDirection::Forward, code, big);
        std::vector<float> re(n / 2 + 1), im(n / 2 + 1), sre(n / 2 + 1), sim(n / 2 + 1);
        own.forward(x.data(), re.data(), im.data(), re.size());
        shared.forward(x.data(), sre.data(), sim.data(), sre.size());
        EXPECT_EQ(re, sre) << name(code);
        EXPECT_EQ(im, sim) << name(code);
    }
}

TEST(Fft, MatchesTheDefinitionForManySizes) {
    std::vector<size_t> sizes;
    for (size_t n = 1; n <= 64; ++n) {
        sizes.push_back(n);
    }
    for (size_t n : {97, 128, 210, 256, 289, 360, 683, 1000, 1366, 1440, 2048, 2731, 4098}) {
        sizes.push_back(n);
    }
    for (size_t n : sizes) {
        // The size is also the seed, so a failing size can be run again alone with the same input.
        auto x = random_values(n, static_cast<unsigned>(n));
        std::vector<size_t> all(n);
        for (size_t k = 0; k < n; ++k) {
            all[k] = k;
        }
        for (FftCode code : kCodes) {
            for (auto [direction, sign] :
                 {std::pair{FftDirection::Forward, -1.0}, std::pair{FftDirection::Inverse, 1.0}}) {
                auto got = run(n, direction, x, code);
                // Every bin is compared, which takes n * n steps for the reference; that is
                // affordable only at these sizes.
                EXPECT_LT(relative_error(x, got, all, sign), 2e-6)
                    << "size " << n << " sign " << sign << " " << name(code);
            }
        }
    }
}

// Long sizes, checked on a sample of bins.
TEST(Fft, LongSizesMatchTheDefinitionOnSampledBins) {
    for (size_t n : {12288, 24576, 44100, 8 * 683, 65536, 131072}) {
        auto x = random_values(n, 3);
        // The full reference for 131072 would take about 17 billion steps, while 20 bins take 2.6
        // million. The first, second, middle and last bins are always in; the others come from a
        // fixed seed. A repeated bin counts twice in both sums and does no harm.
        std::vector<size_t> ks = {0, 1, n / 2, n - 1};
        std::mt19937 random(5);
        for (int i = 0; i < 16; ++i) {
            ks.push_back(random() % n);
        }
        for (FftCode code : kCodes) {
            auto got = run(n, FftDirection::Forward, x, code);
            EXPECT_LT(relative_error(x, got, ks, -1.0), 2e-6) << "size " << n << " " << name(code);
            auto back = run(n, FftDirection::Inverse, got, code);
            double err = 0;
            for (size_t i = 0; i < n; ++i) {
                // The inverse is not scaled, hence the division by n. This looks at every sample,
                // so it also covers the bins that the sampled comparison left out.
                err = std::max(err, std::abs(back[i] / static_cast<double>(n) - x[i]));
            }
            EXPECT_LT(err, 1e-5) << "round trip of size " << n << " " << name(code);
        }
    }
}

TEST(Fft, PlanIsReusable) {
    // One plan is run on two inputs, so anything the first run left behind in it would show in the
    // second.
    Fft fft(4098, FftDirection::Forward);
    for (unsigned seed : {1u, 2u}) {
        auto x = random_values(4098, seed);
        std::vector<float> re(4098), im(4098);
        for (size_t i = 0; i < x.size(); ++i) {
            re[i] = static_cast<float>(x[i].real());
            im[i] = static_cast<float>(x[i].imag());
        }
        fft.run(re.data(), im.data());
        for (size_t k : {0u, 7u, 2049u, 4097u}) {
            Complex exact = dft_bin(x, k, -1.0);
            // The tolerance has a fixed part as well, because a bin may be small next to the
            // others while its rounding error is not.
            EXPECT_LT(std::abs(Complex(re[k], im[k]) - exact), 1e-4 * std::abs(exact) + 1e-4);
        }
    }
}

TEST(RealFft, AShortInputIsTakenAsPaddedWithZeros) {
    const size_t n = 60;
    auto values = random_values(n, 9);
    for (FftCode code : kCodes) {
        RealFft forward(n, FftDirection::Forward, code);
        // Covers an empty input, which must give the transform of all zeros, and the full 60,
        // where nothing is padded.
        for (size_t length : {0, 1, 7, 30, 59, 60}) {
            std::vector<float> padded(n, 0.0f);
            for (size_t i = 0; i < length; ++i) {
                padded[i] = static_cast<float>(values[i].real());
            }
            // Stale values past the end must not be read.
            std::vector<float> x(padded.begin(), padded.begin() + length);
            // The tail holds 7 instead of 0, so reading beyond length would change the bins and
            // break the equality below.
            x.resize(n, 7.0f);
            std::vector<float> re(n / 2 + 1), im(n / 2 + 1), pre(n / 2 + 1), pim(n / 2 + 1);
            forward.forward(x.data(), length, re.data(), im.data(), re.size());
            forward.forward(padded.data(), pre.data(), pim.data(), pre.size());
            EXPECT_EQ(re, pre) << length << " " << name(code);
            EXPECT_EQ(im, pim) << length << " " << name(code);
        }
    }
}

TEST(RealFft, AForwardTimesASpectrumMultipliesEachKeptBin) {
    for (size_t n : {30, 256}) {
        auto values = random_values(n, 13);
        auto filter = random_values(n / 2 + 1, 14);
        std::vector<float> x(n), hr(n / 2 + 1), hi(n / 2 + 1);
        for (size_t i = 0; i < n; ++i) {
            x[i] = static_cast<float>(values[i].real());
        }
        for (size_t k = 0; k <= n / 2; ++k) {
            hr[k] = static_cast<float>(filter[k].real());
            hi[k] = static_cast<float>(filter[k].imag());
        }
        for (FftCode code : kCodes) {
            RealFft forward(n, FftDirection::Forward, code);
            // All the bins, then a short prefix: 16 and 10 for n = 30, 129 and 85 for n = 256. The
            // output arrays have exactly that size, so nothing may be written past bins.
            for (size_t bins : {n / 2 + 1, n / 3}) {
                // The product arrays start at 7, so a call that added to them instead of
                // overwriting them would fail.
                std::vector<float> re(bins), im(bins), pre(bins, 7.0f), pim(bins, 7.0f);
                forward.forward(x.data(), re.data(), im.data(), bins);
                forward.forward_times(x.data(), n, hr.data(), hi.data(), pre.data(), pim.data(),
                                      bins);
                for (size_t k = 0; k < bins; ++k) {
                    // The expected product is formed in double from the plain forward's float
                    // bins, so rounding may differ and the check is not for equality.
                    const Complex want = Complex(re[k], im[k]) * Complex(hr[k], hi[k]);
                    EXPECT_NEAR(pre[k], want.real(), 1e-5 * std::abs(want) + 1e-6)
                        << n << " " << k << " " << name(code);
                    EXPECT_NEAR(pim[k], want.imag(), 1e-5 * std::abs(want) + 1e-6)
                        << n << " " << k << " " << name(code);
                }
            }
        }
    }
}

TEST(RealFft, AnAddingInverseAddsTheSameSamples) {
    for (size_t n : {30, 256}) {
        auto values = random_values(n, 11);
        std::vector<float> re(n / 2 + 1), im(n / 2 + 1), held(n), alone(n);
        for (size_t k = 0; k <= n / 2; ++k) {
            // Bins 0 and n / 2 keep random imaginary parts here. Both calls get the same ones, so
            // the comparison does not depend on how they are treated.
            re[k] = static_cast<float>(values[k].real());
            im[k] = static_cast<float>(values[k].imag());
        }
        for (size_t i = 0; i < n; ++i) {
            held[i] = static_cast<float>(values[i].imag());
        }
        for (FftCode code : kCodes) {
            RealFft inverse(n, FftDirection::Inverse, code);
            inverse.inverse(re.data(), im.data(), re.size(), alone.data());
            std::vector<float> added = held;
            inverse.inverse_add(re.data(), im.data(), re.size(), added.data());
            for (size_t i = 0; i < n; ++i) {
                // The sum is taken in float and compared exactly: adding must give what a separate
                // inverse followed by one addition gives.
                EXPECT_EQ(added[i], held[i] + alone[i]) << n << " " << i << " " << name(code);
            }
        }
    }
}

TEST(RealFft, ForwardAndInverseMatchTheDefinition) {
    for (size_t n : {2, 4, 6, 10, 30, 256, 2732}) {
        auto values = random_values(n, static_cast<unsigned>(n));
        std::vector<float> x(n);
        std::vector<Complex> xc(n);
        for (size_t i = 0; i < n; ++i) {
            x[i] = static_cast<float>(values[i].real());
            xc[i] = x[i];
        }
        // For n = 30, h is 15 and the three bin counts are 16, 6 and 11. For n = 2 they are 2, 1
        // and 1, so the short cases keep bin 0 alone.
        const size_t h = n / 2;
        // All bins, fewer than half (no bin's mirror kept) and more than half.
        for (auto [code, bins] :
             {std::pair{kCodes[0], h + 1}, std::pair{kCodes[0], h / 3 + 1},
              std::pair{kCodes[0], 2 * h / 3 + 1}, std::pair{kCodes[1], h + 1},
              std::pair{kCodes[1], h / 3 + 1}, std::pair{kCodes[1], 2 * h / 3 + 1},
              std::pair{kCodes[2], h + 1}, std::pair{kCodes[2], h / 3 + 1},
              std::pair{kCodes[2], 2 * h / 3 + 1}}) {
            RealFft forward(n, FftDirection::Forward, code);
            RealFft inverse(n, FftDirection::Inverse, code);
            std::vector<float> re(bins), im(bins);
            forward.forward(x.data(), re.data(), im.data(), bins);
            double err = 0, ref = 0;
            for (size_t k = 0; k < bins; ++k) {
                Complex exact = dft_bin(xc, k, -1.0);
                err += std::norm(Complex(re[k], im[k]) - exact);
                ref += std::norm(exact);
            }
            EXPECT_LT(std::sqrt(err / ref), 2e-6)
                << "forward " << n << " bins " << bins << " " << name(code);

            // The inverse of the kept bins, the others zero: a real signal whose
            // spectrum is those bins and their mirror images.
            std::vector<Complex> spectrum(n, 0.0);
            for (size_t k = 0; k < bins; ++k) {
                // Bins 0 and h are their own mirror images, so they must be real for the signal to
                // be real.
                Complex v(re[k], k == 0 || k == h ? 0.0f : im[k]);
                spectrum[k] = v;
                // Other bins get a conjugate partner: for n = 30, bin 4 is mirrored at 26. Bin 0
                // must be skipped, as n - 0 would be one past the end.
                if (k != 0 && k != h) {
                    spectrum[n - k] = std::conj(v);
                }
            }
            std::vector<float> kept_im(im);
            kept_im[0] = 0;
            // The array has an entry for bin h only when all the bins are kept.
            if (bins == h + 1) {
                kept_im[h] = 0;
            }
            std::vector<float> out(n);
            inverse.inverse(re.data(), kept_im.data(), bins, out.data());
            err = 0;
            ref = 0;
            for (size_t i = 0; i < n; ++i) {
                // The reference starts from the bins the inverse was given, not from x, so the
                // error of the forward transform is not counted again here.
                Complex exact = dft_bin(spectrum, i, 1.0);
                // Checks the reference itself: an imaginary part that is not close to zero would
                // mean the mirrored spectrum was built wrongly. The limit grows with n because the
                // sum has n terms.
                EXPECT_LT(std::abs(exact.imag()), 1e-6 * n);
                err += std::pow(out[i] - exact.real(), 2);
                ref += std::pow(exact.real(), 2);
            }
            EXPECT_LT(std::sqrt(err / ref), 2e-6)
                << "inverse " << n << " bins " << bins << " " << name(code);
        }
    }
}

}  // namespace
}  // namespace parlow
