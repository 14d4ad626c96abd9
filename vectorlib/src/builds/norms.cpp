// Norms and difference norms, compiled once per processor build.  Every build
// runs the same 128-bit code: the float and double kernels are the walks of
// reduce.h with a per-element map, the 16-bit kernels exact integer sums.

#include "build_traits.h"
#include "elementwise.h"
#include "reduce.h"

#include "vectorlib/norms.h"

#include <cstdint>

namespace VP_NS {
namespace {

using reduce::int16Walk;
using reduce::loadS16;

// ------------------------------------------------------ per-element maps

inline __m128 magnitude(__m128 x)
{
    // The constant has only the sign bits set, and andnot clears just those, so -3.5 becomes 3.5
    // and -0.0 becomes +0.0 without a compare or branch.
    return _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
}

inline __m128d magnitude(__m128d x)
{
    return _mm_andnot_pd(_mm_set1_pd(-0.0), x);
}

inline __m128 square(__m128 x)
{
    return _mm_mul_ps(x, x);
}

inline __m128d square(__m128d x)
{
    return _mm_mul_pd(x, x);
}

inline __m128 difference(__m128 x, __m128 y)
{
    return _mm_sub_ps(x, y);
}

inline __m128d difference(__m128d x, __m128d y)
{
    return _mm_sub_pd(x, y);
}

// The maps are function objects, so each kernel picks its per-element step at compile time. The
// templated call takes either register type, and overload resolution then finds the float or
// double helper.
struct Magnitude
{
    template <class R>
    R operator()(R x) const { return magnitude(x); }
};

struct Square
{
    template <class R>
    R operator()(R x) const { return square(x); }
};

// Two-source map: the subtraction comes first and the sign is dropped afterwards, so x = 2, y = 5
// gives 3, as does the swapped pair.
struct DifferenceMagnitude
{
    template <class R>
    R operator()(R x, R y) const { return magnitude(difference(x, y)); }
};

struct DifferenceSquare
{
    template <class R>
    R operator()(R x, R y) const { return square(difference(x, y)); }
};

// ------------------------------------------------------ combining operations

// Sums.
struct Sum
{
    __m128 operator()(__m128 running, __m128 newcomer) const { return _mm_add_ps(running, newcomer); }
    __m128d operator()(__m128d running, __m128d newcomer) const { return _mm_add_pd(running, newcomer); }
};

// running > newcomer ? running : newcomer, which is what maxps and maxpd do
// with the running value first: a NaN on either side gives the newcomer.
struct Largest
{
    // Operand order matters here. With running 3 and newcomer NaN the result is NaN; with running
    // NaN and newcomer 3 it is 3. Swapping the arguments would reverse both cases.
    __m128 operator()(__m128 running, __m128 newcomer) const { return _mm_max_ps(running, newcomer); }
    __m128d operator()(__m128d running, __m128d newcomer) const { return _mm_max_pd(running, newcomer); }
};

// Bundles the source pointer with the map, so that the walk receives mapped values and only has to
// combine them with op. len must not be negative: the cast to unsigned would turn -1 into
// 4294967295 elements.
template <class Map, class Op>
float floatNorm(const float* src, std::int32_t len, Map map, Op op)
{
    return reduce::floatWalk(reduce::Values<float, 1, Map>{{src}, map}, static_cast<std::uint32_t>(len), op);
}

// Two-source form: the map receives one register from each array, so both arrays must hold len
// elements.
template <class Map, class Op>
float floatNorm(const float* src1, const float* src2, std::int32_t len, Map map, Op op)
{
    return reduce::floatWalk(reduce::Values<float, 2, Map>{{src1, src2}, map}, static_cast<std::uint32_t>(len), op);
}

template <class Map, class Op>
double doubleNorm(const double* src, std::int32_t len, Map map, Op op)
{
    return reduce::doubleWalk(reduce::Values<double, 1, Map>{{src}, map}, static_cast<std::uint32_t>(len), op);
}

template <class Map, class Op>
double doubleNorm(const double* src1, const double* src2, std::int32_t len, Map map, Op op)
{
    return reduce::doubleWalk(reduce::Values<double, 2, Map>{{src1, src2}, map}, static_cast<std::uint32_t>(len),
                              op);
}

// Copying the bytes puts no alignment demand on p, which a plain double store would.
inline void storeDouble(double* p, double value)
{
    __builtin_memcpy(p, &value, sizeof value);
}

// ------------------------------------------------------ 16-bit kernels

// |x - y| of eight int16 pairs as unsigned 16-bit values: both biased by
// 0x8000, the two saturating unsigned differences combined.
inline __m128i differenceMagnitudes(__m128i x, __m128i y)
{
    // Flipping the top bit maps signed order onto unsigned order: -32768 becomes 0 and 32767
    // becomes 65535. For that pair one saturating subtraction gives 0 and the other 65535, so the
    // OR yields the true distance, which a signed 16-bit lane could not hold.
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i bx = _mm_xor_si128(x, bias);
    const __m128i by = _mm_xor_si128(y, bias);
    return _mm_or_si128(_mm_subs_epu16(bx, by), _mm_subs_epu16(by, bx));
}

inline std::uint32_t differenceMagnitude(std::int16_t x, std::int16_t y)
{
    // Widening before the subtraction keeps the extreme case exact: -32768 - 32767 is -65535,
    // returned as 65535.
    const std::int32_t d = static_cast<std::int32_t>(x) - y;
    return static_cast<std::uint32_t>(d < 0 ? -d : d);
}

// Unsigned maximum of eight 16-bit lanes, from SSE2 operations.
inline __m128i maxU16(__m128i a, __m128i b)
{
    // When a is larger, (a - b) + b restores a; otherwise the subtraction saturates to 0 and b
    // remains. For a = 40000, b = 10 this is 39990 + 10. The signed 16-bit maximum would be wrong
    // here, as it reads 40000 as negative.
    return _mm_add_epi16(_mm_subs_epu16(a, b), b);
}

inline std::uint64_t lanes64(__m128i v)
{
    alignas(16) std::uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    return lanes[0] + lanes[1];
}

// The destination must be exactly one register wide, which the assertion checks. The store is an
// unaligned one, so callers can pass ordinary local arrays.
template <class T, int N>
inline void storeLanes(T (&lanes)[N], __m128i v)
{
    static_assert(sizeof(lanes) == 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
}

}  // namespace

// Tracks the signed minimum and maximum instead of magnitudes, since the largest magnitude belongs
// to one of the two: for {-5, 3} they are -5 and 3, and the result is 5. This also avoids a 16-bit
// absolute value, which cannot represent 32768.
void vpNormInfKernelS16(const std::int16_t* src, std::int32_t len, std::int32_t* pNorm) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    // Each start value is the far end of the int16 range, so any element replaces it or equals it.
    __m128i low = _mm_set1_epi16(32767);
    __m128i high = _mm_set1_epi16(-32768);
    std::int32_t lowest = 32767;
    std::int32_t highest = -32768;
    // The walk passes elements either singly to the first callback or eight at a time to the
    // second. Each callback has its own accumulators, which have to be merged afterwards. With no
    // second source, the last argument of both is ignored.
    int16Walk(
        src, nullptr, static_cast<std::uint32_t>(len),
        [&](std::uint64_t, std::int16_t x, std::int16_t) {
            lowest = x < lowest ? x : lowest;
            highest = x > highest ? x : highest;
        },
        [&](__m128i x, __m128i) {
            low = _mm_min_epi16(low, x);
            high = _mm_max_epi16(high, x);
        });
    std::int16_t lows[8];
    std::int16_t highs[8];
    storeLanes(lows, low);
    storeLanes(highs, high);
    // Merges the eight lane extremes into the scalar ones; without this the elements seen by the
    // vector callback would be lost.
    for (int k = 0; k < 8; ++k) {
        lowest = lows[k] < lowest ? lows[k] : lowest;
        highest = highs[k] > highest ? highs[k] : highest;
    }
    // Magnitudes in 32 bits, so that -32768 gives 32768.
    const std::int32_t a = lowest < 0 ? -lowest : lowest;
    const std::int32_t b = highest < 0 ? -highest : highest;
    *pNorm = a > b ? a : b;
}

void vpNormL1KernelS16(const std::int16_t* src, std::int32_t len, std::int32_t* pNorm) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    // Sums modulo 2^32: the stored result is the low 32 bits of the total.
    std::uint32_t scalar = 0;
    __m128i sums = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    int16Walk(
        src, nullptr, static_cast<std::uint32_t>(len),
        [&](std::uint64_t, std::int16_t x, std::int16_t) { scalar += differenceMagnitude(x, 0); },
        [&](__m128i x, __m128i) {
            // The distance from zero is the magnitude as an unsigned value, so -32768 gives 32768
            // correctly.
            const __m128i m = differenceMagnitudes(x, zero);
            // Interleaving with zero widens the unsigned magnitudes to 32 bits, and each lane then
            // takes two of the eight.
            sums = _mm_add_epi32(sums, _mm_add_epi32(_mm_unpacklo_epi16(m, zero), _mm_unpackhi_epi16(m, zero)));
        });
    std::uint32_t lanes[4];
    storeLanes(lanes, sums);
    // Wrapping in a lane does no harm, because addition modulo 2^32 gives the same low bits in any
    // grouping. The signed result is exact while the true total stays below 2^31, which holds for
    // up to 65535 elements of any value.
    const std::uint32_t total = scalar + lanes[0] + lanes[1] + lanes[2] + lanes[3];
    *pNorm = static_cast<std::int32_t>(total);
}

void vpNormL2SquaredKernelS16(const std::int16_t* src, std::int32_t len, std::int64_t* pSumSq) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    std::uint64_t scalar = 0;
    __m128i sums = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    int16Walk(
        src, nullptr, static_cast<std::uint32_t>(len),
        [&](std::uint64_t, std::int16_t x, std::int16_t) {
            scalar += static_cast<std::uint64_t>(static_cast<std::int64_t>(x) * x);
        },
        [&](__m128i x, __m128i) {
            // Pair sums of two squares, at most 2^31, read as unsigned.
            const __m128i pairs = _mm_madd_epi16(x, x);
            // Two neighbours of -32768 make a pair sum of 2^31, which is negative as a signed
            // lane. Interleaving with zero extends it as 2147483648; sign extension would subtract
            // it instead.
            sums = _mm_add_epi64(sums, _mm_add_epi64(_mm_unpacklo_epi32(pairs, zero), _mm_unpackhi_epi32(pairs, zero)));
        });
    *pSumSq = static_cast<std::int64_t>(scalar + lanes64(sums));
}

void vpNormDiffInfKernelS16(const std::int16_t* src1, const std::int16_t* src2, std::int32_t len,
                            std::int64_t* pNorm) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    std::uint32_t largest = 0;
    // Zero is the smallest unsigned value, so it never wins over a real difference.
    __m128i running = _mm_setzero_si128();
    int16Walk(
        src1, src2, static_cast<std::uint32_t>(len),
        [&](std::uint64_t, std::int16_t x, std::int16_t y) {
            const std::uint32_t d = differenceMagnitude(x, y);
            largest = d > largest ? d : largest;
        },
        [&](__m128i x, __m128i y) { running = maxU16(running, differenceMagnitudes(x, y)); });
    // The lanes are read back as unsigned because a difference can reach 65535.
    std::uint16_t lanes[8];
    storeLanes(lanes, running);
    for (std::uint16_t d : lanes)
        largest = d > largest ? d : largest;
    *pNorm = largest;
}

void vpNormDiffL1KernelS16(const std::int16_t* src1, const std::int16_t* src2, std::int32_t len,
                           std::int64_t* pNorm) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    // Each 32-bit partial sum takes two differences of at most 65535 per step
    // of 8 elements; folded into the 64-bit totals every 65536 elements, none
    // can wrap.
    reduce::BlockSums<false, 65536 / 8> partial;
    std::uint64_t total = 0;
    const __m128i zero = _mm_setzero_si128();
    int16Walk(
        src1, src2, static_cast<std::uint32_t>(len),
        [&](std::uint64_t, std::int16_t x, std::int16_t y) { total += differenceMagnitude(x, y); },
        [&](__m128i x, __m128i y) {
            const __m128i d = differenceMagnitudes(x, y);
            // At the limit, 8192 steps of 2 * 65535 add up to 1073725440 per lane, which also
            // stays below 2^31.
            partial.add(_mm_add_epi32(_mm_unpacklo_epi16(d, zero), _mm_unpackhi_epi16(d, zero)));
        });
    // Steps added since the last automatic fold are still in the 32-bit partial sums, so this has
    // to run before the totals are read.
    partial.fold();
    for (std::int64_t t : partial.total)
        total += static_cast<std::uint64_t>(t);
    *pNorm = static_cast<std::int64_t>(total);
}

void vpNormDiffL2SquaredKernelS16(const std::int16_t* src1, const std::int16_t* src2, std::int32_t len,
                                  std::int64_t* pSumSq) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    // From the last element towards the first, two a step.
    std::int64_t sum = 0;
    std::uint32_t i = static_cast<std::uint32_t>(len);
    auto squared = [&](std::uint32_t k) {
        // The difference is taken in 64 bits because its square can reach 65535 * 65535 =
        // 4294836225, beyond a signed 32-bit value. Even the largest len keeps the sum of such
        // squares below 2^63.
        const std::int64_t d = static_cast<std::int64_t>(loadS16(src1 + k)) - loadS16(src2 + k);
        return d * d;
    };
    // i counts the elements still to do. For len = 5 the steps take elements 3 and 4, then 1 and
    // 2, and leave element 0 for the odd case below.
    for (; i >= 2; i -= 2)
        sum += squared(i - 2) + squared(i - 1);
    if (i == 1)
        sum += squared(0);
    *pSumSq = sum;
}

void vpNormInfKernelF32(const float* src, std::int32_t len, float* pNorm) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    shape::storeFloat(pNorm, floatNorm(src, len, Magnitude{}, Largest{}));
}

void vpNormL1KernelF32(const float* src, std::int32_t len, float* pNorm) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    shape::storeFloat(pNorm, floatNorm(src, len, Magnitude{}, Sum{}));
}

void vpNormDiffInfKernelF32(const float* src1, const float* src2, std::int32_t len, float* pNorm) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    shape::storeFloat(pNorm, floatNorm(src1, src2, len, DifferenceMagnitude{}, Largest{}));
}

void vpNormDiffL1KernelF32(const float* src1, const float* src2, std::int32_t len, float* pNorm) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    shape::storeFloat(pNorm, floatNorm(src1, src2, len, DifferenceMagnitude{}, Sum{}));
}

void vpNormDiffL2SquaredKernelF32(const float* src1, const float* src2, std::int32_t len, float* pSumSq) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    // Stores the sum of squares itself; a caller that wants the L2 norm has to take the square
    // root.
    shape::storeFloat(pSumSq, floatNorm(src1, src2, len, DifferenceSquare{}, Sum{}));
}

void vpNormInfKernelF64(const double* src, std::int32_t len, double* pNorm) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    storeDouble(pNorm, doubleNorm(src, len, Magnitude{}, Largest{}));
}

void vpNormL1KernelF64(const double* src, std::int32_t len, double* pNorm) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    storeDouble(pNorm, doubleNorm(src, len, Magnitude{}, Sum{}));
}

void vpNormL2SquaredKernelF64(const double* src, std::int32_t len, double* pSumSq) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    // No scaling is applied before squaring, so an element above about 1.3e154 in magnitude makes
    // the sum infinite even though its norm would fit in a double.
    storeDouble(pSumSq, doubleNorm(src, len, Square{}, Sum{}));
}

void vpNormDiffInfKernelF64(const double* src1, const double* src2, std::int32_t len, double* pNorm) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    storeDouble(pNorm, doubleNorm(src1, src2, len, DifferenceMagnitude{}, Largest{}));
}

void vpNormDiffL1KernelF64(const double* src1, const double* src2, std::int32_t len, double* pNorm) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    storeDouble(pNorm, doubleNorm(src1, src2, len, DifferenceMagnitude{}, Sum{}));
}

void vpNormDiffL2SquaredKernelF64(const double* src1, const double* src2, std::int32_t len,
                                  double* pSumSq) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    // The difference is squared directly, so no magnitude step is needed: the sign vanishes in the
    // product.
    storeDouble(pSumSq, doubleNorm(src1, src2, len, DifferenceSquare{}, Sum{}));
}

}  // namespace VP_NS
