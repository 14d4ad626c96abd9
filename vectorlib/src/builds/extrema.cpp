// Extrema with index, value-only extrema and element-wise maximum, compiled
// once per processor build.  Arrays of up to 33 elements take a short path in
// every build; longer ones take one index-tracking scan in 256-bit registers
// in the AVX build, and a search of blocks of 2048 in the SSE builds (values
// only in the hot loop, a position search only in a block that improves on
// the running extreme).  All paths give the sequential rule's result.

#include "build_traits.h"
#include "elementwise.h"
#include "reduce.h"

#include "vectorlib/extrema.h"

#include <cstdint>

namespace VP_NS {
namespace {

using shape::address;
using shape::isAligned;
using shape::loadFloat;
using shape::storeFloat;
using V4 = shape::Vec<4>;

constexpr std::int32_t kShortLength = 33;
constexpr std::int32_t kSearchBlock = 2048;

// The direction of the search.  better(x, cur): x replaces cur (ordered,
// strict).  keep(x, acc): the lane-wise form, acc where x is NaN or not better.
struct Largest
{
    static bool better(float x, float cur) { return x > cur; }
    static __m128 betterMask(__m128 x, __m128 cur) { return _mm_cmpgt_ps(x, cur); }
    static __m128 keep(__m128 x, __m128 acc) { return _mm_max_ps(x, acc); }
    static constexpr float worst = -__builtin_inff();
    static constexpr int avxPredicate = _CMP_GT_OQ;
};

struct Smallest
{
    static bool better(float x, float cur) { return x < cur; }
    static __m128 betterMask(__m128 x, __m128 cur) { return _mm_cmplt_ps(x, cur); }
    static __m128 keep(__m128 x, __m128 acc) { return _mm_min_ps(x, acc); }
    static constexpr float worst = __builtin_inff();
    static constexpr int avxPredicate = _CMP_LT_OQ;
};

struct Extreme
{
    float value;
    std::int32_t index;
};

// The rule on elements [from, to).
template <class Dir>
inline void scanSingles(const float* src, std::int32_t from, std::int32_t to, Extreme& e)
{
    for (std::int32_t i = from; i < to; ++i) {
        const float x = loadFloat(src + i);
        if (Dir::better(x, e.value))
            e = {x, i};
    }
}

// Of two lane results: the better value, of two equal values the smaller index.
template <class Dir>
inline Extreme preferred(const Extreme& a, const Extreme& b)
{
    if (Dir::better(b.value, a.value) || (b.value == a.value && b.index < a.index))
        return b;
    return a;
}

inline __m128 select(__m128 mask, __m128 yes, __m128 no)
{
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// ------------------------------------------------------------ short arrays

// Up to 33 elements: the head after element 0 one at a time, runs of 8 in two
// registers of 4 lanes with their own value and index, the lane results
// reduced, the rest one at a time.
template <class Dir>
Extreme shortExtreme(const float* src, std::int32_t len)
{
    Extreme e{loadFloat(src), 0};
    if (len == 1)
        return e;
    const std::int32_t h = shape::headToAlignment(src + 1, BuildTraits::alignment);
    if (h < 0 || len - 1 < h + 8) {
        scanSingles<Dir>(src, 1, len, e);
        return e;
    }
    std::int32_t i = 1 + h;
    scanSingles<Dir>(src, 1, i, e);

    __m128 value[2] = {_mm_set1_ps(e.value), _mm_set1_ps(e.value)};
    __m128i index[2] = {_mm_set1_epi32(e.index), _mm_set1_epi32(e.index)};
    const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
    for (; len - i >= 8; i += 8) {
        for (int k = 0; k < 2; ++k) {
            const __m128 x = V4::load<true>(src + i + 4 * k);
            const __m128 adopt = Dir::betterMask(x, value[k]);
            value[k] = select(adopt, x, value[k]);
            const __m128i at = _mm_add_epi32(_mm_set1_epi32(i + 4 * k), lanes);
            index[k] = _mm_castps_si128(select(adopt, _mm_castsi128_ps(at), _mm_castsi128_ps(index[k])));
        }
    }
    alignas(16) float values[8];
    alignas(16) std::int32_t indices[8];
    for (int k = 0; k < 2; ++k) {
        _mm_store_ps(values + 4 * k, value[k]);
        _mm_store_si128(reinterpret_cast<__m128i*>(indices + 4 * k), index[k]);
    }
    Extreme best{values[0], indices[0]};
    for (int l = 1; l < 8; ++l)
        best = preferred<Dir>(best, {values[l], indices[l]});
    scanSingles<Dir>(src, i, len, best);
    return best;
}

// ------------------------------------------------------------ AVX build

// One scan in vectors of 8 lanes from the 32-byte boundary at or before src:
// masked loads for the partial first and last vectors, each lane keeping its
// value and the start of the vector it took it from (adopting only a strictly
// better element, so it keeps its first occurrence), then three pairwise
// reduction steps.  A source that is not a multiple of 4 bytes is read in
// unaligned whole vectors from its first element.
template <class Dir, int W>
Extreme avxLongExtreme(const float* src, std::int32_t len)
{
    static_assert(W == 8);
    using V8 = shape::Vec<W>;
    alignas(32) static constexpr std::int32_t ramp[24] = {0,  0,  0,  0,  0,  0,  0,  0,  -1, -1, -1, -1,
                                                          -1, -1, -1, -1, 0,  0,  0,  0,  0,  0,  0,  0};
    const bool aligned = isAligned(src, 4);
    const std::int32_t lead = aligned ? static_cast<std::int32_t>((address(src) & 31) / 4) : 0;
    const float* q = src - lead;  // vector j holds elements 8j - lead .. 8j - lead + 7

    // Two lane states, the even and the odd vectors of the body, so that the
    // two vectors of a step do not wait for each other; they meet lane by lane
    // before the reduction.  Per lane: the value, and the element index of
    // lane 0 of the vector it came from (lane l's index is that plus l), index
    // 0 to start with.
    __m256 value[2];
    __m256 start[2];
    for (int k = 0; k < 2; ++k) {
        value[k] = _mm256_set1_ps(loadFloat(src));
        start[k] = _mm256_castsi256_ps(_mm256_setr_epi32(0, -1, -2, -3, -4, -5, -6, -7));
    }

    // Bitwise selection: the compiler keeps it in vector registers, where a
    // blend on a computed mask may be taken apart lane by lane.
    auto adoptWhere = [&](int k, __m256 adopt, __m256 x, std::int64_t firstIndex) {
        const __m256 at = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<std::int32_t>(firstIndex)));
        value[k] = _mm256_or_ps(_mm256_and_ps(adopt, x), _mm256_andnot_ps(adopt, value[k]));
        start[k] = _mm256_or_ps(_mm256_and_ps(adopt, at), _mm256_andnot_ps(adopt, start[k]));
    };
    auto whole = [&](int k, std::int64_t j) {
        const __m256 x = aligned ? V8::template load<true>(q + 8 * j) : V8::template load<false>(q + 8 * j);
        adoptWhere(k, _mm256_cmp_ps(x, value[k], Dir::avxPredicate), x, 8 * j - lead);
    };
    auto partial = [&](std::int64_t j, __m256 valid) {
        const __m256 x = _mm256_maskload_ps(q + 8 * j, _mm256_castps_si256(valid));
        adoptWhere(0, _mm256_and_ps(_mm256_cmp_ps(x, value[0], Dir::avxPredicate), valid), x, 8 * j - lead);
    };

    // Counted in 64 bits: the lanes from q run up to 7 past the largest length.
    const std::int64_t total = static_cast<std::int64_t>(len) + lead;  // lanes from q to the array's end
    const std::int64_t vectors = total / 8;
    std::int64_t j = 0;
    if (lead > 0) {
        partial(0, _mm256_loadu_ps(reinterpret_cast<const float*>(ramp + 8 - lead)));
        j = 1;
    }
    for (; j + 2 <= vectors; j += 2) {
        whole(0, j);
        whole(1, j + 1);
    }
    if (j < vectors)
        whole(0, j++);
    if (total % 8 != 0)
        partial(j, _mm256_loadu_ps(reinterpret_cast<const float*>(ramp + 16 - total % 8)));

    Extreme lane[8];
    for (int k = 0; k < 2; ++k) {
        alignas(32) float values[8];
        alignas(32) std::int32_t indices[8];
        _mm256_store_ps(values, value[k]);
        _mm_store_si128(reinterpret_cast<__m128i*>(indices),
                        _mm_add_epi32(_mm_castps_si128(_mm256_castps256_ps128(start[k])), _mm_setr_epi32(0, 1, 2, 3)));
        _mm_store_si128(reinterpret_cast<__m128i*>(indices + 4),
                        _mm_add_epi32(_mm_castps_si128(_mm256_extractf128_ps(start[k], 1)), _mm_setr_epi32(4, 5, 6, 7)));
        for (int l = 0; l < 8; ++l)
            lane[l] = k == 0 ? Extreme{values[l], indices[l]} : preferred<Dir>(lane[l], {values[l], indices[l]});
    }
    for (int half = 4; half >= 1; half /= 2) {  // upper against lower, pairs, neighbours
        for (int l = 0; l < half; ++l)
            lane[l] = preferred<Dir>(lane[l], lane[l + half]);
    }
    return lane[0];
}

// ------------------------------------------------------------ SSE builds

// The block's extreme value alone (NaN elements skipped; `worst` for a block
// of NaN only), two registers of 4 lanes, 8 elements a step.
template <class Dir, bool Aligned>
inline float blockExtreme(const float* p, std::int32_t n)
{
    __m128 a = _mm_set1_ps(Dir::worst);
    __m128 b = a;
    for (std::int32_t k = 0; k < n; k += 8) {
        a = Dir::keep(V4::load<Aligned>(p + k), a);
        b = Dir::keep(V4::load<Aligned>(p + k + 4), b);
    }
    __m128 r = Dir::keep(a, b);
    r = Dir::keep(r, _mm_movehl_ps(r, r));
    r = Dir::keep(r, _mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_cvtss_f32(r);
}

// Position of the first element equal to m, 8 elements a step.
template <bool Aligned>
inline std::int32_t firstEqual(const float* p, std::int32_t n, float m)
{
    const __m128 target = _mm_set1_ps(m);
    for (std::int32_t k = 0; k < n; k += 8) {
        const int low = _mm_movemask_ps(_mm_cmpeq_ps(V4::load<Aligned>(p + k), target));
        const int high = _mm_movemask_ps(_mm_cmpeq_ps(V4::load<Aligned>(p + k + 4), target));
        const int mask = low | (high << 4);
        // Bit by bit: the bit-scan built-ins may come out as instructions
        // beyond the build's set.
        for (int l = 0; mask != 0 && l < 8; ++l) {
            if ((mask >> l) & 1)
                return k + l;
        }
    }
    return n;  // not reached: m is an element of the block
}

template <class Dir, bool Aligned>
inline void searchBlocks(const float* src, std::int32_t from, std::int32_t to, Extreme& e)
{
    for (std::int64_t start = from; start < to; start += kSearchBlock) {
        const auto b = static_cast<std::int32_t>(start);
        const std::int32_t n = to - b < kSearchBlock ? to - b : kSearchBlock;
        const float m = blockExtreme<Dir, Aligned>(src + b, n);
        if (Dir::better(m, e.value)) {
            const std::int32_t at = b + firstEqual<Aligned>(src + b, n, m);
            e = {loadFloat(src + at), at};
        }
    }
}

// Element 0 and the head up to 16-byte alignment one at a time, blocks of
// 2048 (the last one shorter, a multiple of 8), the last count mod 8 one at a
// time.  A source that is not a multiple of 4 bytes has no head beyond
// element 0 and is read with unaligned loads.
template <class Dir>
Extreme sseLongExtreme(const float* src, std::int32_t len)
{
    Extreme e{loadFloat(src), 0};
    const bool aligned = isAligned(src, 4);
    std::int32_t i = 1;
    if (aligned) {
        for (; i < len && !isAligned(src + i, 16); ++i) {
            const float x = loadFloat(src + i);
            if (Dir::better(x, e.value))
                e = {x, i};
        }
    }
    const std::int32_t end = len - (len - i) % 8;
    if (aligned)
        searchBlocks<Dir, true>(src, i, end, e);
    else
        searchBlocks<Dir, false>(src, i, end, e);
    scanSingles<Dir>(src, end, len, e);
    return e;
}

template <class Dir>
Extreme extremeWithIndex(const float* src, std::int32_t len)
{
    if (len <= kShortLength)
        return shortExtreme<Dir>(src, len);
    if constexpr (BuildTraits::avx)
        return avxLongExtreme<Dir, BuildTraits::floatsPerVector>(src, len);
    else
        return sseLongExtreme<Dir>(src, len);
}

// ------------------------------------------------------------ value only

template <class Dir>
float extremeValue(const float* src, std::int32_t len)
{
    const float first = loadFloat(src);
    float cur = first;
    __m128 acc[4] = {_mm_set1_ps(first), _mm_set1_ps(first), _mm_set1_ps(first), _mm_set1_ps(first)};
    std::int32_t i = 0;
    if (!isAligned(src, 4)) {
        for (; len - i >= 4; i += 4)
            acc[0] = Dir::keep(V4::load<false>(src + i), acc[0]);
    } else {
        for (; i < len && !isAligned(src + i, 16); ++i) {
            const float x = loadFloat(src + i);
            if (Dir::better(x, cur))
                cur = x;
        }
        if (len - i >= 4 && !isAligned(src + i, 32)) {
            acc[0] = Dir::keep(V4::load<true>(src + i), acc[0]);
            i += 4;
        }
        for (; len - i >= 16; i += 16) {
            reduce::unrolled<4>([&](auto k) { acc[k] = Dir::keep(V4::load<true>(src + i + 4 * k), acc[k]); });
        }
        for (; len - i >= 4; i += 4)
            acc[0] = Dir::keep(V4::load<true>(src + i), acc[0]);
    }
    __m128 r = Dir::keep(Dir::keep(acc[0], acc[1]), Dir::keep(acc[2], acc[3]));
    r = Dir::keep(r, _mm_movehl_ps(r, r));
    r = Dir::keep(r, _mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 1, 1, 1)));
    const float lanes = _mm_cvtss_f32(r);
    if (Dir::better(lanes, cur))
        cur = lanes;
    for (; i < len; ++i) {
        const float x = loadFloat(src + i);
        if (Dir::better(x, cur))
            cur = x;
    }
    return cur;
}

template <class Dir>
VpStatus valueOnly(const float* src, std::int32_t len, float* pValue)
{
    if (src == nullptr || pValue == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    storeFloat(pValue, extremeValue<Dir>(src, len));
    return vpOk;
}

template <class Dir>
VpStatus withIndex(const float* src, std::int32_t len, float* pValue, std::int32_t* pIndex)
{
    if (pIndex == nullptr)
        return valueOnly<Dir>(src, len, pValue);
    if (src == nullptr || pValue == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    UpperHalvesCleared clearUpperHalves;
    const Extreme e = extremeWithIndex<Dir>(src, len);
    storeFloat(pValue, e.value);
    __builtin_memcpy(pIndex, &e.index, sizeof e.index);
    return vpOk;
}

// ------------------------------------------------------------ element-wise

// srcDst = src where src > srcDst: the operands of maxps in this order give
// exactly that (srcDst for NaN in either and for equal values).
struct ElementwiseMax
{
    __m128 operator()(__m128 s, __m128 d) const { return _mm_max_ps(s, d); }
};

template <bool AlignedLoads>
void elementwiseMaxBody(const float* src, float* dst, std::int32_t n)
{
    const ElementwiseMax op;
    const std::int32_t runs = n / 32;
    shape::mapBody<4, 8, AlignedLoads, true>(op, dst, runs, src, dst);
    std::int32_t i = 32 * runs;
    if ((n & 16) != 0) {
        shape::mapBody<4, 4, AlignedLoads, true>(op, dst + i, 1, src + i, dst + i);
        i += 16;
    }
    if ((n & 8) != 0) {
        shape::mapBody<4, 2, AlignedLoads, true>(op, dst + i, 1, src + i, dst + i);
        i += 8;
    }
    if ((n & 4) != 0) {
        shape::mapBody<4, 1, AlignedLoads, true>(op, dst + i, 1, src + i, dst + i);
        i += 4;
    }
    if ((n & 2) != 0) {
        reduce::storePair(dst + i, op(reduce::loadPair(src + i), reduce::loadPair(dst + i)));
        i += 2;
    }
    if ((n & 1) != 0)
        shape::mapOne(op, dst + i, src + i, dst + i);
}

}  // namespace

VpStatus vpMaxIndexF32(const float* src, std::int32_t len, float* pMax, std::int32_t* pIndex) noexcept
{
    return withIndex<Largest>(src, len, pMax, pIndex);
}

VpStatus vpMinIndexF32(const float* src, std::int32_t len, float* pMin, std::int32_t* pIndex) noexcept
{
    return withIndex<Smallest>(src, len, pMin, pIndex);
}

VpStatus vpMaxF32(const float* src, std::int32_t len, float* pMax) noexcept
{
    return valueOnly<Largest>(src, len, pMax);
}

VpStatus vpMinF32(const float* src, std::int32_t len, float* pMin) noexcept
{
    return valueOnly<Smallest>(src, len, pMin);
}

VpStatus vpElementwiseMaxInPlaceF32(const float* src, float* srcDst, std::int32_t len) noexcept
{
    if (src == nullptr || srcDst == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    const ElementwiseMax op;
    const std::int32_t h = shape::headToAlignment(srcDst, 16);
    if (h < 0 || h > len) {
        for (std::int32_t i = 0; i < len; ++i)
            shape::mapOne(op, srcDst + i, src + i, srcDst + i);
        return vpOk;
    }
    for (std::int32_t i = 0; i < h; ++i)
        shape::mapOne(op, srcDst + i, src + i, srcDst + i);
    if (isAligned(src + h, 16))
        elementwiseMaxBody<true>(src + h, srcDst + h, len - h);
    else
        elementwiseMaxBody<false>(src + h, srcDst + h, len - h);
    return vpOk;
}

}  // namespace VP_NS
