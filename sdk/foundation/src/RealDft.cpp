// The generic level's real FFT: the n real samples are treated as n/2
// complex pairs, transformed by an iterative radix-2 complex FFT, and the
// two interleaved half-spectra are separated by the usual real-spectrum
// recombination. Twiddles are computed in double precision and rounded once,
// which keeps the error close to the best single precision can give.

#include "foundation/RealDft.h"
#include "FourFloats.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

using namespace fourfloats;

// Table layout inside w, for the largest size N the tables were built for:
//   w[0 .. N/2)        cos/sin pairs of e^(-2 pi i k / (N/2)), k < N/4
//   w[N/2 .. N + 2)    cos/sin pairs of e^(-2 pi i k / N),     k <= N/4
// ip[0] = N/4 (0 = no tables yet), ip[1] = N/4.
void buildTables(int n, int* ip, float* w)
{
    const int half = n / 2;
    const double twoPi = 6.283185307179586476925286766559;
    for (int k = 0; k < n / 4; ++k) {
        const double angle = twoPi * k / half;
        w[2 * k] = static_cast<float>(std::cos(angle));
        w[2 * k + 1] = static_cast<float>(-std::sin(angle));
    }
    float* r = w + half;
    for (int k = 0; k <= n / 4; ++k) {
        const double angle = twoPi * k / n;
        r[2 * k] = static_cast<float>(std::cos(angle));
        r[2 * k + 1] = static_cast<float>(-std::sin(angle));
    }
    ip[0] = n / 4;
    ip[1] = n / 4;
}

void bitReversePairs(float* a, int m)
{
    for (int i = 1, j = 0; i < m; ++i) {
        int bit = m >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(a[2 * i], a[2 * j]);
            std::swap(a[2 * i + 1], a[2 * j + 1]);
        }
    }
}

// One butterfly: x = v w, then v = u - x and u = u + x.
inline void butterfly(float* u, float* v, float wr, float wi)
{
    const float xr = v[0] * wr - v[1] * wi;
    const float xi = v[0] * wi + v[1] * wr;
    v[0] = u[0] - xr;
    v[1] = u[1] - xi;
    u[0] = u[0] + xr;
    u[1] = u[1] + xi;
}

// In-place complex FFT of m pairs (bit-reversed input). Sign = +1 uses the
// table's e^(-i..) twiddles (forward), -1 their conjugates (backward).
// `tw` holds pairs for a transform of `tableSize` points; stride scales it.
// From the second stage on, two neighbouring butterflies share a vector:
// each lane computes exactly the products, sums and differences of the
// butterfly above (x = v w as vr w + vi (i w), the sign of the even lanes'
// second term applied by an exact negation).
template <int Sign>
void complexFft(float* a, int m, const float* tw, int tableSize)
{
    const Float4 alternate = {-1.0f, 1.0f, -1.0f, 1.0f};
    for (int len = 2; len <= m; len <<= 1) {
        const int halfLen = len >> 1;
        const int stride = tableSize / len;
        if (halfLen == 1) {
            const float wr = tw[0];
            const float wi = Sign > 0 ? tw[1] : -tw[1];
            for (int start = 0; start < m; start += len)
                butterfly(a + 2 * start, a + 2 * start + 2, wr, wi);
            continue;
        }
        for (int start = 0; start < m; start += len) {
            for (int j = 0; j < halfLen; j += 2) {
                const float* w0 = tw + 2 * j * stride;
                const float* w1 = w0 + 2 * stride;
                Float4 w = {w0[0], w0[1], w1[0], w1[1]};
                if constexpr (Sign < 0)
                    w = w * Float4{1.0f, -1.0f, 1.0f, -1.0f};
                float* u = a + 2 * (start + j);
                float* v = u + 2 * halfLen;
                const Float4 vs = load4(v);
                const Float4 real = __builtin_shuffle(vs, Int4{0, 0, 2, 2});
                const Float4 imag = __builtin_shuffle(vs, Int4{1, 1, 3, 3});
                const Float4 swapped = __builtin_shuffle(w, Int4{1, 0, 3, 2});
                const Float4 x = real * w + (imag * swapped) * alternate;
                const Float4 us = load4(u);
                store4(v, us - x);
                store4(u, us + x);
            }
        }
    }
}

} // namespace

int realDftIpSize(int n)
{
    return 2 + static_cast<int>(std::sqrt(static_cast<double>(n / 2)));
}

int realDftWSize(int n)
{
    return 5 * n / 4 + 1;
}

void realDft(int n, int direction, float* a, int* ip, float* w)
{
    if (n < 4)
        return;
    if (n > 4 * ip[0])
        buildTables(n, ip, w);

    const int builtN = 4 * ip[0];
    const int m = n / 2;
    const float* twiddles = w;          // for a builtN/2-point complex FFT
    const float* recombine = w + builtN / 2;
    const int rStride = builtN / n;     // e^(-2 pi i k / n) = recombine[k * rStride]

    if (direction > 0) {
        bitReversePairs(a, m);
        complexFft<+1>(a, m, twiddles, builtN / 2);
        // X(k) = (Z(k) + conj Z(m-k)) / 2 + W^k (Z(k) - conj Z(m-k)) / (2i)
        for (int k = 1; k <= m / 2; ++k) {
            const int mk = m - k;
            const float zr = a[2 * k], zi = a[2 * k + 1];
            const float yr = a[2 * mk], yi = a[2 * mk + 1];
            const float er = 0.5f * (zr + yr), ei = 0.5f * (zi - yi);
            const float or_ = 0.5f * (zi + yi), oi = -0.5f * (zr - yr);
            const float wr = recombine[2 * k * rStride], wi = recombine[2 * k * rStride + 1];
            const float tr = wr * or_ - wi * oi, ti = wr * oi + wi * or_;
            a[2 * k] = er + tr;
            a[2 * k + 1] = ei + ti;
            if (mk != k) {
                // X(m-k) = conj(E(k)) - conj(W^k O(k))
                a[2 * mk] = er - tr;
                a[2 * mk + 1] = ti - ei;
            }
        }
        const float t = a[0];
        a[0] = t + a[1];
        a[1] = t - a[1];
    } else {
        const float x0 = a[0], xm = a[1];
        a[0] = 0.5f * (x0 + xm);
        a[1] = 0.5f * (x0 - xm);
        for (int k = 1; k <= m / 2; ++k) {
            const int mk = m - k;
            const float xr = a[2 * k], xi = a[2 * k + 1];
            const float yr = a[2 * mk], yi = -a[2 * mk + 1]; // conj X(m-k)
            const float er = 0.5f * (xr + yr), ei = 0.5f * (xi + yi);
            const float dr = 0.5f * (xr - yr), di = 0.5f * (xi - yi);
            // O = D / W^k = D * conj(W^k)
            const float wr = recombine[2 * k * rStride], wi = -recombine[2 * k * rStride + 1];
            const float or_ = dr * wr - di * wi, oi = dr * wi + di * wr;
            // Z(k) = E + i O ; Z(m-k) = conj(E) + i conj(O)
            a[2 * k] = er - oi;
            a[2 * k + 1] = ei + or_;
            if (mk != k) {
                a[2 * mk] = er + oi;
                a[2 * mk + 1] = or_ - ei;
            }
        }
        bitReversePairs(a, m);
        complexFft<-1>(a, m, twiddles, builtN / 2);
    }
}
