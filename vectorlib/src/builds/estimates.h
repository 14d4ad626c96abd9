#pragma once

// The processor's reciprocal and reciprocal-square-root estimates (about 12
// bits; their last bits differ between processor makers) refined by one
// Newton step, for registers of either width.  Each step is rounded on its
// own, in the order written.

#include "elementwise.h"

namespace VP_NS {
namespace shape {

template <class V>
inline V reciprocalEstimate(V d)
{
    if constexpr (kWide<V>)
        return _mm256_rcp_ps(d);
    else
        return _mm_rcp_ps(d);
}

template <class V>
inline V rsqrtEstimate(V x)
{
    if constexpr (kWide<V>)
        return _mm256_rsqrt_ps(x);
    else
        return _mm_rsqrt_ps(x);
}

// x / d as r = rcp(d); e = 1 - d r; q0 = x r; q = q0 + (q0 e + q0) e.
template <class V>
inline V refinedQuotient(V d, V x)
{
    const V r = reciprocalEstimate(d);
    const V e = sub(broadcastTo<V>(1.0f), mul(d, r));
    const V q0 = mul(x, r);
    return add(q0, mul(add(mul(q0, e), q0), e));
}

// sqrt(x) as y = rsqrt(x); t = x y; half = t * -0.5; result = half * (y t - 3).
// `half` is infinite or NaN exactly where the estimate cannot serve (x zero,
// negative, NaN, infinite or subnormal); the result is then unusable.
template <class V>
inline V refinedRoot(V x, V& half)
{
    const V y = rsqrtEstimate(x);
    const V t = mul(x, y);
    half = mul(t, broadcastTo<V>(-0.5f));
    return mul(half, sub(mul(y, t), broadcastTo<V>(3.0f)));
}

}  // namespace shape
}  // namespace VP_NS
