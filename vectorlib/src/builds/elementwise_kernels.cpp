// Element-wise minimum, complex product, absolute values, extreme scans,
// value search and value fills, compiled once per processor build.

#include "build_traits.h"
#include "elementwise.h"
#include "store_plan.h"

#include "vectorlib/elementwise_kernels.h"
#include "vectorlib/fill_kernels.h"

namespace VP_NS {
namespace {

// src first: a NaN on either side, or two zeros, give srcDst's element.
struct Minimum
{
    template <class V>
    V operator()(V src, V srcDst) const
    {
        if constexpr (shape::kWide<V>)
            return _mm256_min_ps(src, srcDst);
        else
            return _mm_min_ps(src, srcDst);
    }
};

// Two complex values per register: (a.re b.re, a.im b.re) and
// (a.im b.im, a.re b.im), subtracted in the real lanes and added in the
// imaginary ones.
struct ComplexProduct
{
    using Reg = __m128;
    // With a = 1+2i and b = 3+4i, straight is (1*3, 2*3) = (3, 6) and crossed is (2*4, 1*4) = (8,
    // 4), so the add-subtract gives (3-8, 6+4) = (-5, 10).
    Reg operator()(Reg a, Reg b) const
    {
        const Reg straight = _mm_mul_ps(a, _mm_moveldup_ps(b));
        const Reg crossed = _mm_mul_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)), _mm_movehdup_ps(b));
        return _mm_addsub_ps(straight, crossed);
    }
};

struct AbsF64
{
    using Reg = __m128d;
    // Clearing only the sign bit turns -0.0 into 0.0 and leaves the other bits of a NaN as they
    // were.
    Reg operator()(Reg x) const { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }
};

// Saturating absolute value: -32768 has no positive counterpart in 16 bits and gives 32767 on both
// paths.
struct AbsS16
{
    using Reg = __m128i;
    Reg operator()(Reg x) const
    {
        if constexpr (BuildTraits::sse41) {
            // The clamp to -32767 must come first, because the absolute value instruction would
            // return -32768 unchanged.
            return _mm_abs_epi16(_mm_max_epi16(x, _mm_set1_epi16(-32767)));
        } else {
            // sign is -1 for negative lanes and 0 otherwise, so xor and subtract compute ~x + 1:
            // -5 gives 4, then 5. For -32768 the xor gives 32767, and the saturating subtract
            // keeps it there instead of wrapping.
            const Reg sign = _mm_srai_epi16(x, 15);
            return _mm_subs_epi16(_mm_xor_si128(x, sign), sign);
        }
    }
};

// Saturating absolute value: the smallest int32 gives 0x7FFFFFFF on both paths.
struct AbsS32
{
    using Reg = __m128i;
    Reg operator()(Reg x) const
    {
        if constexpr (BuildTraits::sse41) {
            const Reg magnitude = _mm_abs_epi32(x);
            // Only the smallest int32 is still negative here, as 0x80000000. Its shift is all
            // ones, so the xor flips it to 0x7FFFFFFF; every other lane is xored with zero.
            return _mm_xor_si128(magnitude, _mm_srai_epi32(magnitude, 31));
        } else {
            const Reg sign = _mm_srai_epi32(x, 31);
            const Reg smallest = _mm_cmpeq_epi32(x, _mm_set1_epi32(static_cast<std::int32_t>(0x80000000u)));
            // Where x is the smallest value, sign ^ smallest is 0, so the + 1 that would overflow
            // is dropped and ~x = 0x7FFFFFFF stays.
            return _mm_sub_epi32(_mm_xor_si128(x, sign), _mm_xor_si128(sign, smallest));
        }
    }
};

template <int Unroll, class Op, class T>
void mapAligned(const Op& op, const T* src, T* dst, std::int32_t len)
{
    // A step is Unroll full registers. For doubles with Unroll 4 that is 8 elements: a dst 8 bytes
    // past a 16-byte boundary with len 20 splits into 1 single, 16 in the body and 3 singles.
    constexpr auto step = static_cast<std::int32_t>(16 / sizeof(T)) * Unroll;
    shape::mapElements16<Unroll>(op, shape::split16(dst, sizeof(T), len, step), dst, len, src);
}

// Lane-wise 16-bit block scan with two trackers, then halving.
template <bool Max>
std::int32_t scanBlocksS16(const std::int16_t* src, std::int32_t len)
{
    auto combine = [](__m128i a, __m128i b) { return Max ? _mm_max_epi16(a, b) : _mm_min_epi16(a, b); };
    const auto* p = reinterpret_cast<const __m128i*>(src);
    // The loads require src on a 16-byte boundary. The first 16 elements are read whatever len is,
    // and later ones in whole blocks of 16, so a len of 20 reads 32 elements and all of them count
    // in the result.
    __m128i first = _mm_load_si128(p);
    __m128i second = _mm_load_si128(p + 1);
    for (std::int32_t i = 16; i < len; i += 16) {
        p += 2;
        first = combine(first, _mm_load_si128(p));
        second = combine(second, _mm_load_si128(p + 1));
    }
    __m128i v = combine(first, second);
    // Folds eight lanes into lane 0: swap the 64-bit halves, then neighbouring 32-bit pairs, then
    // bring the odd 16-bit lanes down. The zeros shifted in reach only odd lanes, which the final
    // cast discards.
    v = combine(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = combine(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    v = combine(v, _mm_srli_epi32(v, 16));
    return static_cast<std::int16_t>(_mm_cvtsi128_si32(v));
}

// Minimum (maximum) and first index of doubles: combine(running, newcomer) is
// the processor's minimum (maximum) with the running value first.
template <bool Max>
void extremeIndexF64(const double* src, std::int32_t len, double* pValue, std::int32_t* pIndex)
{
    // The processor returns the second operand when either is NaN, so a NaN newcomer replaces the
    // running value and is itself replaced by the next newcomer in that lane.
    auto combine = [](__m128d running, __m128d newcomer) {
        return Max ? _mm_max_pd(running, newcomer) : _mm_min_pd(running, newcomer);
    };
    auto combineLow = [](__m128d running, __m128d newcomer) {
        return Max ? _mm_max_sd(running, newcomer) : _mm_min_sd(running, newcomer);
    };
    // src[0] is read before len is looked at, so len must be at least 1. Seeding every lane with a
    // real element keeps the result one of the inputs.
    __m128d a = _mm_set1_pd(src[0]);
    __m128d b = a;
    const double* p = src;
    std::int64_t n = len;
    // One element is enough to reach 16-byte alignment only if src is a multiple of 8; the aligned
    // loads below depend on that.
    if (!shape::isAligned(src, 16)) {
        a = combineLow(a, _mm_load_sd(p));
        ++p;
        --n;
    }
    for (; n >= 4; n -= 4, p += 4) {
        a = combine(a, _mm_load_pd(p));
        b = combine(b, _mm_load_pd(p + 2));
    }
    // The low-lane form leaves the upper lane of a untouched, so what the paired loop gathered
    // there survives until the final fold.
    for (; n > 0; --n, ++p)
        a = combineLow(a, _mm_load_sd(p));
    const __m128d c = combine(a, b);
    const __m128d value = combineLow(c, _mm_unpackhi_pd(c, c));

    std::uint64_t bits;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&bits), _mm_castpd_si128(value));
    std::int32_t index = 0;
    // No bound on index: the search ends because the value is a copy of some element. Comparing
    // bits rather than doubles lets a NaN match itself and keeps 0.0 distinct from -0.0.
    for (;; ++index) {
        std::uint64_t element;
        __builtin_memcpy(&element, src + index, sizeof element);
        if (element == bits)
            break;
    }
    __builtin_memcpy(pValue, &bits, sizeof bits);
    *pIndex = index;
}

// The lowest 16-bit lane set in a byte mask of compare results (a bit-scan
// instruction's encoding would need an extension on the oldest processors).
[[maybe_unused]] std::int32_t lowestLane(int mask)
{
    // Each 16-bit lane owns two mask bits, so 0x0030 gives lane 2. The mask must be nonzero or the
    // loop finds no end.
    std::int32_t lane = 0;
    while ((mask & (1 << (2 * lane))) == 0)
        ++lane;
    return lane;
}

}  // namespace

void vpElementwiseMinInPlaceKernelF32(const float* src, float* srcDst, std::uint32_t len) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    const auto n = static_cast<std::int32_t>(len);
    // With srcDst 4 bytes past a 16-byte boundary and n = 40, the split is 3 singles, one step of
    // 32 and 5 singles.
    shape::mapElements<4, 8>(Minimum{}, shape::alignedSplit(srcDst, n, 16, 32, 0), srcDst, n, src,
                             static_cast<const float*>(srcDst));
}

void vpMulKernelFc32(const VpComplexF32* a, const VpComplexF32* b, VpComplexF32* dst, std::uint32_t len) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    const auto n = static_cast<std::int32_t>(len);
    // A step of 4 elements is two registers of two complex values, matching the unroll of 2; the
    // two numbers must change together.
    shape::mapElements16<2>(ComplexProduct{}, shape::split16(dst, sizeof *dst, n, 4), dst, n, a, b);
}

#if !defined(VP_BUILD_AVX)

void vpAbsKernelF64(const double* src, double* dst, std::int32_t len) noexcept
{
    mapAligned<4>(AbsF64{}, src, dst, len);
}

void vpAbsKernelS16(const std::int16_t* src, std::int16_t* dst, std::int32_t len) noexcept
{
    mapAligned<2>(AbsS16{}, src, dst, len);
}

void vpAbsKernelS32(const std::int32_t* src, std::int32_t* dst, std::int32_t len) noexcept
{
    mapAligned<2>(AbsS32{}, src, dst, len);
}

std::int32_t vpMinBlockKernelS16(const std::int16_t* src, std::int32_t len) noexcept
{
    return scanBlocksS16<false>(src, len);
}

std::int32_t vpMaxBlockKernelS16(const std::int16_t* src, std::int32_t len) noexcept
{
    return scanBlocksS16<true>(src, len);
}

// There is no length: value must occur in src, which must be 16-byte aligned. The second register
// is loaded only when the first has no match. A first match at element 27 is found at offset 16 in
// the high register, lane 3: 16 + 8 + 3.
std::int32_t vpFindFirstKernelS16(const std::int16_t* src, std::int32_t value) noexcept
{
    const __m128i wanted = _mm_set1_epi16(static_cast<std::int16_t>(value));
    const auto* p = reinterpret_cast<const __m128i*>(src);
    for (std::int32_t offset = 0;; offset += 16, p += 2) {
        const int low = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(p), wanted));
        if (low != 0)
            return offset + lowestLane(low);
        const int high = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(p + 1), wanted));
        if (high != 0)
            return offset + 8 + lowestLane(high);
    }
}

void vpMinIndexKernelF64(const double* src, std::int32_t len, double* pMin, std::int32_t* pIndex) noexcept
{
    extremeIndexF64<false>(src, len, pMin, pIndex);
}

void vpMaxIndexKernelF64(const double* src, std::int32_t len, double* pMax, std::int32_t* pIndex) noexcept
{
    extremeIndexF64<true>(src, len, pMax, pIndex);
}

#endif

// Value fills, in the AVX build only: the clears' store plan with the
// element's pattern in place of zero.
#if defined(VP_BUILD_AVX)

namespace {

// Element by element when dst is not a multiple of the element size (it never
// gets aligned); the store plan otherwise.
template <class T>
T* fillElements(T value, T* dst, std::int32_t len, __m256 pattern)
{
    UpperHalvesCleared clearUpperHalves;
    if (len <= 0)
        return dst;
    // For single bytes the mask is 0, so this branch is never taken.
    if ((reinterpret_cast<std::uintptr_t>(dst) & (sizeof(T) - 1)) != 0) {
        for (std::int32_t i = 0; i < len; ++i)
            __builtin_memcpy(dst + i, &value, sizeof value);
        return dst;
    }
    // The byte count is formed in 64 bits, since 2^30 int32 elements already make 2^32 bytes.
    storePlan::fill<sizeof(T)>(reinterpret_cast<unsigned char*>(dst), std::int64_t{len} * std::int64_t{sizeof(T)},
                               pattern);
    return dst;
}

}  // namespace

std::int32_t* vpFillKernelS32(std::int32_t value, std::int32_t* dst, std::int32_t len) noexcept
{
    // The cast only relabels the register as floats; the integer bits are not converted.
    return fillElements(value, dst, len, _mm256_castsi256_ps(_mm256_set1_epi32(value)));
}

std::int16_t* vpFillKernelS16(std::int32_t value, std::int16_t* dst, std::int32_t len) noexcept
{
    // Only the low 16 bits of value are stored, so 65537 fills with 1.
    const auto element = static_cast<std::int16_t>(value);
    return fillElements(element, dst, len, _mm256_castsi256_ps(_mm256_set1_epi16(element)));
}

std::uint8_t* vpFillKernelU8(std::int32_t value, std::uint8_t* dst, std::int32_t len) noexcept
{
    // Only the low 8 bits are stored, so 300 fills with 44.
    const auto element = static_cast<std::uint8_t>(value);
    return fillElements(element, dst, len, _mm256_castsi256_ps(_mm256_set1_epi8(static_cast<char>(element))));
}

#endif

}  // namespace VP_NS
