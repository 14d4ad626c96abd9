// Dot product, L2 norm and packed-spectrum product, compiled once per
// processor build.  All three use 128-bit registers in every build; only the
// dot product of arrays that are not both 16-byte aligned differs between the
// SSE3 build and the others.

#include "build_traits.h"
#include "elementwise.h"
#include "reduce.h"

#include "vectorlib/products.h"

#include <cstdint>

namespace VP_NS {
namespace {

using shape::isAligned;
using shape::loadFloat;
using V4 = shape::Vec<4>;

inline bool multipleOf4(const float* p)
{
    return isAligned(p, 4);
}

// ---------------------------------------------------------------- dot product

inline float product(const float* a, const float* b)
{
    return loadFloat(a) * loadFloat(b);
}

// Below 16 elements: even positions into E, odd ones into O; O + E.
float shortDot(const float* a, const float* b, std::int32_t len)
{
    float even = 0.0f;
    float odd = 0.0f;
    std::int32_t i = 0;
    for (; i + 1 < len; i += 2) {
        even += product(a + i, b + i);
        odd += product(a + i + 1, b + i + 1);
    }
    if (i < len)
        odd += product(a + i, b + i);
    return odd + even;
}

struct DotSums
{
    reduce::Stripes<V4, 4> g;
    const float* a;
    const float* b;
    std::int32_t left;

    void single()
    {
        g.acc[0] = _mm_add_ss(g.acc[0], _mm_set_ss(product(a, b)));
        ++a;
        ++b;
        --left;
    }

    // Runs of 16 products, four into each of G0..G3.
    template <bool AlignedA>
    void runsOf16()
    {
        for (; left >= 16; left -= 16, a += 16, b += 16) {
            g.take([&](int k) { return _mm_mul_ps(V4::load<AlignedA>(a + 4 * k), V4::load<true>(b + 4 * k)); },
                   reduce::Add{});
        }
    }

    // The remainder: pairs into lanes 0-1 of G0, then a single into lane 0.
    void pairsAndSingle()
    {
        for (; left >= 2; left -= 2, a += 2, b += 2)
            g.acc[0] = _mm_add_ps(g.acc[0], _mm_mul_ps(reduce::loadPair(a), reduce::loadPair(b)));
        if (left == 1)
            single();
    }

    // T = (G0 + G1) + (G2 + G3); (T1 + T3) + (T0 + T2).
    float result() const
    {
        const __m128 t = _mm_add_ps(_mm_add_ps(g.acc[0], g.acc[1]), _mm_add_ps(g.acc[2], g.acc[3]));
        const __m128 u = _mm_add_ps(t, _mm_movehl_ps(t, t));
        return _mm_cvtss_f32(_mm_add_ss(_mm_shuffle_ps(u, u, _MM_SHUFFLE(1, 1, 1, 1)), u));
    }
};

float longDot(const float* src1, const float* src2, std::int32_t len)
{
    DotSums s{{}, src1, src2, len};
    if (isAligned(src1, 16) && isAligned(src2, 16)) {
        s.runsOf16<true>();
        s.pairsAndSingle();
        return s.result();
    }

    if constexpr (BuildTraits::sse41) {
        if (!multipleOf4(src1) || !multipleOf4(src2)) {
            s.pairsAndSingle();
            return s.result();
        }
        if (isAligned(src1, 16)) {
            s.a = src2;
            s.b = src1;
        }
        while (!isAligned(s.b, 16))
            s.single();
        if (isAligned(s.a, 16)) {
            s.runsOf16<true>();
        } else {
            // One vector of four into G0, then runs of 12 into G0..G2 while at
            // least 16 elements remain before the run.
            s.g.acc[0] = _mm_add_ps(s.g.acc[0], _mm_mul_ps(V4::load<false>(s.a), V4::load<true>(s.b)));
            s.a += 4;
            s.b += 4;
            s.left -= 4;
            for (; s.left >= 16; s.left -= 12, s.a += 12, s.b += 12) {
                reduce::unrolled<3>([&](auto k) {
                    s.g.acc[k] = _mm_add_ps(s.g.acc[k],
                                            _mm_mul_ps(V4::load<false>(s.a + 4 * k), V4::load<true>(s.b + 4 * k)));
                });
            }
        }
    } else {
        if (!multipleOf4(src2) && multipleOf4(src1)) {
            s.a = src2;
            s.b = src1;
        }
        while (s.left > 0 && !isAligned(s.b, 16))
            s.single();
        s.runsOf16<false>();
    }
    s.pairsAndSingle();
    return s.result();
}

// ----------------------------------------------------------------- L2 norm

// The squares of one array, as the float walk reads them.
struct Square
{
    __m128 operator()(__m128 x) const { return _mm_mul_ps(x, x); }
};

// ------------------------------------------------- packed-spectrum product

// Two complex pairs (re, im, re, im) of s times those of d: per part two
// rounded products and one rounded sum or difference.
inline __m128 multiplyPairs(__m128 s, __m128 d)
{
    const __m128 sr = _mm_moveldup_ps(s);
    const __m128 si = _mm_movehdup_ps(s);
    const __m128 swapped = _mm_shuffle_ps(d, d, _MM_SHUFFLE(2, 3, 0, 1));
    // (sr dr - si di, sr di + si dr)
    return _mm_addsub_ps(_mm_mul_ps(sr, d), _mm_mul_ps(si, swapped));
}

template <bool Aligned>
void multiplyPairRuns(const float* s, float* d, std::int32_t& pairs)
{
    for (; pairs >= 4; pairs -= 4, s += 8, d += 8) {
        const __m128 r0 = multiplyPairs(V4::load<Aligned>(s), V4::load<Aligned>(d));
        const __m128 r1 = multiplyPairs(V4::load<Aligned>(s + 4), V4::load<Aligned>(d + 4));
        V4::store<Aligned>(d, r0);
        V4::store<Aligned>(d + 4, r1);
    }
}

}  // namespace

VpStatus vpDotProductF32(const float* src1, const float* src2, std::int32_t len, float* pDot) noexcept
{
    if (src1 == nullptr || src2 == nullptr || pDot == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    UpperHalvesCleared clearUpperHalves;
    const float dot = len <= 15 ? shortDot(src1, src2, len) : longDot(src1, src2, len);
    shape::storeFloat(pDot, dot);
    return vpOk;
}

VpStatus vpNormL2F32(const float* src, std::int32_t len, float* pNorm) noexcept
{
    if (src == nullptr || pNorm == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    UpperHalvesCleared clearUpperHalves;
    const float sum = reduce::floatWalk(reduce::Values<float, 1, Square>{{src}, Square{}}, static_cast<std::uint32_t>(len), reduce::Add{});
    shape::storeFloat(pNorm, _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(sum))));
    return vpOk;
}

VpStatus vpMulPackedSpectrumInPlaceF32(const float* src, float* srcDst, std::int32_t lenFloats) noexcept
{
    if (src == nullptr || srcDst == nullptr)
        return vpErrNullPointer;
    if (lenFloats <= 0)
        return vpErrLength;
    UpperHalvesCleared clearUpperHalves;

    // DC, and Nyquist for an even length, as reals.
    shape::storeFloat(srcDst, loadFloat(srcDst) * loadFloat(src));
    std::int32_t start = 1;
    if (lenFloats % 2 == 0) {
        shape::storeFloat(srcDst + 1, loadFloat(srcDst + 1) * loadFloat(src + 1));
        start = 2;
    }

    const float* s = src + start;
    float* d = srcDst + start;
    std::int32_t pairs = (lenFloats - start) / 2;
    const std::int32_t runs = pairs / 4;
    if (isAligned(s, 16) && isAligned(d, 16))
        multiplyPairRuns<true>(s, d, pairs);
    else
        multiplyPairRuns<false>(s, d, pairs);
    s += 8 * runs;
    d += 8 * runs;
    for (; pairs > 0; --pairs, s += 2, d += 2)
        reduce::storePair(d, multiplyPairs(reduce::loadPair(s), reduce::loadPair(d)));
    return vpOk;
}

}  // namespace VP_NS
