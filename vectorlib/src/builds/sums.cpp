// Extremum, standard-deviation and sum kernels for doubles, 16-bit integers
// and complex data, with the scaled conversions to int32, compiled once per
// processor build.  Every build runs the same 128-bit code; the AVX build
// carries only the extremum kernels.

#include "build_traits.h"
#include "elementwise.h"
#include "reduce.h"

#include "vectorlib/statistics.h"
#include "vectorlib/sums.h"

#include <cstdint>

namespace VP_NS {
namespace {

using reduce::int16Walk;
using reduce::loadDouble;
using reduce::loadDoubles;
using shape::address;
using shape::isAligned;

inline void storeDouble(double* p, double value)
{
    __builtin_memcpy(p, &value, sizeof value);
}

inline double loadOne(const double* p)
{
    return _mm_cvtsd_f64(loadDouble(p));
}

// running > newcomer ? running : newcomer, and the minimum likewise: what
// maxpd and minpd do with the running value first.  A1..A3 start as A0.
struct Larger
{
    __m128d operator()(__m128d running, __m128d newcomer) const { return _mm_max_pd(running, newcomer); }
    __m128d spare(__m128d a0) const { return a0; }
};

struct Smaller
{
    __m128d operator()(__m128d running, __m128d newcomer) const { return _mm_min_pd(running, newcomer); }
    __m128d spare(__m128d a0) const { return a0; }
};

// Addition; A1..A3 start at +0.
struct Added
{
    __m128d operator()(__m128d running, __m128d newcomer) const { return _mm_add_pd(running, newcomer); }
    __m128d spare(__m128d) const { return _mm_setzero_pd(); }
};

// The extremum of 16-bit integers: exact whatever the order, so the rest
// that does not fill a group of 8 is met again in one overlapping group of
// the last 8 elements.
template <class Op>
std::int16_t extremumS16(const std::int16_t* src, std::int64_t len, const Op& op)
{
    std::int16_t lanes[8];
    std::int64_t n = 0;
    if (len < 8) {
        std::int16_t r = reduce::loadS16(src);
        for (std::int64_t i = 1; i < len; ++i) {
            const __m128i v = op(_mm_set1_epi16(r), _mm_set1_epi16(reduce::loadS16(src + i)));
            r = static_cast<std::int16_t>(_mm_extract_epi16(v, 0));
        }
        return r;
    }
    __m128i a = reduce::load8<false>(src);
    // Whole groups from the first 16-byte boundary (from src itself when it
    // is odd and never reaches one); the skipped elements are in a already.
    const std::int64_t skip = (address(src) & 1) != 0 ? 0 : static_cast<std::int64_t>(reduce::headTo16(src, 8));
    for (n = skip; len - n >= 8; n += 8)
        a = op(a, isAligned(src + n, 16) ? reduce::load8<true>(src + n) : reduce::load8<false>(src + n));
    if (n < len)
        a = op(a, reduce::load8<false>(src + len - 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), a);
    std::int16_t r = lanes[0];
    for (int k = 1; k < 8; ++k) {
        const __m128i v = op(_mm_set1_epi16(r), _mm_set1_epi16(lanes[k]));
        r = static_cast<std::int16_t>(_mm_extract_epi16(v, 0));
    }
    return r;
}

struct LargerS16
{
    __m128i operator()(__m128i a, __m128i b) const { return _mm_max_epi16(a, b); }
};

struct SmallerS16
{
    __m128i operator()(__m128i a, __m128i b) const { return _mm_min_epi16(a, b); }
};

// 2^-scaleFactor as the double with biased exponent clamp(1023 -
// scaleFactor, 0, 2047): +0 from 1023 up, +infinity from -1024 down.
inline double scaleMultiplier(std::int32_t scaleFactor)
{
    std::int64_t e = 1023 - static_cast<std::int64_t>(scaleFactor);
    e = e < 0 ? 0 : e > 2047 ? 2047 : e;
    const std::uint64_t bits = static_cast<std::uint64_t>(e) << 52;
    double m;
    __builtin_memcpy(&m, &bits, sizeof m);
    return m;
}

inline double squareRoot(double x)
{
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(x)));
}

// Saturated conversion of x: above 2147483647 gives 2147483647, below
// -2147483648 and NaN give -2147483648, the rest rounds in the current mode.
inline __m128d saturated(__m128d x)
{
    x = _mm_min_pd(_mm_set1_pd(2147483647.0), x);    // 2147483647 < x ? 2147483647 : x, keeps NaN
    return _mm_max_pd(x, _mm_set1_pd(-2147483648.0));  // x > -2147483648 ? x : -2147483648
}

inline std::int32_t toInt32(double x)
{
    return _mm_cvtsd_si32(_mm_set_sd(x));
}

}  // namespace

void vpMaxKernelF64(const double* src, std::int64_t len, double* pMax) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    storeDouble(pMax, reduce::doubleStripes(src, len, _mm_set1_pd(loadOne(src)), Larger{}));
}

void vpMinKernelF64(const double* src, std::int64_t len, double* pMin) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    storeDouble(pMin, reduce::doubleStripes(src, len, _mm_set1_pd(loadOne(src)), Smaller{}));
}

void vpMaxKernelS16(const std::int16_t* src, std::int64_t len, std::int16_t* pMax) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    const std::int16_t r = extremumS16(src, len, LargerS16{});
    __builtin_memcpy(pMax, &r, sizeof r);
}

void vpMinKernelS16(const std::int16_t* src, std::int64_t len, std::int16_t* pMin) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    const std::int16_t r = extremumS16(src, len, SmallerS16{});
    __builtin_memcpy(pMin, &r, sizeof r);
}

// The kernels below exist in the SSE builds only.
#if !defined(VP_BUILD_AVX)

void vpStdDevKernelF64(const double* src, std::int32_t len, double* pStdDev) noexcept
{
    __m128d p = _mm_setzero_pd();
    __m128d q = _mm_setzero_pd();
    __m128d r = _mm_setzero_pd();
    __m128d t = _mm_setzero_pd();
    const double* s = src;
    std::int64_t n = len;
    if ((address(s) & 8) != 0) {
        const __m128d x = loadDouble(s);
        p = _mm_add_sd(p, x);
        r = _mm_add_sd(r, _mm_mul_sd(x, x));
        ++s;
        --n;
    }
    auto body = [&]<bool Aligned>() {
        for (; n >= 8; n -= 8, s += 8) {
            const __m128d a = loadDoubles<Aligned>(s);
            const __m128d b = loadDoubles<Aligned>(s + 2);
            const __m128d c = loadDoubles<Aligned>(s + 4);
            const __m128d d = loadDoubles<Aligned>(s + 6);
            p = _mm_add_pd(_mm_add_pd(p, a), c);
            q = _mm_add_pd(_mm_add_pd(q, b), d);
            r = _mm_add_pd(r, _mm_add_pd(_mm_mul_pd(a, a), _mm_mul_pd(b, b)));
            t = _mm_add_pd(t, _mm_add_pd(_mm_mul_pd(c, c), _mm_mul_pd(d, d)));
        }
    };
    if (isAligned(s, 16))
        body.template operator()<true>();
    else
        body.template operator()<false>();
    if ((n & 4) != 0) {
        const __m128d a = loadDoubles<false>(s);
        const __m128d b = loadDoubles<false>(s + 2);
        p = _mm_add_pd(p, a);
        q = _mm_add_pd(q, b);
        r = _mm_add_pd(r, _mm_mul_pd(a, a));
        t = _mm_add_pd(t, _mm_mul_pd(b, b));
        s += 4;
    }
    if ((n & 2) != 0) {
        const __m128d a = loadDoubles<false>(s);
        p = _mm_add_pd(p, a);
        r = _mm_add_pd(r, _mm_mul_pd(a, a));
        s += 2;
    }
    if ((n & 1) != 0) {
        const __m128d x = loadDouble(s);
        p = _mm_add_sd(p, x);
        r = _mm_add_sd(r, _mm_mul_sd(x, x));
    }
    const __m128d sum = _mm_add_pd(p, q);
    const __m128d squares = _mm_add_pd(r, t);
    const double s1 = _mm_cvtsd_f64(sum) + _mm_cvtsd_f64(_mm_unpackhi_pd(sum, sum));
    const double s2 = _mm_cvtsd_f64(squares) + _mm_cvtsd_f64(_mm_unpackhi_pd(squares, squares));
    const double count = len;
    double num = s2 * count - s1 * s1;
    num = num > 0.0 ? num : 0.0;  // NaN too
    storeDouble(pStdDev, squareRoot(num / (count * (count - 1.0))));
}

void vpStdDevKernelS16Scaled(const std::int16_t* src, std::int32_t len, std::int32_t* pStdDev,
                             std::int32_t scaleFactor) noexcept
{
    // Pair sums of 16 elements a step take 65536 elements to reach 2^31 in a
    // lane; the squares go straight into 64-bit sums.
    reduce::BlockSums<true, 65536 / 8> sums;
    std::int64_t sum = 0;
    std::uint64_t squares = 0;
    __m128i squares64 = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    int16Walk(
        src, nullptr, static_cast<std::uint32_t>(len),
        [&](std::uint64_t, std::int16_t x, std::int16_t) {
            sum += x;
            squares += static_cast<std::uint64_t>(static_cast<std::int64_t>(x) * x);
        },
        [&](__m128i x, __m128i) {
            sums.add(_mm_madd_epi16(x, ones));
            const __m128i pairs = _mm_madd_epi16(x, x);  // at most 2^31, unsigned
            squares64 = _mm_add_epi64(squares64, _mm_add_epi64(_mm_unpacklo_epi32(pairs, zero),
                                                               _mm_unpackhi_epi32(pairs, zero)));
        });
    sums.fold();
    for (std::int64_t s : sums.total)
        sum += s;
    alignas(16) std::uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), squares64);
    squares += lanes[0] + lanes[1];

    const double n = len;
    const double s1 = static_cast<double>(sum);
    double num = static_cast<double>(squares) * n - s1 * s1;
    num = num >= 0.0 ? num : 0.0;
    double v = squareRoot(num / (n * (n - 1.0))) * scaleMultiplier(scaleFactor);
    v = _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(v), _mm_set_sd(2147483647.0)));  // NaN gives 2147483647
    *pStdDev = toInt32(v);
}

void vpSumKernelF64(const double* src, std::int32_t len, double* pSum) noexcept
{
    storeDouble(pSum, reduce::doubleStripes(src, len, _mm_setzero_pd(), Added{}));
}

void vpSumKernelS16(const std::int16_t* src, double* pSum, std::int32_t len) noexcept
{
    // Pair sums of the steps of 8 into four int32 lanes, folded every 65536
    // elements: the sums are exact, and the total (below 2^47) is exact in a
    // double.
    reduce::BlockSums<true, 65536 / 8> sums;
    std::int64_t total = 0;
    const __m128i ones = _mm_set1_epi16(1);
    int16Walk(
        src, nullptr, static_cast<std::uint32_t>(len), [&](std::uint64_t, std::int16_t x, std::int16_t) { total += x; },
        [&](__m128i x, __m128i) { sums.add(_mm_madd_epi16(x, ones)); });
    sums.fold();
    for (std::int64_t s : sums.total)
        total += s;
    storeDouble(pSum, static_cast<double>(total));
}

void vpSumKernelSc16(const std::int16_t* src, double* pSum, std::int64_t len) noexcept
{
    // The complex array as 2 len int16 values, real parts at even positions.
    // A step of 8 values holds 4 elements; its int32 lanes take the value at
    // the step's even position (low half) and at its odd position (high half).
    // Each lane takes one value a step, so 65536 elements cannot wrap it.
    reduce::BlockSums<true, 65536 / 4> evens;
    reduce::BlockSums<true, 65536 / 4> odds;
    std::int64_t parts[2] = {};
    int16Walk(
        src, nullptr, 2 * static_cast<std::uint64_t>(len),
        [&](std::uint64_t i, std::int16_t x, std::int16_t) { parts[i & 1] += x; },
        [&](__m128i x, __m128i) {
            evens.add(_mm_srai_epi32(_mm_slli_epi32(x, 16), 16));
            odds.add(_mm_srai_epi32(x, 16));
        });
    evens.fold();
    odds.fold();
    // The body starts after the head, which is odd when src is 2 mod 4: then
    // its even positions hold imaginary parts.
    const std::uint64_t head = reduce::headTo16(src, 2 * static_cast<std::uint64_t>(len));
    const int evenPart = static_cast<int>(head & 1);
    for (int k = 0; k < 4; ++k) {
        parts[evenPart] += evens.total[k];
        parts[1 - evenPart] += odds.total[k];
    }
    storeDouble(pSum, static_cast<double>(parts[0]));
    storeDouble(pSum + 1, static_cast<double>(parts[1]));
}

void vpSumKernelFc64(const double* src, std::int32_t len, double* pSum) noexcept
{
    // Out of step (src at 8 mod 16): the first real part into lane 1, then
    // pairs (imaginary part of k, real part of k + 1), the last imaginary
    // part into lane 0 at the end; lane 0 then sums imaginary parts.
    const bool outOfStep = (address(src) & 8) != 0;
    __m128d a0 = _mm_setzero_pd();
    const double* p = src;
    std::int64_t pairs = len;
    if (outOfStep) {
        a0 = _mm_add_pd(a0, _mm_unpacklo_pd(_mm_setzero_pd(), loadDouble(p)));
        ++p;
        --pairs;
    }
    if (pairs > 0 && isAligned(p, 16)) {
        __m128d a[4] = {a0, _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
        for (; pairs >= 4; pairs -= 4, p += 8)
            reduce::unrolled<4>([&](auto k) { a[k] = _mm_add_pd(a[k], loadDoubles<true>(p + 2 * k)); });
        a0 = _mm_add_pd(_mm_add_pd(a[0], a[2]), _mm_add_pd(a[1], a[3]));
        for (; pairs > 0; --pairs, p += 2)
            a0 = _mm_add_pd(a0, loadDoubles<true>(p));
    } else {
        for (; pairs > 0; --pairs, p += 2)
            a0 = _mm_add_pd(a0, loadDoubles<false>(p));
    }
    alignas(16) double lanes[2];
    if (outOfStep) {
        a0 = _mm_add_sd(a0, loadDouble(p));
        _mm_store_pd(lanes, a0);
        storeDouble(pSum, lanes[1]);
        storeDouble(pSum + 1, lanes[0]);
    } else {
        _mm_store_pd(lanes, a0);
        storeDouble(pSum, lanes[0]);
        storeDouble(pSum + 1, lanes[1]);
    }
}

void vpSumBlockKernelFc32(const VpComplexF32* src, std::int32_t len, double* pSum) noexcept
{
    constexpr std::int64_t kBlock = 32768;
    const float* p = reinterpret_cast<const float*>(src);
    std::int64_t m = 2 * static_cast<std::int64_t>(len);
    double d[2] = {0.0, 0.0};
    bool swapped = false;
    // Single floats until address bits 2 and 3 are clear, each into lane 0
    // followed by a swap of the lanes.
    for (; (address(p) & 0xC) != 0; ++p) {
        d[0] += static_cast<double>(shape::loadFloat(p));
        const double t = d[0];
        d[0] = d[1];
        d[1] = t;
        swapped = !swapped;
        if (--m == 0) {
            storeDouble(pSum, d[0]);
            storeDouble(pSum + 1, d[1]);
            return;
        }
    }
    const bool aligned = isAligned(p, 4);
    for (;;) {
        const std::int64_t count = m < kBlock ? m : kBlock;
        const VpEvenOddSumsF32 block = aligned ? vpSumBlockKernelF32(p, count) : vpSumBlockKernelUnalignedF32(p, count);
        d[0] += static_cast<double>(block.even);
        d[1] += static_cast<double>(block.odd);
        m -= count;
        if (count < kBlock)
            break;
    }
    storeDouble(pSum, swapped ? d[1] : d[0]);
    storeDouble(pSum + 1, swapped ? d[0] : d[1]);
}

void vpSumKernelFc32(const VpComplexF32* src, std::int64_t len, double* pSum) noexcept
{
    auto element = [&](std::int64_t i) { return _mm_cvtps_pd(reduce::loadPair(reinterpret_cast<const float*>(src) + 2 * i)); };
    __m128d a[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
    std::int64_t i = 0;
    for (; len - i >= 4; i += 4)
        reduce::unrolled<4>([&](auto k) { a[k] = _mm_add_pd(a[k], element(i + k)); });
    a[0] = _mm_add_pd(a[0], a[2]);
    a[1] = _mm_add_pd(a[1], a[3]);
    if (len - i >= 2) {
        a[0] = _mm_add_pd(a[0], element(i));
        a[1] = _mm_add_pd(a[1], element(i + 1));
        i += 2;
    }
    if (len - i >= 1)
        a[0] = _mm_add_pd(a[0], element(i));
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, _mm_add_pd(a[0], a[1]));
    storeDouble(pSum, lanes[0]);
    storeDouble(pSum + 1, lanes[1]);
}

std::int32_t vpConvertKernelF64ToS32Scaled(const double* src, std::int32_t scaleFactor) noexcept
{
    const __m128d x = _mm_mul_sd(_mm_set_sd(scaleMultiplier(scaleFactor)), loadDouble(src));
    return toInt32(_mm_cvtsd_f64(saturated(x)));
}

void vpConvertKernelFc64ToSc32Scaled(const double* src, std::int32_t* dst, std::int32_t scaleFactor) noexcept
{
    const __m128d x = _mm_mul_pd(_mm_set1_pd(scaleMultiplier(scaleFactor)), loadDoubles<false>(src));
    const __m128i r = _mm_cvtpd_epi32(saturated(x));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), r);
}

#endif

}  // namespace VP_NS
