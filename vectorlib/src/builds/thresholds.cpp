// Thresholds and absolute value, compiled once per processor build.

#include "build_traits.h"
#include "elementwise.h"

#include "vectorlib/arithmetic.h"

namespace VP_NS {
namespace {

using shape::Split;

// The 128-bit kernels' split: single elements while address bits 2 and 3 of
// dst are not both clear, then whole steps (aligned stores when dst is a
// multiple of 4 bytes, unaligned otherwise), then single elements.
Split split128(const float* dst, std::int32_t len, std::int32_t step)
{
    const auto bits = static_cast<std::int32_t>((shape::address(dst) >> 2) & 3);
    const std::int32_t head = (4 - bits) & 3;
    if (len - head < step)
        return shape::allSingle(len);
    return {head, (len - head) / step * step, (shape::address(dst) & 3) == 0};
}

// Both thresholds test level against x with an ordered comparison, false
// whenever either is NaN.  Below keeps x only when level <= x (so a NaN
// element or level gives value); above replaces x only when level < x (so a
// NaN element stays and a NaN level changes nothing).
template <bool Above>
struct Threshold
{
    float level;
    float value;
    template <class V>
    V operator()(V x) const
    {
        const V lv = shape::broadcastTo<V>(level);
        const V replacement = shape::broadcastTo<V>(value);
        V holds;
        if constexpr (shape::kWide<V>)
            holds = _mm256_cmp_ps(lv, x, Above ? _CMP_LT_OS : _CMP_LE_OS);
        else
            holds = Above ? _mm_cmplt_ps(lv, x) : _mm_cmple_ps(lv, x);
        return Above ? shape::select(holds, replacement, x) : shape::select(holds, x, replacement);
    }
};
using Below = Threshold<false>;

// Above, in the AVX build's body: only the replaced elements are stored.
struct Above : Threshold<true>
{
    template <class V>
        requires shape::kWide<V>
    void storeBody(float* dst, V x) const
    {
        const V replace = _mm256_cmp_ps(shape::broadcastTo<V>(level), x, _CMP_LT_OS);
        _mm256_maskstore_ps(dst, _mm256_castps_si256(replace), shape::broadcastTo<V>(value));
    }
};

struct Abs
{
    template <class V>
    V operator()(V x) const
    {
        return shape::bitAndNot(shape::broadcastTo<V>(-0.0f), x);
    }
};

}  // namespace

VpStatus vpThresholdBelowInPlaceF32(float* srcDst, std::int32_t len, float level, float value) noexcept
{
    if (srcDst == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    shape::mapElements<4, 2>(Below{level, value}, split128(srcDst, len, 8), srcDst, len,
                             static_cast<const float*>(srcDst));
    return vpOk;
}

VpStatus vpThresholdAboveInPlaceF32(float* srcDst, std::int32_t len, float level, float value) noexcept
{
    if (srcDst == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    UpperHalvesCleared clearUpperHalves;
    if constexpr (BuildTraits::avx)
        shape::mapElements<8, 2>(Above{{level, value}}, shape::alignedSplit(srcDst, len, 32, 16, 16), srcDst, len,
                                 static_cast<const float*>(srcDst));
    else
        shape::mapElements<4, 2>(Threshold<true>{level, value}, split128(srcDst, len, 8), srcDst, len,
                                 static_cast<const float*>(srcDst));
    return vpOk;
}

VpStatus vpAbsInPlaceF32(float* srcDst, std::int32_t len) noexcept
{
    if (srcDst == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    UpperHalvesCleared clearUpperHalves;
    if constexpr (BuildTraits::avx)
        shape::mapElements<8, 2>(Abs{}, shape::alignedSplit(srcDst, len, 32, 16, 16), srcDst, len,
                                 static_cast<const float*>(srcDst));
    else
        shape::mapElements<4, 4>(Abs{}, split128(srcDst, len, 16), srcDst, len, static_cast<const float*>(srcDst));
    return vpOk;
}

}  // namespace VP_NS
