#pragma once

// Complex codelets, included by FftCodelets.cpp only: straight-line forward
// and inverse DFTs of 2^k interleaved complex values.  The members that the
// transforms reach (16 to 64 points) run a two-stage scheme n = R1 x R2 on
// the build's vectors: R1-point butterflies over columns of stride R2 with
// consecutive r in the lanes, the twiddles W_n^(r q), a transpose of V x V
// blocks, then R2-point butterflies with consecutive q in the lanes, whose
// results are consecutive outputs. Every operation is rounded on its own and
// the plain members make the same operations on every element in every
// build, so they agree bit for bit.  An inverse member is the forward member
// of the same size, scale placement and alignment path applied to the
// conjugated input, with the result conjugated: conj(F(conj(X))).
// Conjugation is a sign flip, so this turns every rotation the other way and
// keeps every rounding.  Each member loads its whole input before it stores,
// so src may be dst.

#include "FftBuild.h"

#include "FftSineTable.h"

#include <cstdint>

namespace VP_NS {
namespace {

// Nearest floats of sin and cos of 2 pi e / n (n dividing 1024), by the
// symmetries of the built-in quarter-wave table.
constexpr float sinTurn(int e, int n)
{
    const int x = (e * (1024 / n)) & 1023;
    if (x <= 256)
        return kBuiltinSine[x];
    if (x <= 512)
        return kBuiltinSine[512 - x];
    if (x <= 768)
        return -kBuiltinSine[x - 512];
    return -kBuiltinSine[1024 - x];
}

constexpr float cosTurn(int e, int n)
{
    return sinTurn(e + n / 4, n);
}

constexpr float kH = 0.70710677f;  // sqrt(1/2)

// Lane masks: an exclusive-or negates the imaginary (or the real) part of
// every complex value.
alignas(32) constexpr float kNegateImag[8] = {0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f};
alignas(32) constexpr float kNegateReal[8] = {-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f};

// Arithmetic on the build's vectors of complex values.
struct VectorArith
{
    using T = FftVec::Type;
    static T add(T a, T b) { return FftVec::add(a, b); }
    static T sub(T a, T b) { return FftVec::sub(a, b); }
    static T times(T a, float s) { return FftVec::mul(a, FftVec::broadcast(s)); }
    static T conj(T a) { return FftVec::bitXor(a, FftVec::load(kNegateImag)); }
    // -i z = (Im z, -Re z) and i z = (-Im z, Re z).
    static T minusI(T a) { return FftVec::bitXor(FftVec::swapParts(a), FftVec::load(kNegateImag)); }
    static T plusI(T a) { return FftVec::bitXor(FftVec::swapParts(a), FftVec::load(kNegateReal)); }
};

// The same on single complex values, for the small members.
struct ScalarArith
{
    struct T
    {
        float re;
        float im;
    };
    static T add(T a, T b) { return {a.re + b.re, a.im + b.im}; }
    static T sub(T a, T b) { return {a.re - b.re, a.im - b.im}; }
    static T times(T a, float s) { return {a.re * s, a.im * s}; }
    static T conj(T a) { return {a.re, -a.im}; }
    static T minusI(T a) { return {a.im, -a.re}; }
    static T plusI(T a) { return {-a.im, a.re}; }
};

// 4-point forward butterfly, natural order out.  With ScaleInside, s0, s1, d0
// and -i d1 are multiplied by the scale before the outputs are formed.
template <typename A, bool ScaleInside = false>
void butterfly4(const typename A::T* u, typename A::T* y, float scale = 1.0f)
{
    auto s0 = A::add(u[0], u[2]);
    auto d0 = A::sub(u[0], u[2]);
    auto s1 = A::add(u[1], u[3]);
    auto t = A::minusI(A::sub(u[1], u[3]));
    if constexpr (ScaleInside) {
        s0 = A::times(s0, scale);
        s1 = A::times(s1, scale);
        d0 = A::times(d0, scale);
        t = A::times(t, scale);
    }
    y[0] = A::add(s0, s1);
    y[1] = A::add(d0, t);
    y[2] = A::sub(s0, s1);
    y[3] = A::sub(d0, t);
}

// 8-point forward butterfly, natural order out; it multiplies by nothing but
// h = sqrt(1/2).
template <typename A>
void butterfly8(const typename A::T* u, typename A::T* y)
{
    typename A::T s[4];
    typename A::T d[4];
    for (int m = 0; m < 4; ++m) {
        s[m] = A::add(u[m], u[m + 4]);
        d[m] = A::sub(u[m], u[m + 4]);
    }
    const auto e0 = A::add(s[0], s[2]);
    const auto e1 = A::sub(s[0], s[2]);
    const auto f0 = A::add(s[1], s[3]);
    const auto f1 = A::minusI(A::sub(s[1], s[3]));
    y[0] = A::add(e0, f0);
    y[4] = A::sub(e0, f0);
    y[2] = A::add(e1, f1);
    y[6] = A::sub(e1, f1);
    const auto w1 = A::times(d[1], kH);
    const auto w3 = A::times(d[3], kH);
    const auto alpha = A::sub(w1, w3);
    const auto beta = A::add(w1, w3);
    const auto g0 = A::add(d[0], alpha);
    const auto g1 = A::sub(d[0], alpha);
    const auto g2 = A::minusI(A::add(d[2], beta));
    const auto g3 = A::plusI(A::sub(d[2], beta));
    y[1] = A::add(g0, g2);
    y[7] = A::sub(g0, g2);
    y[3] = A::add(g1, g3);
    y[5] = A::sub(g1, g3);
}

template <typename A, int R, bool ScaleInside = false>
void butterfly(const typename A::T* u, typename A::T* y, float scale)
{
    if constexpr (R == 4)
        butterfly4<A, ScaleInside>(u, y, scale);
    else
        butterfly8<A>(u, y);
}

// The plan of the 2^K-point member and its twiddle vectors: for each q, the
// cosines of W_n^(r q) repeated in both parts of complex value r, and the
// sines as (s, -s).
template <int K>
struct Plan
{
    static constexpr int n = 1 << K;
    static constexpr int r1 = K == 6 ? 8 : 4;
    static constexpr int r2 = K == 4 ? 4 : 8;
};

template <int K>
struct TwiddleVectors
{
    alignas(32) float cos[Plan<K>::r1][2 * Plan<K>::r2];
    alignas(32) float sin[Plan<K>::r1][2 * Plan<K>::r2];
};

template <int K>
constexpr TwiddleVectors<K> makeTwiddleVectors()
{
    TwiddleVectors<K> t{};
    for (int q = 0; q < Plan<K>::r1; ++q) {
        for (int r = 0; r < Plan<K>::r2; ++r) {
            const float c = cosTurn(r * q, Plan<K>::n);
            const float s = sinTurn(r * q, Plan<K>::n);
            t.cos[q][2 * r] = c;
            t.cos[q][2 * r + 1] = c;
            t.sin[q][2 * r] = s;
            t.sin[q][2 * r + 1] = -s;
        }
    }
    return t;
}

template <int K>
constexpr TwiddleVectors<K> kTwiddleVectors = makeTwiddleVectors<K>();

// z times W_n^e: (a c + b s, b c - a s), each product rounded, then each sum.
inline FftVec::Type twiddle(FftVec::Type z, const float* cosines, const float* sines)
{
    return FftVec::add(FftVec::mul(z, FftVec::load(cosines)),
                       FftVec::mul(FftVec::swapParts(z), FftVec::load(sines)));
}

template <int K, bool Aligned, bool Conjugate, bool Scaled>
void twoStage(const float* src, float* dst, float scale)
{
    using A = VectorArith;
    using T = FftVec::Type;
    constexpr int V = FftVec::complexWidth;
    constexpr int R1 = Plan<K>::r1;
    constexpr int R2 = Plan<K>::r2;
    constexpr int RB = R2 / V;  // vectors per column of the first stage
    constexpr int QB = R1 / V;  // vectors per row of the second stage
    constexpr FftScalePlace place = fftComplexCodeletScalePlace(K);
    const TwiddleVectors<K>& tw = kTwiddleVectors<K>;

    // Column j of the first stage: x[r + R2 j], consecutive r in the lanes.
    T x[R1][RB];
    for (int j = 0; j < R1; ++j) {
        for (int rb = 0; rb < RB; ++rb) {
            const float* p = src + 2 * (rb * V + R2 * j);
            T v = Aligned ? FftVec::load(p) : FftVec::loaduByHalves(p);
            if constexpr (Conjugate)
                v = A::conj(v);
            if constexpr (Scaled && place == FftScalePlace::Input)
                v = A::times(v, scale);
            x[j][rb] = v;
        }
    }

    T y[R1][RB];
    for (int rb = 0; rb < RB; ++rb) {
        T u[R1];
        T o[R1];
        for (int j = 0; j < R1; ++j)
            u[j] = x[j][rb];
        butterfly<A, R1>(u, o, 1.0f);
        for (int q = 0; q < R1; ++q)
            y[q][rb] = q == 0 ? o[q] : twiddle(o[q], tw.cos[q] + 2 * V * rb, tw.sin[q] + 2 * V * rb);
    }

    // Transpose V x V blocks: z[r][qb] holds Z[r][q] for consecutive q.
    T z[R2][QB];
    for (int rb = 0; rb < RB; ++rb) {
        for (int qb = 0; qb < QB; ++qb) {
            T block[V];
            for (int i = 0; i < V; ++i)
                block[i] = y[qb * V + i][rb];
            FftVec::transposeComplex(block);
            for (int i = 0; i < V; ++i)
                z[rb * V + i][qb] = block[i];
        }
    }

    T out[R2][QB];
    for (int qb = 0; qb < QB; ++qb) {
        T u[R2];
        T o[R2];
        for (int r = 0; r < R2; ++r)
            u[r] = z[r][qb];
        butterfly<A, R2, Scaled && place == FftScalePlace::SecondStage>(u, o, scale);
        for (int p = 0; p < R2; ++p)
            out[p][qb] = o[p];
    }

    for (int p = 0; p < R2; ++p) {
        for (int qb = 0; qb < QB; ++qb) {
            T v = out[p][qb];
            if constexpr (Scaled && place == FftScalePlace::Output)
                v = A::times(v, scale);
            if constexpr (Conjugate)
                v = A::conj(v);
            float* d = dst + 2 * (qb * V + R1 * p);
            if constexpr (Aligned)
                FftVec::store(d, v);
            else
                FftVec::storeuByHalves(d, v);
        }
    }
}

// The small members (1 to 8 points), which no order reaches: scalar code,
// the scaled forms multiplying each output.
template <int K, bool Conjugate, bool Scaled>
void small(const float* src, float* dst, float scale)
{
    using A = ScalarArith;
    constexpr int n = 1 << K;
    A::T u[n];
    A::T y[n];
    for (int j = 0; j < n; ++j) {
        u[j] = {src[2 * j], src[2 * j + 1]};
        if constexpr (Conjugate)
            u[j] = A::conj(u[j]);
    }
    if constexpr (K == 0) {
        y[0] = u[0];
    } else if constexpr (K == 1) {
        y[0] = A::add(u[0], u[1]);
        y[1] = A::sub(u[0], u[1]);
    } else if constexpr (K == 2) {
        butterfly4<A>(u, y);
    } else {
        butterfly8<A>(u, y);
    }
    for (int j = 0; j < n; ++j) {
        A::T v = y[j];
        if constexpr (Scaled)
            v = A::times(v, scale);
        if constexpr (Conjugate)
            v = A::conj(v);
        dst[2 * j] = v.re;
        dst[2 * j + 1] = v.im;
    }
}

template <int K, bool Conjugate, bool Scaled>
void member(const float* src, float* dst, float scale)
{
    if constexpr (K < 4) {
        small<K, Conjugate, Scaled>(src, dst, scale);
    } else {
        const UpperHalvesCleared cleared;
        constexpr std::uintptr_t misalignment = 8 * FftVec::complexWidth - 1;
        const std::uintptr_t addresses = reinterpret_cast<std::uintptr_t>(src) | reinterpret_cast<std::uintptr_t>(dst);
        if ((addresses & misalignment) == 0)
            twoStage<K, true, Conjugate, Scaled>(src, dst, scale);
        else
            twoStage<K, false, Conjugate, Scaled>(src, dst, scale);
    }
}

template <int K>
void fftComplexForwardCodelet(const float* src, float* dst)
{
    member<K, false, false>(src, dst, 1.0f);
}

template <int K>
void fftComplexForwardCodeletScaled(const float* src, float* dst, float scale)
{
    member<K, false, true>(src, dst, scale);
}

template <int K>
void fftComplexInverseCodelet(const float* src, float* dst)
{
    member<K, true, false>(src, dst, 1.0f);
}

template <int K>
void fftComplexInverseCodeletScaled(const float* src, float* dst, float scale)
{
    member<K, true, true>(src, dst, scale);
}

}  // namespace
}  // namespace VP_NS
