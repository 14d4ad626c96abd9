#pragma once

// The SSE builds' four-lane float division, shared by the in-place division
// and the division kernels.  A group of four without a zero divisor gets the
// refined reciprocal; a group with one is computed lane by lane:
//   divisor neither zero nor NaN  the exact quotient (DIVSS)
//   zero divisor (either sign)    +infinity for a dividend above 0, -infinity
//                                 below 0, the quiet NaN 0x7FC00000 otherwise
//   NaN divisor                   0x7FC00000
// and the group reports the zero divisor.

#include "estimates.h"

#include <cstdint>

namespace VP_NS {
namespace shape {

inline constexpr std::uint32_t kQuietNaNBits = 0x7FC00000u;

// The two halves as an operation of the block-decided schedule: fast() is the
// refined reciprocal and asks for the exact path when a divisor is zero.
struct SseQuotient
{
    bool fast(__m128& out, __m128 d, __m128 x) const
    {
        out = refinedQuotient(d, x);
        return _mm_movemask_ps(_mm_cmpeq_ps(d, _mm_setzero_ps())) != 0;
    }

    int exact(__m128& out, __m128 d, __m128 x) const
    {
        alignas(16) float dv[4];
        alignas(16) float xv[4];
        alignas(16) float q[4];
        _mm_store_ps(dv, d);
        _mm_store_ps(xv, x);
        const float quietNaN = __builtin_bit_cast(float, kQuietNaNBits);
        int zero = 0;
        for (int l = 0; l < 4; ++l) {
            if (dv[l] == 0.0f) {
                zero = 1;
                q[l] = xv[l] > 0.0f ? __builtin_inff() : xv[l] < 0.0f ? -__builtin_inff() : quietNaN;
            } else if (dv[l] != dv[l]) {
                q[l] = quietNaN;
            } else {
                q[l] = _mm_cvtss_f32(_mm_div_ss(_mm_set_ss(xv[l]), _mm_set_ss(dv[l])));
            }
        }
        out = _mm_load_ps(q);
        return zero;
    }
};

// x / d for one group of four lanes; sets zeroDivisor to 1 when the group
// holds a zero divisor and leaves it alone otherwise.
inline __m128 vpDivQuadKernelF32(__m128 d, __m128 x, int& zeroDivisor)
{
    const SseQuotient op;
    __m128 q;
    if (op.fast(q, d, x))
        zeroDivisor |= op.exact(q, d, x);
    return q;
}

}  // namespace shape
}  // namespace VP_NS
