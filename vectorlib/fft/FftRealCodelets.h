#pragma once

// Real codelets of orders 0 to 5, included by FftCodelets.cpp only: the
// whole real transform of 1 to 32 points in scalar single precision (order 5,
// which no order reaches, builds on the 16-point complex member).  Every
// sum, difference and product is rounded on its own in the groupings written
// here, so the three builds give the same bits.  A scaled member multiplies
// each first-stage value (those formed directly from two inputs, or the one
// input of order 0) by the scale right after forming it; everything after is
// the plain member's arithmetic.  Each member reads all its inputs before it
// writes, so src may be dst.

#include "FftComplexCodelets.h"

namespace VP_NS {
namespace {

constexpr float kR = 0.70710677f;   // sqrt(1/2)
constexpr float kK = 0.9238795f;    // cos(pi/8)
constexpr float kL = 0.38268343f;   // sin(pi/8)
constexpr float kQ = 1.4142135f;    // sqrt(2)

// Applies the scale of a scaled member to a first-stage value.
template <bool Scaled>
struct FirstStage
{
    float scale;
    float operator()(float v) const
    {
        if constexpr (Scaled)
            return v * scale;
        else
            return v;
    }
};

template <int Order, bool Scaled>
void realForward(const float* x, float* y, float scale)
{
    const FirstStage<Scaled> f{scale};
    if constexpr (Order == 0) {
        y[0] = f(x[0]);
    } else if constexpr (Order == 1) {
        const float y0 = f(x[0] + x[1]);
        const float y1 = f(x[0] - x[1]);
        y[0] = y0;
        y[1] = y1;
    } else if constexpr (Order == 2) {
        const float a = f(x[0] + x[2]);
        const float b = f(x[1] + x[3]);
        const float d0 = f(x[0] - x[2]);
        const float d1 = f(x[3] - x[1]);
        y[0] = a + b;
        y[1] = a - b;
        y[2] = d0;
        y[3] = d1;
    } else if constexpr (Order == 3) {
        float s[4];
        float d[4];
        for (int j = 0; j < 4; ++j) {
            s[j] = f(x[j] + x[j + 4]);
            d[j] = f(x[j] - x[j + 4]);
        }
        const float e = s[0] + s[2];
        const float o = s[1] + s[3];
        const float p = kR * (d[1] - d[3]);
        const float q = kR * (d[1] + d[3]);
        y[0] = e + o;
        y[1] = e - o;
        y[2] = d[0] + p;
        y[3] = (-q) - d[2];
        y[4] = s[0] - s[2];
        y[5] = 0.0f - (s[1] - s[3]);
        y[6] = d[0] - p;
        y[7] = d[2] - q;
    } else if constexpr (Order == 4) {
        float s[8];
        float d[8];
        for (int j = 0; j < 8; ++j)
            s[j] = f(x[j] + x[j + 8]);
        for (int j = 0; j < 4; ++j)
            d[j] = f(x[j] - x[j + 8]);
        for (int j = 4; j < 8; ++j)
            d[j] = f(x[j + 8] - x[j]);
        // Even bins: an 8-point real transform of the sums.
        const float t0 = s[0] + s[4], t1 = s[2] + s[6], t2 = s[1] + s[5], t3 = s[3] + s[7];
        const float u0 = s[0] - s[4], u1 = s[2] - s[6], u2 = s[1] - s[5], u3 = s[3] - s[7];
        const float v = kR * u2 - kR * u3;
        const float w = (-(kR * u3)) - kR * u2;
        // Odd bins: the differences turned by exp(-2 pi i j / 16).
        const float p = kR * (d[2] + d[6]);
        const float q = kR * (d[6] - d[2]);
        const float a = d[0] + p, b = d[0] - p, e = d[4] + q, g = d[4] - q;
        const float c1 = kK * d[1] + kL * d[5];
        const float c2 = kL * d[3] + kK * d[7];
        const float c3 = kK * d[5] - kL * d[1];
        const float c4 = kL * d[7] - kK * d[3];
        y[0] = (t0 + t1) + (t2 + t3);
        y[1] = (t0 + t1) - (t2 + t3);
        y[2] = a + (c1 + c2);
        y[3] = e + (c3 + c4);
        y[4] = u0 + v;
        y[5] = w - u1;
        y[6] = b - (c3 - c4);
        y[7] = (c2 - c1) - g;
        y[8] = t0 - t1;
        y[9] = t3 - t2;
        y[10] = b + (c3 - c4);
        y[11] = (c2 - c1) + g;
        y[12] = u0 - v;
        y[13] = w + u1;
        y[14] = a - (c1 + c2);
        y[15] = (c3 + c4) - e;
    } else {
        static_assert(Order == 5);
        // Split in frequency like order 4: the sums give the even bins (the
        // order-4 member), the differences turned by exp(-2 pi i j / 32) give
        // the odd bins (the first half of a 16-point complex DFT).
        float s[16];
        float turned[32];
        for (int j = 0; j < 16; ++j) {
            s[j] = f(x[j] + x[j + 16]);
            const float d = f(x[j] - x[j + 16]);
            turned[2 * j] = d * cosTurn(j, 32);
            turned[2 * j + 1] = d * -sinTurn(j, 32);
        }
        float even[16];
        float odd[32];
        realForward<4, false>(s, even, 1.0f);
        member<4, false, false>(turned, odd, 1.0f);
        y[0] = even[0];
        y[1] = even[1];
        for (int m = 1; m < 8; ++m) {
            y[4 * m] = even[2 * m];
            y[4 * m + 1] = even[2 * m + 1];
        }
        for (int k = 0; k < 8; ++k) {
            y[4 * k + 2] = odd[2 * k];
            y[4 * k + 3] = odd[2 * k + 1];
        }
    }
}

template <int Order, bool Scaled>
void realInverse(const float* p, float* y, float scale)
{
    const FirstStage<Scaled> f{scale};
    if constexpr (Order == 2) {
        const float g0 = f(p[0] + p[1]);
        const float g1 = f(p[0] - p[1]);
        const float h0 = f(p[2] + p[2]);
        const float h1 = f(p[3] + p[3]);
        y[0] = g0 + h0;
        y[1] = g1 - h1;
        y[2] = g0 - h0;
        y[3] = g1 + h1;
    } else if constexpr (Order == 3) {
        const float g0 = f(p[0] + p[1]);
        const float g1 = f(p[0] - p[1]);
        const float h0 = f(p[4] + p[4]);
        const float h1 = f(p[5] + p[5]);
        const float a = f(p[2] + p[6]);
        const float b = f(p[2] - p[6]);
        const float e = f(p[3] + p[7]);
        const float g = f(p[3] - p[7]);
        const float t = kQ * (b - e);
        const float u = kQ * (b + e);
        const float gp = g0 + h0, gm = g0 - h0, kp = g1 + h1, km = g1 - h1;
        y[0] = gp + (a + a);
        y[1] = km + t;
        y[2] = gm - (g + g);
        y[3] = kp - u;
        y[4] = gp - (a + a);
        y[5] = km - t;
        y[6] = gm + (g + g);
        y[7] = kp + u;
    } else if constexpr (Order == 4) {
        const float g0 = f(p[0] + p[1]), g1 = f(p[0] - p[1]);
        const float h0 = f(p[8] + p[8]), h1 = f(p[9] + p[9]);
        const float m0 = f(p[4] + p[12]), m1 = f(p[4] - p[12]);
        const float m2 = f(p[5] + p[13]), m3 = f(p[5] - p[13]);
        const float b0 = f(p[2] + p[14]), b1 = f(p[2] - p[14]);
        const float b2 = f(p[10] + p[6]), b3 = f(p[10] - p[6]);
        const float b4 = f(p[3] + p[15]), b5 = f(p[3] - p[15]);
        const float b6 = f(p[11] + p[7]), b7 = f(p[11] - p[7]);
        // Even part, from the even-numbered bins.
        const float e0 = (g0 + h0) + (m0 + m0), e4 = (g0 + h0) - (m0 + m0);
        const float e2 = (g0 - h0) - (m3 + m3), e6 = (g0 - h0) + (m3 + m3);
        const float a0 = b0 + b2, a1 = b5 + b7;
        const float z0 = kR * ((b0 - b2) - (b5 - b7));
        const float z1 = kR * ((b0 - b2) + (b5 - b7));
        // Odd part, from the odd-numbered bins.
        const float o1 = (g1 - h1) + kQ * (m1 - m2), o5 = (g1 - h1) - kQ * (m1 - m2);
        const float o3 = (g1 + h1) - kQ * (m1 + m2), o7 = (g1 + h1) + kQ * (m1 + m2);
        const float w0 = kK * (b1 - b6) - kL * (b4 + b3);
        const float w1 = kK * (b4 + b3) + kL * (b1 - b6);
        const float w2 = kL * (b1 + b6) - kK * (b4 - b3);
        const float w3 = kL * (b4 - b3) + kK * (b1 + b6);
        y[0] = e0 + (a0 + a0);
        y[8] = e0 - (a0 + a0);
        y[1] = o1 + (w0 + w0);
        y[9] = o1 - (w0 + w0);
        y[2] = e2 + (z0 + z0);
        y[10] = e2 - (z0 + z0);
        y[3] = o3 + (w2 + w2);
        y[11] = o3 - (w2 + w2);
        y[4] = e4 - (a1 + a1);
        y[12] = e4 + (a1 + a1);
        y[5] = o5 - (w1 + w1);
        y[13] = o5 + (w1 + w1);
        y[6] = e6 - (z1 + z1);
        y[14] = e6 + (z1 + z1);
        y[7] = o7 - (w3 + w3);
        y[15] = o7 + (w3 + w3);
    } else {
        static_assert(Order == 5);
        // The mirror of the forward member: y(n) and y(n+16) are the sum and
        // the difference of the even part (the order-4 member on the even
        // bins) and the odd part (a 16-point complex inverse DFT of the odd
        // bins, turned by exp(2 pi i n / 32)).  The scaled form scales each
        // input on loading.
        float q[32];
        for (int i = 0; i < 32; ++i)
            q[i] = f(p[i]);
        float evenBins[16] = {q[0], q[1]};
        for (int m = 1; m < 8; ++m) {
            evenBins[2 * m] = q[4 * m];
            evenBins[2 * m + 1] = q[4 * m + 1];
        }
        // Odd bins X1, X3, ..., X31; the upper half mirrors the lower.
        float oddBins[32];
        for (int m = 0; m < 8; ++m) {
            oddBins[2 * m] = q[4 * m + 2];
            oddBins[2 * m + 1] = q[4 * m + 3];
            oddBins[2 * (15 - m)] = q[4 * m + 2];
            oddBins[2 * (15 - m) + 1] = -q[4 * m + 3];
        }
        float even[16];
        float odd[32];
        realInverse<4, false>(evenBins, even, 1.0f);
        member<4, true, false>(oddBins, odd, 1.0f);
        for (int n = 0; n < 16; ++n) {
            const float o = cosTurn(n, 32) * odd[2 * n] - sinTurn(n, 32) * odd[2 * n + 1];
            y[n] = even[n] + o;
            y[n + 16] = even[n] - o;
        }
    }
}

template <int Order>
void fftRealForwardCodelet(const float* src, float* dst)
{
    realForward<Order, false>(src, dst, 1.0f);
}

template <int Order>
void fftRealForwardCodeletScaled(const float* src, float* dst, float scale)
{
    realForward<Order, true>(src, dst, scale);
}

template <int Order>
void fftRealInverseCodelet(const float* src, float* dst)
{
    realInverse<Order, false>(src, dst, 1.0f);
}

template <int Order>
void fftRealInverseCodeletScaled(const float* src, float* dst, float scale)
{
    realInverse<Order, true>(src, dst, scale);
}

}  // namespace
}  // namespace VP_NS
