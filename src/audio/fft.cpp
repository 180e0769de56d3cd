#include "audio/fft.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>
#include <utility>

namespace parlow {
namespace {

// Four, eight or sixteen floats handled as one value: the butterflies run on
// the widest vectors the machine has, chosen at run time. Everything using them
// is internal and inlined, so the note about their calling convention does
// not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
using Vec4 = float __attribute__((vector_size(16)));
using Vec8 = float __attribute__((vector_size(32)));
using Vec16 = float __attribute__((vector_size(64)));
constexpr size_t kLanes = 8;

template <class V>
constexpr size_t lanes_of = sizeof(V) / sizeof(float);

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

    // The same butterfly `t` lanes on, with the same twiddles.
    Lanes lane(size_t t) const {
        return {xr + t, xi + t, in_step, yr + t, yi + t, out_step, wr, wi};
    }
};

template <class T>
Cx<T> get(const Lanes& l, size_t r) {
    return {load<T>(l.xr + r * l.in_step), load<T>(l.xi + r * l.in_step)};
}

template <class T>
void put(const Lanes& l, size_t r, Cx<T> v) {
    if (r > 0) {
        v = times(v, l.wr[r - 1], l.wi[r - 1]);
    }
    store(l.yr + r * l.out_step, v.re);
    store(l.yi + r * l.out_step, v.im);
}

template <class T>
void butterfly2(const Lanes& l) {
    Cx<T> a0 = get<T>(l, 0), a1 = get<T>(l, 1);
    put(l, 0, a0 + a1);
    put(l, 1, a0 - a1);
}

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

// Two radix-4 butterflies over the even and the odd inputs, joined by the
// eighth roots of unity. Written out value by value, so that all of them stay
// in registers.
template <class T>
void butterfly8(const Lanes& l, float sign) {
    const float h = 0.70710678118654752440f;
    Cx<T> a0 = get<T>(l, 0), a1 = get<T>(l, 1), a2 = get<T>(l, 2), a3 = get<T>(l, 3);
    Cx<T> a4 = get<T>(l, 4), a5 = get<T>(l, 5), a6 = get<T>(l, 6), a7 = get<T>(l, 7);
    Cx<T> t0 = a0 + a4, t1 = a0 - a4, t2 = a2 + a6, t3 = times_i(a2 - a6, sign);
    Cx<T> e0 = t0 + t2, e1 = t1 + t3, e2 = t0 - t2, e3 = t1 - t3;
    Cx<T> u0 = a1 + a5, u1 = a1 - a5, u2 = a3 + a7, u3 = times_i(a3 - a7, sign);
    Cx<T> o0 = u0 + u2, o1 = u1 + u3, o2 = u0 - u2, o3 = u1 - u3;
    o1 = scale(o1 + times_i(o1, sign), h);
    o2 = times_i(o2, sign);
    o3 = scale(times_i(o3, sign) - o3, h);
    put(l, 0, e0 + o0);
    put(l, 4, e0 - o0);
    put(l, 1, e1 + o1);
    put(l, 5, e1 - o1);
    put(l, 2, e2 + o2);
    put(l, 6, e2 - o2);
    put(l, 3, e3 + o3);
    put(l, 7, e3 - o3);
}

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
            k += r;
            if (k >= p) {
                k -= p;
            }
            sum = sum + times(a[j], root_re[k], root_im[k]);
        }
        put(l, r, sum);
    }
}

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

std::vector<size_t> radices(size_t n) {
    std::vector<size_t> out;
    while (n % 8 == 0) {
        out.push_back(8);
        n /= 8;
    }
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
    double angle =
        sign * 2.0 * std::numbers::pi * static_cast<double>(k % n) / static_cast<double>(n);
    return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
}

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
    std::vector<float> wr;  // M x batch work values and their scratch
    std::vector<float> wi;
    std::vector<float> sr;
    std::vector<float> si;
};

// One Stockham pass: `m` groups of radix-p butterflies over `s` lanes each.
struct Stage {
    size_t p;
    size_t m;
    size_t s;
    std::vector<float> twr;  // w^(q r) for q < m, r = 1..p-1
    std::vector<float> twi;
    std::vector<float> root_re;  // e^(sign 2 pi i k / p), direct radices
    std::vector<float> root_im;
    std::unique_ptr<Chirp> chirp;
};

template <class V, class Butterfly>
void for_each_lane(const Stage& st, const float* xr, const float* xi, float* yr, float* yi,
                   Butterfly butterfly) {
    constexpr size_t lanes = lanes_of<V>;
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
            butterfly(l.lane(t), V{});
        }
        if constexpr (lanes == 16) {
            // A batch of eight more is common: the tail need not go one by one.
            for (; t + 8 <= s; t += 8) {
                butterfly(l.lane(t), Vec8{});
            }
        }
        for (; t < s; ++t) {
            butterfly(l.lane(t), 0.0f);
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
        case 8:
            for_each_lane<V>(st, xr, xi, yr, yi, [sign](const Lanes& l, auto tag) {
                butterfly8<decltype(tag)>(l, sign);
            });
            return;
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

template <class V>
V reversed(V v) {
    if constexpr (lanes_of<V> == 8) {
        return __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
    } else {
        return __builtin_shufflevector(v, v, 3, 2, 1, 0);
    }
}

// Transposes lanes x lanes values in registers: rows in, columns out. The
// loops here and in the tiles below are unrolled by force: left as loops, the
// arrays live on the stack and each shuffle goes through memory.
template <class V>
void transpose_block(V (&r)[lanes_of<V>]) {
    if constexpr (lanes_of<V> == 8) {
        V t[8], u[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; i += 2) {
            t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
            t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
        }
#pragma GCC unroll 8
        for (int i = 0; i < 8; i += 4) {
#pragma GCC unroll 8
            for (int j = 0; j < 2; ++j) {
                u[i + j] =
                    __builtin_shufflevector(t[i + j], t[i + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
                u[i + j + 2] =
                    __builtin_shufflevector(t[i + j], t[i + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            }
        }
        // u[0] holds rows 0-3 of columns 0 and 4, u[2] of columns 1 and 5,
        // u[1] of columns 2 and 6, u[3] of columns 3 and 7; u[4..7] the same for rows 4-7.
        const int order[4] = {0, 2, 1, 3};
#pragma GCC unroll 8
        for (int c = 0; c < 4; ++c) {
            V lo = u[order[c]], hi = u[order[c] + 4];
            r[c] = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 8, 9, 10, 11);
            r[c + 4] = __builtin_shufflevector(lo, hi, 4, 5, 6, 7, 12, 13, 14, 15);
        }
    } else {
        V t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
        V t1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
        V t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
        V t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
        r[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        r[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        r[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        r[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }
}

// to[k + cols * a] = from[a + rows * k] * w[k + cols * a], in tiles that
// stay in cache, each transposed in registers when both sides allow.
template <class V>
void transpose_twiddle(const float* fr, const float* fi, size_t rows, size_t cols, const float* wr,
                       const float* wi, float* tr, float* ti) {
    constexpr size_t w = lanes_of<V>;
    if (rows % w == 0 && cols % w == 0) {
        for (size_t a0 = 0; a0 < rows; a0 += w) {
            for (size_t k0 = 0; k0 < cols; k0 += w) {
                V re[w], im[w];
#pragma GCC unroll 16
                for (size_t j = 0; j < w; ++j) {
                    re[j] = load<V>(fr + a0 + rows * (k0 + j));
                    im[j] = load<V>(fi + a0 + rows * (k0 + j));
                }
                transpose_block(re);
                transpose_block(im);
#pragma GCC unroll 16
                for (size_t i = 0; i < w; ++i) {
                    size_t to = k0 + cols * (a0 + i);
                    V cr = load<V>(wr + to), ci = load<V>(wi + to);
                    store(tr + to, re[i] * cr - im[i] * ci);
                    store(ti + to, re[i] * ci + im[i] * cr);
                }
            }
        }
        return;
    }
    constexpr size_t kTile = 16;
    for (size_t a0 = 0; a0 < rows; a0 += kTile) {
        for (size_t k0 = 0; k0 < cols; k0 += kTile) {
            for (size_t a = a0; a < std::min(rows, a0 + kTile); ++a) {
                for (size_t k = k0; k < std::min(cols, k0 + kTile); ++k) {
                    float xr = fr[a + rows * k], xi = fi[a + rows * k];
                    size_t to = k + cols * a;
                    tr[to] = xr * wr[to] - xi * wi[to];
                    ti[to] = xr * wi[to] + xi * wr[to];
                }
            }
        }
    }
}

// zr[k] = x[2k], zi[k] = x[2k + 1].
template <class V>
void split_even_odd(const float* x, size_t h, float* zr, float* zi) {
    constexpr size_t w = lanes_of<V>;
    size_t k = 0;
    for (; k + w <= h; k += w) {
        V a = load<V>(x + 2 * k), b = load<V>(x + 2 * k + w);
        if constexpr (w == 8) {
            store(zr + k, __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14));
            store(zi + k, __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15));
        } else {
            store(zr + k, __builtin_shufflevector(a, b, 0, 2, 4, 6));
            store(zi + k, __builtin_shufflevector(a, b, 1, 3, 5, 7));
        }
    }
    for (; k < h; ++k) {
        zr[k] = x[2 * k];
        zi[k] = x[2 * k + 1];
    }
}

// x[2k] = zr[k], x[2k + 1] = zi[k]; with Add, added to what x holds.
template <class V, bool Add = false>
void join_even_odd(const float* zr, const float* zi, size_t h, float* x) {
    constexpr size_t w = lanes_of<V>;
    auto put = [x](size_t at, V v) {
        if constexpr (Add) {
            v += load<V>(x + at);
        }
        store(x + at, v);
    };
    size_t k = 0;
    for (; k + w <= h; k += w) {
        V a = load<V>(zr + k), b = load<V>(zi + k);
        if constexpr (w == 8) {
            put(2 * k, __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11));
            put(2 * k + w, __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15));
        } else {
            put(2 * k, __builtin_shufflevector(a, b, 0, 4, 1, 5));
            put(2 * k + w, __builtin_shufflevector(a, b, 2, 6, 3, 7));
        }
    }
    for (; k < h; ++k) {
        x[2 * k] = Add ? x[2 * k] + zr[k] : zr[k];
        x[2 * k + 1] = Add ? x[2 * k + 1] + zi[k] : zi[k];
    }
}

// Spectrum bins k of a real signal from the half-length transform Z of its
// even (real) and odd (imaginary) samples: X[k] = E + e^(-2 pi i k / N) O with
// E = (Z[k] + conj Z[h-k]) / 2 and O = (Z[k] - conj Z[h-k]) / 2i.
template <class T>
void forward_twist(T ar, T ai, T br, T bi, T c, T s, T& xr, T& xi) {
    T er = (ar + br) * 0.5f, ei = (ai - bi) * 0.5f;
    T orr = (ai + bi) * 0.5f, oi = (br - ar) * 0.5f;
    xr = er + orr * c + oi * s;
    xi = ei - orr * s + oi * c;
}

// Stores bins k of X, times those of H when it is given.
template <class T>
void put_bins(float* xr, float* xi, size_t k, T r, T i, const float* hr, const float* hi) {
    if (hr != nullptr) {
        const T fr = load<T>(hr + k), fi = load<T>(hi + k);
        const T pr = r * fr - i * fi;
        i = r * fi + i * fr;
        r = pr;
    }
    store(xr + k, r);
    store(xi + k, i);
}

// As in the inverse, bins k and h - k in pairs where both are wanted.
template <class V>
void real_forward_twist(const float* zr, const float* zi, size_t h, const float* cos,
                        const float* sin, size_t bins, const float* hr, const float* hi, float* xr,
                        float* xi) {
    constexpr size_t w = lanes_of<V>;
    auto one = [&](size_t k) {
        size_t a = k == h ? 0 : k;
        size_t b = k == 0 ? 0 : h - k;
        float rr, ri;
        forward_twist(zr[a], zi[a], zr[b], zi[b], cos[k], sin[k], rr, ri);
        put_bins(xr, xi, k, rr, ri, hr, hi);
    };
    one(0);
    // Z[h-k] for w consecutive k is w consecutive values read backwards.
    auto vector = [&](size_t k, V ar, V ai, V br, V bi) {
        V rr, ri;
        forward_twist(ar, ai, br, bi, load<V>(cos + k), load<V>(sin + k), rr, ri);
        put_bins(xr, xi, k, rr, ri, hr, hi);
    };
    // Below `single` the partner bin is not wanted.
    const size_t single = std::min(bins, h + 1 > bins ? h + 1 - bins : 1);
    size_t k = 1;
    for (; k + w <= single; k += w) {
        const size_t back = h - k - (w - 1);
        vector(k, load<V>(zr + k), load<V>(zi + k), reversed(load<V>(zr + back)),
               reversed(load<V>(zi + back)));
    }
    for (; k < single; ++k) {
        one(k);
    }
    for (; k < bins && 2 * (k + w) <= h + 1; k += w) {
        const size_t back = h - k - (w - 1);
        const V ar = load<V>(zr + k), ai = load<V>(zi + k);
        const V br = load<V>(zr + back), bi = load<V>(zi + back);
        vector(k, ar, ai, reversed(br), reversed(bi));
        vector(back, br, bi, reversed(ar), reversed(ai));
    }
    for (; k < bins && k + k <= h; ++k) {
        one(k);
        if (k + k < h) {
            one(h - k);
        }
    }
    if (bins > h) {
        one(h);
    }
}

// The half-length spectrum Z = E + i O of the even and odd samples, from the
// bins of a real signal's spectrum, X[0..h].
template <class T>
void inverse_twist(T ar, T ai, T br, T bi, T c, T s, T& zr, T& zi) {
    T dr = ar - br, di = ai + bi;
    T orr = dr * c - di * s, oi = dr * s + di * c;
    zr = ar + br - oi;
    zi = ai - bi + orr;
}

// Bins of X at k .. k + w into v, those from `bins` on zero.
template <class V>
void load_bins(const float* x, size_t k, size_t bins, V& v) {
    constexpr size_t w = lanes_of<V>;
    if (k + w <= bins) {
        v = load<V>(x + k);
        return;
    }
    float part[w] = {};
    for (size_t i = k; i < bins; ++i) {
        part[i - k] = x[i];
    }
    v = load<V>(part);
}

// Bins k and h - k give each other's outputs, so they go in pairs: each
// value is read once. The middle that no whole vectors reach goes one by one.
template <class V>
void real_inverse_twist(const float* xr, const float* xi, size_t h, size_t bins, const float* cos,
                        const float* sin, float* zr, float* zi) {
    constexpr size_t w = lanes_of<V>;
    auto bin = [bins](const float* x, size_t k) { return k < bins ? x[k] : 0.0f; };
    inverse_twist(xr[0], xi[0], bin(xr, h), bin(xi, h), cos[0], sin[0], zr[0], zi[0]);
    size_t k = 1;
    for (; 2 * (k + w) <= h + 1; k += w) {
        const size_t back = h - k - (w - 1);
        V ar, ai, br, bi, rr, ri;
        load_bins(xr, k, bins, ar);
        load_bins(xi, k, bins, ai);
        load_bins(xr, back, bins, br);
        load_bins(xi, back, bins, bi);
        inverse_twist(ar, ai, reversed(br), reversed(bi), load<V>(cos + k), load<V>(sin + k), rr,
                      ri);
        store(zr + k, rr);
        store(zi + k, ri);
        inverse_twist(br, bi, reversed(ar), reversed(ai), load<V>(cos + back), load<V>(sin + back),
                      rr, ri);
        store(zr + back, rr);
        store(zi + back, ri);
    }
    for (; k + k <= h && k < h; ++k) {
        for (size_t j : {k, h - k}) {
            inverse_twist(bin(xr, j), bin(xi, j), bin(xr, h - j), bin(xi, h - j), cos[j], sin[j],
                          zr[j], zi[j]);
            if (j + j == h) {
                break;
            }
        }
    }
}

// The passes that carry the work, each built for the widest vectors the
// machine has; chosen once per process.
struct Kernels {
    void (*stage)(const Stage&, float, const float*, const float*, float*, float*);
    void (*transpose)(const float*, const float*, size_t, size_t, const float*, const float*,
                      float*, float*);
    void (*split)(const float*, size_t, float*, float*);
    void (*join)(const float*, const float*, size_t, float*);
    void (*join_add)(const float*, const float*, size_t, float*);
    void (*forward_twist)(const float*, const float*, size_t, const float*, const float*, size_t,
                          const float*, const float*, float*, float*);
    void (*inverse_twist)(const float*, const float*, size_t, size_t, const float*, const float*,
                          float*, float*);
};

#if defined(__x86_64__)
#define PV_AVX2 __attribute__((target("avx2,fma"), flatten))
#define PV_AVX512 __attribute__((target("avx512f,avx2,fma"), flatten))

// Only the butterflies gain from sixteen lanes: the other passes are bound
// by memory and keep the eight-lane code.
PV_AVX512 void stage_avx512(const Stage& st, float sign, const float* xr, const float* xi,
                            float* yr, float* yi) {
    direct_stage<Vec16>(st, sign, xr, xi, yr, yi);
}

PV_AVX2 void stage_avx2(const Stage& st, float sign, const float* xr, const float* xi, float* yr,
                        float* yi) {
    direct_stage<Vec8>(st, sign, xr, xi, yr, yi);
}

PV_AVX2 void transpose_avx2(const float* fr, const float* fi, size_t rows, size_t cols,
                            const float* wr, const float* wi, float* tr, float* ti) {
    transpose_twiddle<Vec8>(fr, fi, rows, cols, wr, wi, tr, ti);
}

PV_AVX2 void split_avx2(const float* x, size_t h, float* zr, float* zi) {
    split_even_odd<Vec8>(x, h, zr, zi);
}

PV_AVX2 void join_avx2(const float* zr, const float* zi, size_t h, float* x) {
    join_even_odd<Vec8>(zr, zi, h, x);
}

PV_AVX2 void join_add_avx2(const float* zr, const float* zi, size_t h, float* x) {
    join_even_odd<Vec8, true>(zr, zi, h, x);
}

PV_AVX2 void forward_twist_avx2(const float* zr, const float* zi, size_t h, const float* cos,
                                const float* sin, size_t bins, const float* hr, const float* hi,
                                float* xr, float* xi) {
    real_forward_twist<Vec8>(zr, zi, h, cos, sin, bins, hr, hi, xr, xi);
}

PV_AVX2 void inverse_twist_avx2(const float* xr, const float* xi, size_t h, size_t bins,
                                const float* cos, const float* sin, float* zr, float* zi) {
    real_inverse_twist<Vec8>(xr, xi, h, bins, cos, sin, zr, zi);
}
#endif

constexpr Kernels kPortable{direct_stage<Vec4>,        transpose_twiddle<Vec4>,
                            split_even_odd<Vec4>,      join_even_odd<Vec4>,
                            join_even_odd<Vec4, true>, real_forward_twist<Vec4>,
                            real_inverse_twist<Vec4>};

const Kernels& kernels(FftCode code) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    static const bool avx512 = avx2 && __builtin_cpu_supports("avx512f");
    static constexpr Kernels kAvx2{stage_avx2,    transpose_avx2,     split_avx2,        join_avx2,
                                   join_add_avx2, forward_twist_avx2, inverse_twist_avx2};
    static constexpr Kernels kAvx512{stage_avx512,      transpose_avx2, split_avx2,
                                     join_avx2,         join_add_avx2,  forward_twist_avx2,
                                     inverse_twist_avx2};
    if (code == FftCode::Widest && avx512) {
        return kAvx512;
    }
    if (code != FftCode::Portable && avx2) {
        return kAvx2;
    }
#endif
    (void)code;
    return kPortable;
}

// `batch` transforms of one length, interleaved: value j of transform t sits
// at t + batch * j. The batch is the innermost loop, so it vectorises.
class BatchFft {
  public:
    // The twiddles come from `roots` when given (its order a multiple of the
    // length), else from sin and cos.
    BatchFft(size_t length, size_t batch, FftDirection direction, const Kernels& kernels,
             const UnitRoots* roots = nullptr)
        : kernels_(kernels), sign_(direction == FftDirection::Forward ? -1.0f : 1.0f) {
        size_t s = batch;
        size_t rest = length;
        for (size_t p : radices(length)) {
            Stage stage{p, rest / p, s, {}, {}, {}, {}, {}};
            stage.twr.resize(stage.m * (p - 1));
            stage.twi.resize(stage.m * (p - 1));
            for (size_t q = 0; q < stage.m; ++q) {
                for (size_t r = 1; r < p; ++r) {
                    auto [c, sn] =
                        roots != nullptr ? root(*roots, q * r, rest) : unit(sign_, q * r, rest);
                    stage.twr[q * (p - 1) + r - 1] = c;
                    stage.twi[q * (p - 1) + r - 1] = sn;
                }
            }
            if (p > 5 && p != 8 && p <= kLargestDirectPrime) {
                for (size_t k = 0; k < p; ++k) {
                    auto [c, sn] = unit(sign_, k, p);
                    stage.root_re.push_back(c);
                    stage.root_im.push_back(sn);
                }
            } else if (p > kLargestDirectPrime) {
                stage.chirp = make_chirp(stage);
            }
            stages_.push_back(std::move(stage));
            s *= p;
            rest /= p;
        }
    }

    // Passes go back and forth between the values and a scratch of the same
    // size; true when the result ends in the scratch.
    bool run(float* re, float* im, float* sr, float* si) {
        bool in_scratch = false;
        for (Stage& stage : stages_) {
            if (in_scratch) {
                run_stage(stage, sr, si, re, im);
            } else {
                run_stage(stage, re, im, sr, si);
            }
            in_scratch = !in_scratch;
        }
        return in_scratch;
    }

  private:
    // e^(sign 2 pi i k / n) from the table.
    std::pair<float, float> root(const UnitRoots& roots, size_t k, size_t n) const {
        auto [c, s] = roots(k % n * (roots.size() / n));
        return {static_cast<float>(c), static_cast<float>(sign_ * s)};
    }

    std::unique_ptr<Chirp> make_chirp(const Stage& stage) {
        const size_t p = stage.p;
        auto chirp = std::make_unique<Chirp>();
        const size_t m = smallest_smooth_at_least(2 * p - 1);
        const size_t batch = stage.s * stage.m;
        chirp->length = m;
        // j^2 is reduced modulo 2p first, so the angle stays exact for large j.
        auto chirp_at = [&](size_t j, double sign) {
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
            if (j > 0) {
                chirp->kr[m - j] = static_cast<float>(c);
                chirp->ki[m - j] = static_cast<float>(s);
            }
        }
        BatchFft spectrum(m, 1, FftDirection::Forward, kernels_);
        std::vector<float> scratch_re(m), scratch_im(m);
        if (spectrum.run(chirp->kr.data(), chirp->ki.data(), scratch_re.data(),
                         scratch_im.data())) {
            chirp->kr.swap(scratch_re);
            chirp->ki.swap(scratch_im);
        }
        const float inv_m = 1.0f / static_cast<float>(m);
        for (size_t j = 0; j < m; ++j) {
            chirp->kr[j] *= inv_m;
            chirp->ki[j] *= inv_m;
        }
        const size_t rest = p * stage.m;
        for (size_t q = 0; q < stage.m; ++q) {
            for (size_t r = 0; r < p; ++r) {
                auto [wc, ws] = unit(sign_, q * r, rest);
                double c = chirp->cr[r], s = chirp->ci[r];
                chirp->pr.push_back(static_cast<float>(c * wc - s * ws));
                chirp->pi.push_back(static_cast<float>(c * ws + s * wc));
            }
        }
        chirp->forward = std::make_unique<BatchFft>(m, batch, FftDirection::Forward, kernels_);
        chirp->inverse = std::make_unique<BatchFft>(m, batch, FftDirection::Inverse, kernels_);
        chirp->wr.resize(m * batch);
        chirp->wi.resize(m * batch);
        chirp->sr.resize(m * batch);
        chirp->si.resize(m * batch);
        return chirp;
    }

    void run_stage(Stage& st, const float* xr, const float* xi, float* yr, float* yi) {
        if (st.chirp) {
            run_chirp(st, xr, xi, yr, yi);
        } else {
            kernels_.stage(st, sign_, xr, xi, yr, yi);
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
        std::fill(wr + batch * p, wr + batch * c.length, 0.0f);
        std::fill(wi + batch * p, wi + batch * c.length, 0.0f);
        float* sr = c.sr.data();
        float* si = c.si.data();
        if (c.forward->run(wr, wi, sr, si)) {
            std::swap(wr, sr);
            std::swap(wi, si);
        }
        for (size_t j = 0; j < c.length; ++j) {
            const float fr = c.kr[j], fi = c.ki[j];
            for (size_t u = 0; u < batch; ++u) {
                float ar = wr[u + batch * j], ai = wi[u + batch * j];
                wr[u + batch * j] = ar * fr - ai * fi;
                wi[u + batch * j] = ar * fi + ai * fr;
            }
        }
        if (c.inverse->run(wr, wi, sr, si)) {
            std::swap(wr, sr);
            std::swap(wi, si);
        }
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

    const Kernels& kernels_;
    float sign_;
    std::vector<Stage> stages_;
};

// Splits n = rows x cols with both sides long enough to fill the vector lanes:
// the most even split, and where no chirp stage is needed, the fewest passes
// over the values before that; 0 when no such split exists.
size_t split_for_lanes(size_t n) {
    const std::vector<size_t> factors = radices(n);
    const bool smooth = factors.empty() || factors.back() <= kLargestDirectPrime;
    size_t best = 0;
    double best_score = 0.0;
    for (size_t cols = 16; cols * 16 <= n; ++cols) {
        if (n % cols != 0) {
            continue;
        }
        size_t rows = n / cols;
        double score = std::fabs(std::log2(static_cast<double>(rows) / cols)) / 64.0;
        if (smooth) {
            score += static_cast<double>(radices(rows).size() + radices(cols).size());
        }
        if (rows % kLanes != 0) {
            score += 64.0;
        }
        if (cols % kLanes != 0) {
            score += 64.0;
        }
        if (best == 0 || score < best_score) {
            best = cols;
            best_score = score;
        }
    }
    return best;
}

}  // namespace

UnitRoots::UnitRoots(size_t n) : n_(std::max<size_t>(n, 1)) {
    // Each halving of the range the symmetry of n allows.
    size_t last = n_ - 1;
    if (n_ % 8 == 0) {
        last = n_ / 8;
    } else if (n_ % 4 == 0) {
        last = n_ / 4;
    } else if (n_ % 2 == 0) {
        last = n_ / 2;
    }
    cos_.resize(last + 1);
    sin_.resize(last + 1);
    auto angle = [this](size_t k) {
        return 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n_);
    };
    // Each entry the sum of a coarse and a fine angle: a few calls in all
    // rather than two per entry, and the error a few parts in 1e16.
    constexpr size_t kFine = 64;
    double fine_cos[kFine], fine_sin[kFine];
    for (size_t j = 0; j < kFine; ++j) {
        fine_cos[j] = std::cos(angle(j));
        fine_sin[j] = std::sin(angle(j));
    }
    for (size_t k0 = 0; k0 <= last; k0 += kFine) {
        const double c = std::cos(angle(k0)), s = std::sin(angle(k0));
        for (size_t k = k0, j = 0; k <= last && j < kFine; ++k, ++j) {
            cos_[k] = c * fine_cos[j] - s * fine_sin[j];
            sin_[k] = s * fine_cos[j] + c * fine_sin[j];
        }
    }
}

void UnitRoots::fill(size_t m, size_t count, float* c, float* s) const {
    const size_t step = n_ / m;
    const size_t direct = m % 8 == 0 ? std::min(count, m / 8 + 1) : count;
    for (size_t j = 0; j < direct; ++j) {
        // The first octant is stored as it is.
        auto [cj, sj] = m % 8 == 0 ? std::pair{cos_[j * step], sin_[j * step]} : (*this)(j * step);
        c[j] = static_cast<float>(cj);
        s[j] = static_cast<float>(sj);
    }
    const size_t quarter = m / 4, half = m / 2;
    size_t j = direct;
    for (; j < count && j <= quarter; ++j) {
        c[j] = s[quarter - j];
        s[j] = c[quarter - j];
    }
    for (; j < count && j <= half; ++j) {
        c[j] = -c[half - j];
        s[j] = s[half - j];
    }
    for (; j < count; ++j) {
        c[j] = c[m - j];
        s[j] = -s[m - j];
    }
}

bool UnitRoots::holds(size_t m) const {
    if (m == n_) {
        return true;
    }
    if (m == 0 || m % 8 != 0 || n_ % m != 0) {
        return false;
    }
    const size_t step = n_ / m;
    return (step & (step - 1)) == 0;
}

// A length n = rows x cols is done as `rows` interleaved transforms of length
// cols, a twiddled transpose, and `cols` interleaved transforms of length rows,
// so every pass runs over a long contiguous batch.
struct Fft::Plan {
    size_t n;
    const Kernels* kernels;
    size_t rows = 0;
    size_t cols = 0;
    std::unique_ptr<BatchFft> whole;
    std::unique_ptr<BatchFft> first;
    std::unique_ptr<BatchFft> second;
    std::vector<float> twr;  // twiddle of transposed element k2 + cols * a
    std::vector<float> twi;
    std::vector<float> sr;  // scratch for in-place runs
    std::vector<float> si;
};

Fft::Fft(size_t size, FftDirection direction, FftCode code)
    : Fft(size, direction, code, UnitRoots(size)) {}

Fft::Fft(size_t size, FftDirection direction, FftCode code, const UnitRoots& roots)
    : plan_(std::make_unique<Plan>()) {
    Plan& plan = *plan_;
    plan.n = size;
    plan.kernels = &kernels(code);
    if (size <= 1) {
        return;
    }
    size_t cols = split_for_lanes(size);
    plan.sr.resize(size);
    plan.si.resize(size);
    if (cols == 0) {
        plan.whole = std::make_unique<BatchFft>(size, 1, direction, *plan.kernels, &roots);
        return;
    }
    plan.cols = cols;
    plan.rows = size / cols;
    plan.first = std::make_unique<BatchFft>(cols, plan.rows, direction, *plan.kernels, &roots);
    plan.second = std::make_unique<BatchFft>(plan.rows, cols, direction, *plan.kernels, &roots);
    const double sign = direction == FftDirection::Forward ? -1.0 : 1.0;
    // Every root of the size once, then each twiddle picked from them.
    std::vector<float> circle_re(size), circle_im(size);
    roots.fill(size, size, circle_re.data(), circle_im.data());
    const float sign_f = static_cast<float>(sign);
    plan.twr.resize(size);
    plan.twi.resize(size);
    for (size_t a = 0; a < plan.rows; ++a) {
        for (size_t k2 = 0, power = 0; k2 < cols; ++k2) {
            plan.twr[k2 + cols * a] = circle_re[power];  // a * k2 modulo the size
            plan.twi[k2 + cols * a] = sign_f * circle_im[power];
            power += a;
            power = power >= size ? power - size : power;
        }
    }
}

Fft::~Fft() = default;
Fft::Fft(Fft&&) noexcept = default;
Fft& Fft::operator=(Fft&&) noexcept = default;

size_t Fft::size() const {
    return plan_->n;
}

bool Fft::run(float* re, float* im, float* sr, float* si) {
    Plan& plan = *plan_;
    if (plan.whole) {
        return plan.whole->run(re, im, sr, si);
    }
    if (!plan.first) {
        return false;
    }
    // Element a + rows * b: transform over b for every a.
    bool first_in_scratch = plan.first->run(re, im, sr, si);
    float* fr = first_in_scratch ? sr : re;
    float* fi = first_in_scratch ? si : im;
    float* gr = first_in_scratch ? re : sr;
    float* gi = first_in_scratch ? im : si;
    plan.kernels->transpose(fr, fi, plan.rows, plan.cols, plan.twr.data(), plan.twi.data(), gr, gi);
    // Element k2 + cols * a: transform over a for every k2, giving X[k2 + cols * k1].
    bool second_in_scratch = plan.second->run(gr, gi, fr, fi);
    float* result = second_in_scratch ? fr : gr;
    return result == sr;
}

void Fft::run(float* re, float* im) {
    Plan& plan = *plan_;
    if (run(re, im, plan.sr.data(), plan.si.data())) {
        std::memcpy(re, plan.sr.data(), plan.n * sizeof(float));
        std::memcpy(im, plan.si.data(), plan.n * sizeof(float));
    }
}

RealFft::RealFft(size_t size, FftDirection direction, FftCode code)
    : RealFft(size, direction, code, UnitRoots(size)) {}

RealFft::RealFft(size_t size, FftDirection direction, FftCode code, const UnitRoots& roots)
    : half_(size / 2),
      fft_(half_, direction, code, roots),
      cos_(half_ + 1),
      sin_(half_ + 1),
      work_(4 * (half_ + kStagger)) {
    roots.fill(size, half_ + 1, cos_.data(), sin_.data());
}

void RealFft::forward(const float* x, float* re, float* im, size_t bins) {
    forward(x, size(), re, im, bins);
}

void RealFft::forward(const float* x, size_t length, float* re, float* im, size_t bins) {
    forward_times(x, length, nullptr, nullptr, re, im, bins);
}

void RealFft::forward_times(const float* x, size_t length, const float* hr, const float* hi,
                            float* re, float* im, size_t bins) {
    const Kernels& k = *fft_.plan_->kernels;
    float* zr = part(0);
    float* zi = part(1);
    length = std::min(length, size());
    const size_t pairs = length / 2;
    k.split(x, pairs, zr, zi);
    if (pairs < half_) {
        zr[pairs] = length % 2 == 1 ? x[length - 1] : 0.0f;
        zi[pairs] = 0.0f;
        std::fill(zr + pairs + 1, zr + half_, 0.0f);
        std::fill(zi + pairs + 1, zi + half_, 0.0f);
    }
    bool in_scratch = fft_.run(zr, zi, part(2), part(3));
    k.forward_twist(in_scratch ? part(2) : zr, in_scratch ? part(3) : zi, half_, cos_.data(),
                    sin_.data(), std::min(bins, half_ + 1), hr, hi, re, im);
}

void RealFft::inverse(const float* re, const float* im, size_t bins, float* x) {
    inverse(re, im, bins, x, fft_.plan_->kernels->join);
}

void RealFft::inverse_add(const float* re, const float* im, size_t bins, float* x) {
    inverse(re, im, bins, x, fft_.plan_->kernels->join_add);
}

void RealFft::inverse(const float* re, const float* im, size_t bins, float* x, JoinFn join) {
    bins = std::min(bins, half_ + 1);
    const Kernels& k = *fft_.plan_->kernels;
    float* zr = part(0);
    float* zi = part(1);
    k.inverse_twist(re, im, half_, bins, cos_.data(), sin_.data(), zr, zi);
    bool in_scratch = fft_.run(zr, zi, part(2), part(3));
    join(in_scratch ? part(2) : zr, in_scratch ? part(3) : zi, half_, x);
}

}  // namespace parlow
