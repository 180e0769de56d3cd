/*
 * Computes complex Fourier transforms in place on split real and imaginary arrays, and real ones
 * by packing sample pairs into a complex transform of half the length. Fft either cuts its length
 * into rows and columns or hands it whole to one BatchFft, which runs a Stockham pass per radix;
 * large prime radices go through Chirp, which uses further BatchFfts of smooth length. Tables are
 * filled in the constructors, while the runs write to scratch buffers kept in the same objects, so
 * one object must not run on two threads at once. Nothing is rescaled: a forward run followed by
 * an inverse one gives the input times the transform length.
 */
#include "fft.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace parlow {
namespace {

// Four or eight floats handled as one value: the butterflies run on the
// widest vectors the machine has, chosen at run time. Everything using them
// is internal and inlined, so the note about their calling convention does
// not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
using Vec4 = float __attribute__((vector_size(16)));
using Vec8 = float __attribute__((vector_size(32)));
// Equals the float count of Vec8. split_for_lanes prefers sides that are multiples of it, which
// also suits the four-float vectors.
constexpr size_t kLanes = 8;

// With T = float this reads one value, so the same butterfly code also serves the leftover lanes.
// The memcpy lets a vector be read from an address that is not aligned to its size, which happens
// because lanes start at arbitrary float offsets.
template <class T>
T load(const float* p) {
    if constexpr (std::is_same_v<T, float>) {
        return *p;
    } else {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
}

template <class T>
void store(float* p, T v) {
    if constexpr (std::is_same_v<T, float>) {
        *p = v;
    } else {
        std::memcpy(p, &v, sizeof v);
    }
}

// With a vector type for T, one Cx carries a complex number per lane, so the butterflies below are
// written once for scalars and vectors.
template <class T>
struct Cx {
    T re;
    T im;
};

template <class T>
Cx<T> operator+(Cx<T> a, Cx<T> b) {
    return {a.re + b.re, a.im + b.im};
}

template <class T>
Cx<T> operator-(Cx<T> a, Cx<T> b) {
    return {a.re - b.re, a.im - b.im};
}

// Times a scalar complex factor.
template <class T>
Cx<T> times(Cx<T> a, float wr, float wi) {
    return {a.re * wr - a.im * wi, a.re * wi + a.im * wr};
}

template <class T>
Cx<T> scale(Cx<T> a, float f) {
    return {a.re * f, a.im * f};
}

// Times i * f.
template <class T>
Cx<T> times_i(Cx<T> a, float f) {
    return {-a.im * f, a.re * f};
}

// Primes above this go through Chirp, as the direct butterfly costs p * p multiplications. It also
// sizes the stack array in butterfly_direct, so both uses change together.
constexpr size_t kLargestDirectPrime = 13;

// Where a stage reads and writes. Input value r of a butterfly sits at
// in + r * in_step, output value r at out + r * out_step (both arrays split).
struct Lanes {
    const float* xr;
    const float* xi;
    size_t in_step;
    float* yr;
    float* yi;
    size_t out_step;
    const float* wr;  // twiddles of outputs 1..p-1
    const float* wi;
};

template <class T>
Cx<T> get(const Lanes& l, size_t r) {
    return {load<T>(l.xr + r * l.in_step), load<T>(l.xi + r * l.in_step)};
}

template <class T>
void put(const Lanes& l, size_t r, Cx<T> v) {
    // Output 0 has a twiddle of 1, which is neither stored nor multiplied; the tables therefore
    // start at output 1 and are read at r - 1.
    if (r > 0) {
        v = times(v, l.wr[r - 1], l.wi[r - 1]);
    }
    store(l.yr + r * l.out_step, v.re);
    store(l.yi + r * l.out_step, v.im);
}

// Takes no sign because the square root of unity is -1 in both directions.
template <class T>
void butterfly2(const Lanes& l) {
    Cx<T> a0 = get<T>(l, 0), a1 = get<T>(l, 1);
    put(l, 0, a0 + a1);
    put(l, 1, a0 - a1);
}

// The two non-trivial cube roots are -1/2 + ic and its conjugate. Outputs 1 and 2 thus share the
// real-weighted part m and differ only in the sign of k, which is where the direction enters
// through c.
template <class T>
void butterfly3(const Lanes& l, float sign) {
    const float c = sign * 0.86602540378443864676f;
    Cx<T> a0 = get<T>(l, 0), a1 = get<T>(l, 1), a2 = get<T>(l, 2);
    Cx<T> s = a1 + a2, d = a1 - a2;
    Cx<T> m = a0 - scale(s, 0.5f);
    Cx<T> k = times_i(d, c);
    put(l, 0, a0 + s);
    put(l, 1, m + k);
    put(l, 2, m - k);
}

// The fourth roots are 1, -1, i and -i, so the only rotation is the swap and negation done by
// times_i, and sign picks between i and -i.
template <class T>
void butterfly4(const Lanes& l, float sign) {
    Cx<T> a0 = get<T>(l, 0), a1 = get<T>(l, 1), a2 = get<T>(l, 2), a3 = get<T>(l, 3);
    Cx<T> t0 = a0 + a2, t1 = a0 - a2, t2 = a1 + a3;
    Cx<T> t3 = times_i(a1 - a3, sign);
    put(l, 0, t0 + t2);
    put(l, 1, t1 + t3);
    put(l, 2, t0 - t2);
    put(l, 3, t1 - t3);
}

// Pairs inputs 1 with 4 and 2 with 3, whose roots are conjugates: sums take the cosines,
// differences the sines. Output 2 uses doubled angles, so a2 meets the root at 4/5 of a turn,
// whose sine is -s1; that is why n2 subtracts. Outputs 4 and 3 mirror outputs 1 and 2.
template <class T>
void butterfly5(const Lanes& l, float sign) {
    const float c1 = 0.30901699437494742410f, c2 = -0.80901699437494742410f;
    const float s1 = sign * 0.95105651629515357212f, s2 = sign * 0.58778525229247312917f;
    Cx<T> a0 = get<T>(l, 0), a1 = get<T>(l, 1), a2 = get<T>(l, 2), a3 = get<T>(l, 3),
          a4 = get<T>(l, 4);
    Cx<T> s14 = a1 + a4, d14 = a1 - a4, s23 = a2 + a3, d23 = a2 - a3;
    Cx<T> m1 = a0 + scale(s14, c1) + scale(s23, c2);
    Cx<T> m2 = a0 + scale(s14, c2) + scale(s23, c1);
    Cx<T> n1 = times_i(scale(d14, s1) + scale(d23, s2), 1.0f);
    Cx<T> n2 = times_i(scale(d14, s2) - scale(d23, s1), 1.0f);
    put(l, 0, a0 + s14 + s23);
    put(l, 1, m1 + n1);
    put(l, 2, m2 + n2);
    put(l, 3, m2 - n2);
    put(l, 4, m1 - n1);
}

// Any radix up to kLargestDirectPrime, straight from the definition.
template <class T>
void butterfly_direct(const Lanes& l, size_t p, const float* root_re, const float* root_im) {
    Cx<T> a[kLargestDirectPrime];
    for (size_t r = 0; r < p; ++r) {
        a[r] = get<T>(l, r);
    }
    for (size_t r = 0; r < p; ++r) {
        Cx<T> sum = a[0];
        size_t k = 0;
        for (size_t j = 1; j < p; ++j) {
            // Keeps k equal to r * j modulo p without a division. Both k and r are below p, so one
            // subtraction is enough: for p = 7 and r = 5, k runs 5, 3, 1, 6, 4, 2.
            k += r;
            if (k >= p) {
                k -= p;
            }
            sum = sum + times(a[j], root_re[k], root_im[k]);
        }
        put(l, r, sum);
    }
}

// Needs n of at least 1, since zero would divide by 2 for ever. From 33 it passes over 33, 34 and
// 35, which keep a factor of 11, 17 or 7, and returns 36.
size_t smallest_smooth_at_least(size_t n) {
    for (size_t m = n;; ++m) {
        size_t rest = m;
        for (size_t f : {2, 3, 5}) {
            while (rest % f == 0) {
                rest /= f;
            }
        }
        if (rest == 1) {
            return m;
        }
    }
}

// The product of the result is n, and n must not be zero. Fours are taken first because one
// radix-4 pass replaces two radix-2 passes; 360 gives 4, 2, 3, 3, 5, and 1 gives an empty list.
std::vector<size_t> radices(size_t n) {
    std::vector<size_t> out;
    while (n % 4 == 0) {
        out.push_back(4);
        n /= 4;
    }
    for (size_t f = 2; f * f <= n; ++f) {
        while (n % f == 0) {
            out.push_back(f);
            n /= f;
        }
    }
    // Trial division stops at the square root, so what is left here is a single prime, possibly a
    // large one.
    if (n > 1) {
        out.push_back(n);
    }
    // Direct radices first, chirp stages (large primes) last.
    std::stable_sort(out.begin(), out.end(), [](size_t a, size_t b) {
        return (a > kLargestDirectPrime) < (b > kLargestDirectPrime);
    });
    return out;
}

// e^(sign 2 pi i k / n), computed in double.
std::pair<float, float> unit(double sign, size_t k, size_t n) {
    // Whole turns are dropped from k before the conversion, so large products such as q * r do not
    // cost precision in the angle.
    double angle =
        sign * 2.0 * std::numbers::pi * static_cast<double>(k % n) / static_cast<double>(n);
    return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
}

// Declared early because the types refer to each other: a Chirp owns BatchFfts, and a BatchFft's
// stages may own a Chirp.
class BatchFft;

// A large prime radix done as a convolution of smooth length.
struct Chirp {
    size_t length;          // M, smooth, at least 2p - 1
    std::vector<float> cr;  // chirp e^(sign pi i j^2 / p), j < p
    std::vector<float> ci;
    std::vector<float> kr;  // spectrum of the conjugate chirp, divided by M
    std::vector<float> ki;
    std::vector<float> pr;  // chirp times the stage twiddle, per (q, r)
    std::vector<float> pi;
    std::unique_ptr<BatchFft> forward;
    std::unique_ptr<BatchFft> inverse;
    // Overwritten by each run_chirp call, so nothing in it carries over from one run to the next.
    std::vector<float> wr;  // M x batch work values
    std::vector<float> wi;
};

// One Stockham pass: `m` groups of radix-p butterflies over `s` lanes each.
struct Stage {
    // p * m is the length still to be transformed when this pass begins, and s is the batch times
    // the radices already done. Their product s * p * m stays at length * batch in every stage, so
    // each pass fills the whole buffer.
    size_t p;
    size_t m;
    size_t s;
    std::vector<float> twr;  // w^(q r) for q < m, r = 1..p-1
    std::vector<float> twi;
    std::vector<float> root_re;  // e^(sign 2 pi i k / p), direct radices
    std::vector<float> root_im;
    std::unique_ptr<Chirp> chirp;
};

// Input r of group q in lane t is read from s * (q + m * r) + t, and output r goes to s * (p * q +
// r) + t. This reordering in each pass leaves the final result in natural order without a
// bit-reversal step, and it requires that the x and y buffers do not overlap.
template <class V, class Butterfly>
void for_each_lane(const Stage& st, const float* xr, const float* xi, float* yr, float* yi,
                   Butterfly butterfly) {
    constexpr size_t lanes = sizeof(V) / sizeof(float);
    const size_t p = st.p;
    const size_t s = st.s;
    for (size_t q = 0; q < st.m; ++q) {
        Lanes l{xr + s * q,
                xi + s * q,
                s * st.m,
                yr + s * p * q,
                yi + s * p * q,
                s,
                st.twr.data() + q * (p - 1),
                st.twi.data() + q * (p - 1)};
        size_t t = 0;
        for (; t + lanes <= s; t += lanes) {
            Lanes at = l;
            at.xr += t;
            at.xi += t;
            at.yr += t;
            at.yi += t;
            // The second argument is only a type tag: the callbacks take its decltype to choose
            // the vector or scalar butterfly and ignore its value.
            butterfly(at, V{});
        }
        // Finishes the lanes that do not fill a vector. With s = 11 and four floats per vector,
        // two vector steps cover lanes 0 to 7 and this loop does 8, 9 and 10; with s = 1 it does
        // everything.
        for (; t < s; ++t) {
            Lanes at = l;
            at.xr += t;
            at.xi += t;
            at.yr += t;
            at.yi += t;
            butterfly(at, 0.0f);
        }
    }
}

// A mixed-radix pass, with V as wide as the machine's vectors.
template <class V>
void direct_stage(const Stage& st, float sign, const float* xr, const float* xi, float* yr,
                  float* yi) {
    switch (st.p) {
        case 2:
            for_each_lane<V>(st, xr, xi, yr, yi,
                             [](const Lanes& l, auto tag) { butterfly2<decltype(tag)>(l); });
            return;
        case 3:
            for_each_lane<V>(st, xr, xi, yr, yi, [sign](const Lanes& l, auto tag) {
                butterfly3<decltype(tag)>(l, sign);
            });
            return;
        case 4:
            for_each_lane<V>(st, xr, xi, yr, yi, [sign](const Lanes& l, auto tag) {
                butterfly4<decltype(tag)>(l, sign);
            });
            return;
        case 5:
            for_each_lane<V>(st, xr, xi, yr, yi, [sign](const Lanes& l, auto tag) {
                butterfly5<decltype(tag)>(l, sign);
            });
            return;
        // Reached for 7, 11 and 13, the radices whose root tables the BatchFft constructor fills.
        default: {
            const float* rr = st.root_re.data();
            const float* ri = st.root_im.data();
            const size_t p = st.p;
            for_each_lane<V>(st, xr, xi, yr, yi, [=](const Lanes& l, auto tag) {
                butterfly_direct<decltype(tag)>(l, p, rr, ri);
            });
            return;
        }
    }
}

#if defined(__x86_64__)
// flatten pulls the whole call tree into this function, so that the butterflies themselves are
// compiled with the instructions named in target. Call it only after has_avx2() has said yes,
// since other processors would fault on them.
__attribute__((target("avx2,fma"), flatten)) void direct_stage_avx2(const Stage& st, float sign,
                                                                    const float* xr,
                                                                    const float* xi, float* yr,
                                                                    float* yi) {
    direct_stage<Vec8>(st, sign, xr, xi, yr, yi);
}

// Both features are tested because direct_stage_avx2 is compiled for both. The static keeps the
// answer, so later passes pay no new query.
bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}
#endif

void run_direct_stage(const Stage& st, float sign, const float* xr, const float* xi, float* yr,
                      float* yi) {
#if defined(__x86_64__)
    if (has_avx2()) {
        direct_stage_avx2(st, sign, xr, xi, yr, yi);
        return;
    }
#endif
    direct_stage<Vec4>(st, sign, xr, xi, yr, yi);
}

// `batch` transforms of one length, interleaved: value j of transform t sits
// at t + batch * j. The batch is the innermost loop, so it vectorises.
class BatchFft {
  public:
    // Each radix multiplies s and divides rest. Length 12 with batch 1 has radices 4 and 3: the
    // first stage gets p = 4, m = 3, s = 1, the second p = 3, m = 1, s = 4. The twiddles of a
    // stage are roots of order rest, the length before that stage's division.
    BatchFft(size_t length, size_t batch, FftDirection direction)
        : length_(length),
          batch_(batch),
          sign_(direction == FftDirection::Forward ? -1.0f : 1.0f),
          yr_(length * batch),
          yi_(length * batch) {
        size_t s = batch;
        size_t rest = length;
        for (size_t p : radices(length)) {
            Stage stage{p, rest / p, s, {}, {}, {}, {}, {}};
            stage.twr.resize(stage.m * (p - 1));
            stage.twi.resize(stage.m * (p - 1));
            for (size_t q = 0; q < stage.m; ++q) {
                for (size_t r = 1; r < p; ++r) {
                    auto [c, sn] = unit(sign_, q * r, rest);
                    stage.twr[q * (p - 1) + r - 1] = c;
                    stage.twi[q * (p - 1) + r - 1] = sn;
                }
            }
            // Radices 2 to 5 have their constants written into their butterflies and need no root
            // table.
            if (p > 5 && p <= kLargestDirectPrime) {
                for (size_t k = 0; k < p; ++k) {
                    auto [c, sn] = unit(sign_, k, p);
                    stage.root_re.push_back(c);
                    stage.root_im.push_back(sn);
                }
            } else if (p > kLargestDirectPrime) {
                // make_chirp reads p, m and s from the stage, so they must be set by now.
                stage.chirp = make_chirp(stage);
            }
            stages_.push_back(std::move(stage));
            s *= p;
            rest /= p;
        }
    }

    // In place on length * batch values.
    void run(float* re, float* im) {
        // Passes alternate between the caller's arrays and the scratch. After an even number of
        // stages the result already lies in re and im; after an odd number it is in the scratch
        // and is copied back below. Length 1 has no stages and leaves the data as it is.
        float* xr = re;
        float* xi = im;
        float* yr = yr_.data();
        float* yi = yi_.data();
        for (Stage& stage : stages_) {
            run_stage(stage, xr, xi, yr, yi);
            std::swap(xr, yr);
            std::swap(xi, yi);
        }
        if (xr != re) {
            std::memcpy(re, xr, length_ * batch_ * sizeof(float));
            std::memcpy(im, xi, length_ * batch_ * sizeof(float));
        }
    }

  private:
    // Uses Bluestein's identity: 2jk = j^2 + k^2 - (k - j)^2 turns the prime-length transform into
    // a multiplication by a chirp, a convolution with the conjugate chirp and a second
    // multiplication. The recursion ends after one level, because the inner length has no prime
    // factor above 5 and so needs no Chirp itself.
    std::unique_ptr<Chirp> make_chirp(const Stage& stage) {
        const size_t p = stage.p;
        auto chirp = std::make_unique<Chirp>();
        // The differences k - j run from -(p - 1) to p - 1, which is 2p - 1 distinct values; a
        // shorter cyclic convolution would fold some of them together. For p = 17 that is 33,
        // rounded up to 36.
        const size_t m = smallest_smooth_at_least(2 * p - 1);
        const size_t batch = stage.s * stage.m;
        chirp->length = m;
        // j^2 is reduced modulo 2p first, so the angle stays exact for large j.
        auto chirp_at = [&](size_t j, double sign) {
            // The chirp repeats when j^2 grows by 2p, so the reduction changes nothing: for p =
            // 17, j = 6 gives 36 mod 34 = 2. The square is formed in 128 bits so that it cannot
            // wrap before it is reduced.
            size_t k = static_cast<size_t>((static_cast<unsigned __int128>(j) * j) % (2 * p));
            double angle =
                sign * std::numbers::pi * static_cast<double>(k) / static_cast<double>(p);
            return std::pair<double, double>{std::cos(angle), std::sin(angle)};
        };
        for (size_t j = 0; j < p; ++j) {
            auto [c, s] = chirp_at(j, sign_);
            chirp->cr.push_back(static_cast<float>(c));
            chirp->ci.push_back(static_cast<float>(s));
        }
        chirp->kr.assign(m, 0.0f);
        chirp->ki.assign(m, 0.0f);
        for (size_t j = 0; j < p; ++j) {
            auto [c, s] = chirp_at(j, -sign_);
            chirp->kr[j] = static_cast<float>(c);
            chirp->ki[j] = static_cast<float>(s);
            // The chirp is even in j, and a negative offset -j sits at m - j in a cyclic
            // convolution. With p = 17 and m = 36, entries 0 to 16 and 20 to 35 are filled and 17
            // to 19 stay zero.
            if (j > 0) {
                chirp->kr[m - j] = static_cast<float>(c);
                chirp->ki[m - j] = static_cast<float>(s);
            }
        }
        // Forward whatever the direction of the outer transform, since the convolution itself runs
        // forward and then inverse; the outer direction is already in the sign of the chirp.
        BatchFft spectrum(m, 1, FftDirection::Forward);
        spectrum.run(chirp->kr.data(), chirp->ki.data());
        // The inner forward and inverse pair multiplies by M; dividing the kernel here removes
        // that factor at no cost per run.
        const float inv_m = 1.0f / static_cast<float>(m);
        for (size_t j = 0; j < m; ++j) {
            chirp->kr[j] *= inv_m;
            chirp->ki[j] *= inv_m;
        }
        const size_t rest = p * stage.m;
        for (size_t q = 0; q < stage.m; ++q) {
            for (size_t r = 0; r < p; ++r) {
                auto [wc, ws] = unit(sign_, q * r, rest);
                // The closing chirp and the stage twiddle are merged into one factor, which saves
                // run_chirp a complex multiplication per output.
                double c = chirp->cr[r], s = chirp->ci[r];
                chirp->pr.push_back(static_cast<float>(c * wc - s * ws));
                chirp->pi.push_back(static_cast<float>(c * ws + s * wc));
            }
        }
        chirp->forward = std::make_unique<BatchFft>(m, batch, FftDirection::Forward);
        chirp->inverse = std::make_unique<BatchFft>(m, batch, FftDirection::Inverse);
        chirp->wr.resize(m * batch);
        chirp->wi.resize(m * batch);
        return chirp;
    }

    void run_stage(Stage& st, const float* xr, const float* xi, float* yr, float* yi) {
        if (st.chirp) {
            run_chirp(st, xr, xi, yr, yi);
        } else {
            run_direct_stage(st, sign_, xr, xi, yr, yi);
        }
    }

    // Value r of group u = t + s q sits at x[u + B r] with B = s m: already
    // the interleaved layout of a batch of B transforms.
    void run_chirp(Stage& st, const float* xr, const float* xi, float* yr, float* yi) {
        Chirp& c = *st.chirp;
        const size_t p = st.p;
        const size_t s = st.s;
        const size_t batch = s * st.m;
        float* wr = c.wr.data();
        float* wi = c.wi.data();
        for (size_t j = 0; j < p; ++j) {
            const float fr = c.cr[j], fi = c.ci[j];
            for (size_t u = 0; u < batch; ++u) {
                float ar = xr[u + batch * j], ai = xi[u + batch * j];
                wr[u + batch * j] = ar * fr - ai * fi;
                wi[u + batch * j] = ar * fi + ai * fr;
            }
        }
        // Clears values p to M - 1 of every transform. The previous run left its convolution
        // there, and the zero padding is what keeps the cyclic convolution equal to the linear
        // one.
        std::fill(wr + batch * p, wr + batch * c.length, 0.0f);
        std::fill(wi + batch * p, wi + batch * c.length, 0.0f);
        c.forward->run(wr, wi);
        // One kernel value applies to the same frequency of the whole batch, so the inner loop
        // runs over contiguous memory.
        for (size_t j = 0; j < c.length; ++j) {
            const float fr = c.kr[j], fi = c.ki[j];
            for (size_t u = 0; u < batch; ++u) {
                float ar = wr[u + batch * j], ai = wi[u + batch * j];
                wr[u + batch * j] = ar * fr - ai * fi;
                wi[u + batch * j] = ar * fi + ai * fr;
            }
        }
        c.inverse->run(wr, wi);
        // Only the first p values of each convolution are wanted. They are written to the same
        // places as in for_each_lane, so the following stage cannot tell which kind of pass came
        // before it.
        for (size_t q = 0; q < st.m; ++q) {
            for (size_t r = 0; r < p; ++r) {
                const float fr = c.pr[q * p + r], fi = c.pi[q * p + r];
                const float* ar = wr + s * q + batch * r;
                const float* ai = wi + s * q + batch * r;
                float* outr = yr + s * (p * q + r);
                float* outi = yi + s * (p * q + r);
                for (size_t t = 0; t < s; ++t) {
                    outr[t] = ar[t] * fr - ai[t] * fi;
                    outi[t] = ar[t] * fi + ai[t] * fr;
                }
            }
        }
    }

    size_t length_;
    size_t batch_;
    float sign_;
    std::vector<Stage> stages_;
    std::vector<float> yr_;
    std::vector<float> yi_;
};

// Splits n = rows x cols with both sides long enough to fill the vector lanes;
// 0 when no such split exists.
size_t split_for_lanes(size_t n) {
    // Scores each divisor by how far the shape is from square and adds 8 for a side that is not a
    // multiple of kLanes. For 1296 the square 36 x 36 scores 16 and loses to 27 with 48, at about
    // 8.83. Both sides must be at least 16, so lengths below 256 give 0.
    size_t best = 0;
    double best_score = 0.0;
    for (size_t cols = 16; cols * 16 <= n; ++cols) {
        if (n % cols != 0) {
            continue;
        }
        size_t rows = n / cols;
        double score = std::fabs(std::log2(static_cast<double>(rows) / cols));
        if (rows % kLanes != 0) {
            score += 8.0;
        }
        if (cols % kLanes != 0) {
            score += 8.0;
        }
        if (best == 0 || score < best_score) {
            best = cols;
            best_score = score;
        }
    }
    return best;
}

}  // namespace

// A length n = rows x cols is done as `rows` interleaved transforms of length
// cols, a twiddled transpose, and `cols` interleaved transforms of length rows,
// so every pass runs over a long contiguous batch.
struct Fft::Plan {
    // For a length of 0 or 1 all three pointers stay null; otherwise either whole is set, or first
    // and second together with the tables below.
    size_t n;
    size_t rows = 0;
    size_t cols = 0;
    std::unique_ptr<BatchFft> whole;
    std::unique_ptr<BatchFft> first;
    std::unique_ptr<BatchFft> second;
    std::vector<float> twr;  // twiddle of transposed element k2 + cols * a
    std::vector<float> twi;
    std::vector<float> tr;
    std::vector<float> ti;
};

// A length without a usable split, such as the prime 257, becomes a single BatchFft with a batch
// of 1, and its one radix then takes the chirp route.
Fft::Fft(size_t size, FftDirection direction) : plan_(std::make_unique<Plan>()) {
    Plan& plan = *plan_;
    plan.n = size;
    if (size <= 1) {
        return;
    }
    size_t cols = split_for_lanes(size);
    if (cols == 0) {
        plan.whole = std::make_unique<BatchFft>(size, 1, direction);
        return;
    }
    plan.cols = cols;
    plan.rows = size / cols;
    plan.first = std::make_unique<BatchFft>(cols, plan.rows, direction);
    plan.second = std::make_unique<BatchFft>(plan.rows, cols, direction);
    const double sign = direction == FftDirection::Forward ? -1.0 : 1.0;
    plan.twr.resize(size);
    plan.twi.resize(size);
    // The table is laid out by destination index, so run() reads it in the same order in which it
    // writes the transposed data.
    for (size_t a = 0; a < plan.rows; ++a) {
        for (size_t k2 = 0; k2 < cols; ++k2) {
            auto [c, s] = unit(sign, a * k2, size);
            plan.twr[k2 + cols * a] = c;
            plan.twi[k2 + cols * a] = s;
        }
    }
    plan.tr.resize(size);
    plan.ti.resize(size);
}

// Defaulted here because destroying or replacing the plan needs the complete Plan type.
Fft::~Fft() = default;
Fft::Fft(Fft&&) noexcept = default;
Fft& Fft::operator=(Fft&&) noexcept = default;

// Moving from an Fft leaves plan_ null, so size() and run() must not be called on it until another
// one is assigned to it.
size_t Fft::size() const {
    return plan_->n;
}

void Fft::run(float* re, float* im) {
    Plan& plan = *plan_;
    if (plan.whole) {
        plan.whole->run(re, im);
        return;
    }
    // A transform of one value is the value itself, and an empty one has nothing to do.
    if (!plan.first) {
        return;
    }
    // Element a + rows * b: transform over b for every a.
    plan.first->run(re, im);
    const size_t rows = plan.rows, cols = plan.cols;
    // Reads jump by rows while writes are contiguous, so the transpose works in 16 x 16 tiles to
    // reuse cache lines before they are evicted. The std::min bounds cut the last tile short: 24
    // rows are done as 16 and 8.
    constexpr size_t kTile = 16;
    for (size_t a0 = 0; a0 < rows; a0 += kTile) {
        for (size_t k0 = 0; k0 < cols; k0 += kTile) {
            for (size_t a = a0; a < std::min(rows, a0 + kTile); ++a) {
                for (size_t k2 = k0; k2 < std::min(cols, k0 + kTile); ++k2) {
                    float xr = re[a + rows * k2], xi = im[a + rows * k2];
                    size_t to = k2 + cols * a;
                    float wr = plan.twr[to], wi = plan.twi[to];
                    plan.tr[to] = xr * wr - xi * wi;
                    plan.ti[to] = xr * wi + xi * wr;
                }
            }
        }
    }
    // Element k2 + cols * a: transform over a for every k2, giving X[k2 + cols * k1].
    plan.second->run(plan.tr.data(), plan.ti.data());
    // The second half ran in the transposed buffers, so the result must be copied back to keep the
    // call in place.
    std::memcpy(re, plan.tr.data(), plan.n * sizeof(float));
    std::memcpy(im, plan.ti.data(), plan.n * sizeof(float));
}

// Samples are packed in pairs, so size has to be even. The inner Fft has one fixed direction:
// forward() needs an object built with Forward, inverse() one built with Inverse. The tables have
// an extra entry for bin size / 2.
RealFft::RealFft(size_t size, FftDirection direction)
    : half_(size / 2),
      fft_(half_, direction),
      cos_(half_ + 1),
      sin_(half_ + 1),
      zr_(half_),
      zi_(half_) {
    for (size_t k = 0; k <= half_; ++k) {
        auto [c, s] = unit(1.0, k, size);
        cos_[k] = c;
        sin_[k] = s;
    }
}

void RealFft::forward(const float* x, float* re, float* im, size_t bins) {
    const size_t h = half_;
    // Even samples become real parts and odd samples imaginary parts; the loop after the transform
    // separates their two spectra by symmetry.
    for (size_t k = 0; k < h; ++k) {
        zr_[k] = x[2 * k];
        zi_[k] = x[2 * k + 1];
    }
    fft_.run(zr_.data(), zi_.data());
    // A caller may ask for fewer bins than exist; beyond size / 2 + 1 nothing is written to re and
    // im.
    bins = std::min(bins, h + 1);
    for (size_t k = 0; k < bins; ++k) {
        // Z repeats every h values, so index h wraps to 0. With h = 8, bin 3 pairs with 5, while
        // bins 0 and 8 both use Z[0] twice.
        size_t a = k == h ? 0 : k;
        size_t b = k == 0 ? 0 : h - k;
        // Even part E = (Z[k] + conj Z[h-k]) / 2, odd part O = (Z[k] - conj Z[h-k]) / 2i.
        float er = 0.5f * (zr_[a] + zr_[b]), ei = 0.5f * (zi_[a] - zi_[b]);
        float orr = 0.5f * (zi_[a] + zi_[b]), oi = -0.5f * (zr_[a] - zr_[b]);
        // X[k] = E + e^(-2 pi i k / N) O
        float c = cos_[k], s = -sin_[k];
        re[k] = er + orr * c - oi * s;
        im[k] = ei + orr * s + oi * c;
    }
}

// Bins from `bins` up to size / 2 count as zero. The sums E and O are not halved, so with all bins
// given, a forward and inverse round trip multiplies the samples by the full size, not by half of
// it.
void RealFft::inverse(const float* re, const float* im, size_t bins, float* x) {
    const size_t h = half_;
    bins = std::min(bins, h + 1);
    for (size_t k = 0; k < h; ++k) {
        float ar = 0, ai = 0, br = 0, bi = 0;
        if (k < bins) {
            ar = re[k];
            ai = im[k];
        }
        // The mirror bin is tested separately, as either one may be absent: with h = 8 and bins =
        // 5, k = 6 has no bin of its own but still uses bin 2. At k = 0 the mirror is bin h,
        // present only when all h + 1 bins are given.
        if (h - k < bins) {
            br = re[h - k];
            bi = -im[h - k];
        }
        // Z[k] = E + i O with E = X[k] + conj X[h-k], O = (X[k] - conj X[h-k]) e^(2 pi i k / N).
        float dr = ar - br, di = ai - bi;
        float c = cos_[k], s = sin_[k];
        float orr = dr * c - di * s, oi = dr * s + di * c;
        // Multiplying O by i moves its imaginary part, negated, into the real sum and its real
        // part into the imaginary one.
        zr_[k] = ar + br - oi;
        zi_[k] = ai + bi + orr;
    }
    fft_.run(zr_.data(), zi_.data());
    for (size_t k = 0; k < h; ++k) {
        x[2 * k] = zr_[k];
        x[2 * k + 1] = zi_[k];
    }
}

}  // namespace parlow
