// Complex magnitude, compiled once per processor build.  All three builds use
// the same 128-bit code, so their results agree bit for bit.

#include "build_config.h"
#include "estimates.h"

#include "vectorlib/magnitude.h"

#include <cstddef>
#include <cstdint>

namespace VP_NS {
namespace {

constexpr float kFltMin = 1.17549435e-38f;  // 2^-126, the smallest normal float

// The refined reciprocal-square-root estimate.  Gives NaN for s = +inf (the
// estimate is 0).
inline __m128 estimatedRoot(__m128 s)
{
    __m128 half;
    return shape::refinedRoot(s, half);
}

using shape::loadFloat;
using shape::storeFloat;

// A head element: exact root when s < FLT_MIN or NaN, else the estimate.
inline float headMagnitude(const float* z)
{
    const __m128 re = _mm_set_ss(loadFloat(z));
    const __m128 im = _mm_set_ss(loadFloat(z + 1));
    const __m128 s = _mm_add_ss(_mm_mul_ss(re, re), _mm_mul_ss(im, im));
    if (!(_mm_cvtss_f32(s) >= kFltMin))
        return _mm_cvtss_f32(_mm_sqrt_ss(s));
    return _mm_cvtss_f32(estimatedRoot(s));
}

// Eight elements (16 floats) -> eight magnitudes.  Every input is loaded
// before any result is stored, which makes the in-place use safe.
template <bool AlignedLoads, bool AlignedStores>
inline void magnitudeGroup(const float* src, float* dst)
{
    const __m128 z0 = AlignedLoads ? _mm_load_ps(src) : _mm_loadu_ps(src);
    const __m128 z1 = AlignedLoads ? _mm_load_ps(src + 4) : _mm_loadu_ps(src + 4);
    const __m128 z2 = AlignedLoads ? _mm_load_ps(src + 8) : _mm_loadu_ps(src + 8);
    const __m128 z3 = AlignedLoads ? _mm_load_ps(src + 12) : _mm_loadu_ps(src + 12);

    const __m128 q0 = _mm_mul_ps(z0, z0);
    const __m128 q1 = _mm_mul_ps(z1, z1);
    const __m128 q2 = _mm_mul_ps(z2, z2);
    const __m128 q3 = _mm_mul_ps(z3, z3);

    // Real squares in the even lanes, imaginary squares in the odd lanes.
    const __m128 s0 = _mm_add_ps(_mm_shuffle_ps(q0, q1, _MM_SHUFFLE(2, 0, 2, 0)),
                                 _mm_shuffle_ps(q0, q1, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128 s1 = _mm_add_ps(_mm_shuffle_ps(q2, q3, _MM_SHUFFLE(2, 0, 2, 0)),
                                 _mm_shuffle_ps(q2, q3, _MM_SHUFFLE(3, 1, 3, 1)));

    // Not greater than FLT_MIN: at most FLT_MIN, or NaN.
    const __m128 threshold = _mm_set1_ps(kFltMin);
    const __m128 needsExact = _mm_or_ps(_mm_cmpngt_ps(s0, threshold), _mm_cmpngt_ps(s1, threshold));

    __m128 r0;
    __m128 r1;
    if (_mm_movemask_ps(needsExact) != 0) {
        r0 = _mm_sqrt_ps(s0);
        r1 = _mm_sqrt_ps(s1);
    } else {
        r0 = estimatedRoot(s0);
        r1 = estimatedRoot(s1);
    }

    if (AlignedStores) {
        _mm_store_ps(dst, r0);
        _mm_store_ps(dst + 4, r1);
    } else {
        _mm_storeu_ps(dst, r0);
        _mm_storeu_ps(dst + 4, r1);
    }
}

template <bool AlignedLoads, bool AlignedStores>
void magnitudeGroups(const float* src, float* dst, std::int32_t groups)
{
    for (std::int32_t g = 0; g < groups; ++g, src += 16, dst += 8)
        magnitudeGroup<AlignedLoads, AlignedStores>(src, dst);
}

inline bool aligned16(const void* p)
{
    return shape::isAligned(p, 16);
}

}  // namespace

void vpMagnitudeKernelFc32(const VpComplexF32* src, float* dst, std::int32_t len) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    const float* in = reinterpret_cast<const float*>(src);
    std::int32_t remaining = len;

    // Head: one element at a time until address bits 2 and 3 of dst are clear.
    while (remaining > 0 && (reinterpret_cast<std::uintptr_t>(dst) & 0xC) != 0) {
        storeFloat(dst++, headMagnitude(in));
        in += 2;
        --remaining;
    }

    // Body: whole groups of eight.
    const std::int32_t groups = remaining / 8;
    if (groups > 0) {
        const bool loadsAligned = aligned16(in);
        if (aligned16(dst)) {
            if (loadsAligned)
                magnitudeGroups<true, true>(in, dst, groups);
            else
                magnitudeGroups<false, true>(in, dst, groups);
        } else {
            if (loadsAligned)
                magnitudeGroups<true, false>(in, dst, groups);
            else
                magnitudeGroups<false, false>(in, dst, groups);
        }
        in += 16 * static_cast<std::ptrdiff_t>(groups);
        dst += 8 * static_cast<std::ptrdiff_t>(groups);
        remaining -= 8 * groups;
    }

    // Tail: the last 1 to 7 elements form one group of their own, padded with
    // ordinary values that cannot force the exact path.
    if (remaining > 0) {
        alignas(16) float padded[16];
        for (int i = 0; i < 16; ++i)
            padded[i] = 1.0f;
        for (std::int32_t i = 0; i < 2 * remaining; ++i)
            padded[i] = loadFloat(in + i);
        alignas(16) float results[8];
        magnitudeGroup<true, true>(padded, results);
        for (std::int32_t i = 0; i < remaining; ++i)
            storeFloat(dst + i, results[i]);
    }
}

VpStatus vpMagnitudeFc32(const VpComplexF32* src, float* dst, std::int32_t len) noexcept
{
    if (src == nullptr || dst == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    vpMagnitudeKernelFc32(src, dst, len);
    return vpOk;
}

}  // namespace VP_NS
