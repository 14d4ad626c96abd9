// Mean and standard deviation, compiled once per processor build.  The AVX
// build sums in its own orders (32 float lanes, 256-bit registers); the SSE4.1
// and SSE3 builds share theirs.  The walks that only the AVX build runs are
// templates on the register width, so the SSE builds never instantiate them.
//
// Channels: a walk sums C channels of the same elements side by side, channel
// 0 the values x and channel 1 the squares x * x (formed in the precision of
// the walk's partial sums).  The mean runs one channel, the deviation two.

#include "build_traits.h"
#include "elementwise.h"
#include "reduce.h"

#include "vectorlib/statistics.h"

#include <cstdint>

namespace VP_NS {
namespace {

using shape::address;
using shape::isAligned;
using shape::loadFloat;
using V4 = shape::Vec<4>;

constexpr std::int64_t kAvxBlock = 8192;
constexpr std::int64_t kSseMeanBlock = 32768;
constexpr std::int64_t kSseDeviationBlock = 1024;

template <int C>
struct Sums
{
    double s[C] = {};
};

// Channel c of a float register: the values, or their squares.
inline __m128 channel(__m128 x, int c)
{
    return c == 0 ? x : _mm_mul_ps(x, x);
}

inline __m128d channel(__m128d x, int c)
{
    return c == 0 ? x : _mm_mul_pd(x, x);
}

inline float channel(float x, int c)
{
    return c == 0 ? x : x * x;
}

inline double channel(double x, int c)
{
    return c == 0 ? x : x * x;
}

// Every remaining element in order in double, squares in double, continuing
// the sums given.
template <int C>
inline void addInOrder(Sums<C>& sums, const float*& p, std::int64_t& n)
{
    for (; n > 0; --n, ++p) {
        const double x = loadFloat(p);
        for (int c = 0; c < C; ++c)
            sums.s[c] += channel(x, c);
    }
}

// Two floats widened to double.
inline __m128d widenPair(const float* p)
{
    return _mm_cvtps_pd(reduce::loadPair(p));
}

inline double lanesAdded(__m128d v)
{
    return _mm_cvtsd_f64(_mm_add_sd(v, _mm_unpackhi_pd(v, v)));
}

// ((v0 + v1) + (v2 + v3)) in float.
inline float pairwiseFold(__m128 v)
{
    const __m128 pairs = _mm_add_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehl_ps(pairs, pairs)));
}

// ------------------------------------------------------------ AVX build

template <int W>
inline __m256 channel256(__m256 x, int c)
{
    static_assert(W == 8);
    return c == 0 ? x : _mm256_mul_ps(x, x);
}

template <int W>
inline __m256d channel256d(__m256d x, int c)
{
    static_assert(W == 8);
    return c == 0 ? x : _mm256_mul_pd(x, x);
}

// A 128-bit register in the low half of a 256-bit one, the high half +0.
template <int W>
inline __m256 lowHalf(__m128 x)
{
    static_assert(W == 8);
    return _mm256_insertf128_ps(_mm256_setzero_ps(), x, 0);
}

// D_j += (double)R_j + (double)R_(j+4), j = 0..3.
template <int W>
inline __m256d foldIntoDoubles(__m256d d, __m256 r)
{
    static_assert(W == 8);
    const __m256d low = _mm256_cvtps_pd(_mm256_castps256_ps128(r));
    const __m256d high = _mm256_cvtps_pd(_mm256_extractf128_ps(r, 1));
    return _mm256_add_pd(d, _mm256_add_pd(low, high));
}

template <int W>
inline double fourLanesAdded(__m256d d)  // (D0 + D1) + (D2 + D3)
{
    static_assert(W == 8);
    const __m128d low = _mm256_castpd256_pd128(d);
    const __m128d high = _mm256_extractf128_pd(d, 1);
    return lanesAdded(low) + lanesAdded(high);
}

// Block summation (hint 1): a head to 32-byte alignment in float, blocks of
// 8192 in four registers of 8 float lanes per channel, the block results in
// four double lanes.
template <int W, int C>
Sums<C> avxBlockSums(const float* p, std::int64_t n)
{
    static_assert(W == 8);
    using V8 = shape::Vec<W>;
    Sums<C> sums;
    if (!isAligned(p, 4)) {
        addInOrder(sums, p, n);
        return sums;
    }

    float head[C] = {};
    for (; n > 0 && !isAligned(p, 32); --n, ++p) {
        const float x = loadFloat(p);
        for (int c = 0; c < C; ++c)
            head[c] += channel(x, c);
    }
    __m256d d[C];
    for (int c = 0; c < C; ++c)
        d[c] = _mm256_set_pd(0.0, 0.0, 0.0, head[c]);

    const auto add = [](__m256 a, __m256 b) { return _mm256_add_ps(a, b); };
    // Whole runs of 32: elements 8k..8k+7 of a run into register k.
    const auto runs = [&](reduce::Stripes<V8, 4>(&a)[C], std::int64_t count) {
        for (std::int64_t r = 0; r < count; ++r, p += 32) {
            __m256 x[4];
            reduce::unrolled<4>([&](auto k) { x[k] = V8::template load<true>(p + 8 * k); });
            reduce::unrolled<C>([&](auto c) { a[c].take([&](int k) { return channel256<W>(x[k], c); }, add); });
        }
    };

    for (; n >= kAvxBlock; n -= kAvxBlock) {
        reduce::Stripes<V8, 4> a[C];
        runs(a, kAvxBlock / 32);
        for (int c = 0; c < C; ++c) {
            const __m256 r = add(add(a[c].acc[0], a[c].acc[2]), add(a[c].acc[1], a[c].acc[3]));
            d[c] = foldIntoDoubles<W>(d[c], r);
        }
    }

    // The remainder: whole runs, then F = A0 + A2 and G = A1 + A3 take 8 each
    // when 16 are left, then R = F + G takes 8, 4, 2 and 1.
    reduce::Stripes<V8, 4> a[C];
    runs(a, n / 32);
    std::int64_t left = n % 32;
    __m256 r[C];
    for (int c = 0; c < C; ++c) {
        __m256 f = add(a[c].acc[0], a[c].acc[2]);
        __m256 g = add(a[c].acc[1], a[c].acc[3]);
        if (left >= 16) {
            f = add(f, channel256<W>(V8::template load<true>(p), c));
            g = add(g, channel256<W>(V8::template load<true>(p + 8), c));
        }
        r[c] = add(f, g);
    }
    if (left >= 16) {
        p += 16;
        left -= 16;
    }
    if ((left & 8) != 0) {
        const __m256 x = V8::template load<true>(p);
        for (int c = 0; c < C; ++c)
            r[c] = add(r[c], channel256<W>(x, c));
        p += 8;
    }
    const int widths[] = {4, 2, 1};
    for (int width : widths) {
        if ((left & width) == 0)
            continue;
        const __m128 x = width == 4 ? V4::load<true>(p) : width == 2 ? reduce::loadPair(p) : reduce::loadSingle(p);
        for (int c = 0; c < C; ++c)
            r[c] = add(r[c], lowHalf<W>(channel(x, c)));
        p += width;
    }
    for (int c = 0; c < C; ++c)
        sums.s[c] = fourLanesAdded<W>(foldIntoDoubles<W>(d[c], r[c]));
    return sums;
}

// Double summation of the mean (other hints): a head to 32-byte alignment in
// order, runs of 8 into two registers L and M of four double lanes, the rest
// in order after the fold (T0 + T2) + (T1 + T3).
template <int W>
double avxDoubleSum(const float* p, std::int64_t n)
{
    static_assert(W == 8);
    Sums<1> sums;
    const std::int64_t h = static_cast<std::int64_t>((32 - (address(p) & 31)) & 31) / 4;
    if (!isAligned(p, 4) || n < h + 8) {
        addInOrder(sums, p, n);
        return sums.s[0];
    }
    double head = 0.0;
    for (std::int64_t i = 0; i < h; ++i, ++p, --n)
        head += loadFloat(p);
    __m256d l = _mm256_set_pd(0.0, 0.0, 0.0, head);
    __m256d m = _mm256_setzero_pd();
    for (; n >= 8; n -= 8, p += 8) {
        l = _mm256_add_pd(l, _mm256_cvtps_pd(V4::load<true>(p)));
        m = _mm256_add_pd(m, _mm256_cvtps_pd(V4::load<true>(p + 4)));
    }
    const __m256d t = _mm256_add_pd(l, m);
    const __m128d low = _mm256_castpd256_pd128(t);
    const __m128d high = _mm256_extractf128_pd(t, 1);
    const __m128d u = _mm_add_pd(low, high);  // (T0 + T2, T1 + T3)
    sums.s[0] = lanesAdded(u);
    addInOrder(sums, p, n);
    return sums.s[0];
}

// Double summation of the deviation (other hints): a head to 16-byte
// alignment in order, runs of 16 into four registers of four double lanes per
// channel, then 8, 4, 2 and 1 into the folds.
template <int W>
Sums<2> avxDoubleDeviationSums(const float* p, std::int64_t n)
{
    static_assert(W == 8);
    Sums<2> sums;
    if (!isAligned(p, 4)) {
        addInOrder(sums, p, n);
        return sums;
    }
    Sums<2> head;
    for (; n > 0 && !isAligned(p, 16); --n, ++p) {
        const double x = loadFloat(p);
        for (int c = 0; c < 2; ++c)
            head.s[c] += channel(x, c);
    }
    __m256d a[2][4];
    for (int c = 0; c < 2; ++c) {
        a[c][0] = _mm256_set_pd(0.0, 0.0, 0.0, head.s[c]);
        for (int k = 1; k < 4; ++k)
            a[c][k] = _mm256_setzero_pd();
    }
    for (; n >= 16; n -= 16, p += 16) {
        reduce::unrolled<4>([&](auto k) {
            const __m256d x = _mm256_cvtps_pd(V4::load<true>(p + 4 * k));
            reduce::unrolled<2>([&](auto c) { a[c][k] = _mm256_add_pd(a[c][k], channel256d<W>(x, c)); });
        });
    }
    __m256d even[2];
    __m256d odd[2];
    for (int c = 0; c < 2; ++c) {
        even[c] = _mm256_add_pd(a[c][0], a[c][2]);
        odd[c] = _mm256_add_pd(a[c][1], a[c][3]);
    }
    if (n >= 8) {
        const __m256d x0 = _mm256_cvtps_pd(V4::load<true>(p));
        const __m256d x1 = _mm256_cvtps_pd(V4::load<true>(p + 4));
        for (int c = 0; c < 2; ++c) {
            even[c] = _mm256_add_pd(even[c], channel256d<W>(x0, c));
            odd[c] = _mm256_add_pd(odd[c], channel256d<W>(x1, c));
        }
        p += 8;
        n -= 8;
    }
    __m256d u[2];
    for (int c = 0; c < 2; ++c)
        u[c] = _mm256_add_pd(even[c], odd[c]);
    const int widths[] = {4, 2, 1};
    for (int width : widths) {
        if ((n & width) == 0)
            continue;
        const __m128 x = width == 4 ? V4::load<true>(p) : width == 2 ? reduce::loadPair(p) : reduce::loadSingle(p);
        const __m256d wide = _mm256_cvtps_pd(x);
        for (int c = 0; c < 2; ++c)
            u[c] = _mm256_add_pd(u[c], channel256d<W>(wide, c));
        p += width;
    }
    for (int c = 0; c < 2; ++c) {
        const __m128d low = _mm256_castpd256_pd128(u[c]);
        const __m128d high = _mm256_extractf128_pd(u[c], 1);
        sums.s[c] = lanesAdded(low) + lanesAdded(high);  // (U0 + U1) + (U2 + U3)
    }
    return sums;
}

// ------------------------------------------------------------ SSE builds

// Block summation of the mean (hint 1): a head in double until address bits 2
// and 3 are clear, blocks of 32768 through the block sum into two double lanes.
double sseBlockSum(const float* p, std::int64_t n)
{
    double d0 = 0.0;
    double d1 = 0.0;
    for (; n > 0 && (address(p) & 0xC) != 0; --n, ++p)
        d0 += loadFloat(p);
    const bool aligned = isAligned(p, 16);
    for (;;) {
        const std::int64_t count = n < kSseMeanBlock ? n : kSseMeanBlock;
        const VpEvenOddSumsF32 block = aligned ? vpSumBlockKernelF32(p, count) : vpSumBlockKernelUnalignedF32(p, count);
        d0 += block.even;
        d1 += block.odd;
        n -= count;
        if (count < kSseMeanBlock)
            break;
    }
    return d0 + d1;
}

// Double summation of the mean (other hints): the first element alone when
// the address is not a multiple of 8, runs of 8 into four registers of two
// double lanes, then 4, 2 and 1 into the first two.
double sseDoubleSum(const float* p, std::int64_t n)
{
    __m128d a[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
    if (!isAligned(p, 8)) {
        a[0] = _mm_set_sd(loadFloat(p));
        ++p;
        --n;
    }
    for (; n >= 8; n -= 8, p += 8) {
        reduce::unrolled<4>([&](auto k) { a[k] = _mm_add_pd(a[k], widenPair(p + 2 * k)); });
    }
    a[0] = _mm_add_pd(a[0], a[2]);
    a[1] = _mm_add_pd(a[1], a[3]);
    if (n >= 4) {
        a[0] = _mm_add_pd(a[0], widenPair(p));
        a[1] = _mm_add_pd(a[1], widenPair(p + 2));
        p += 4;
        n -= 4;
    }
    if (n >= 2) {
        a[0] = _mm_add_pd(a[0], widenPair(p));
        p += 2;
        n -= 2;
    }
    if (n >= 1)
        a[0] = _mm_add_sd(a[0], _mm_set_sd(loadFloat(p)));
    // (A0_0 + A1_0) + (A0_1 + A1_1)
    return lanesAdded(_mm_add_pd(a[0], a[1]));
}

// Block summation of the deviation (hint 1): a head in double until address
// bits 2 and 3 are clear (the rest in order in double if the source is not a
// multiple of 4 bytes), blocks of 1024 in two registers P and Q of four float
// lanes per channel, each block's ((P0 + P1) + (P2 + P3)) and the same of Q
// into two double lanes.
Sums<2> sseBlockDeviationSums(const float* p, std::int64_t n)
{
    Sums<2> d0;
    Sums<2> d1;
    for (; n > 0 && (address(p) & 0xC) != 0; --n, ++p) {
        const double x = loadFloat(p);
        for (int c = 0; c < 2; ++c)
            d0.s[c] += channel(x, c);
    }
    if (!isAligned(p, 16)) {
        addInOrder(d0, p, n);
        return d0;
    }
    for (;;) {
        const std::int64_t count = n < kSseDeviationBlock ? n : kSseDeviationBlock;
        __m128 pv[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
        __m128 qv[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
        std::int64_t left = count;
        for (; left >= 8; left -= 8, p += 8) {
            const __m128 x0 = V4::load<true>(p);
            const __m128 x1 = V4::load<true>(p + 4);
            reduce::unrolled<2>([&](auto c) {
                pv[c] = _mm_add_ps(pv[c], channel(x0, c));
                qv[c] = _mm_add_ps(qv[c], channel(x1, c));
            });
        }
        const int widths[] = {4, 2, 1};
        for (int width : widths) {
            if ((left & width) == 0)
                continue;
            const __m128 x = width == 4 ? V4::load<true>(p) : width == 2 ? reduce::loadPair(p) : reduce::loadSingle(p);
            for (int c = 0; c < 2; ++c)
                pv[c] = _mm_add_ps(pv[c], channel(x, c));
            p += width;
        }
        for (int c = 0; c < 2; ++c) {
            d0.s[c] += pairwiseFold(pv[c]);
            d1.s[c] += pairwiseFold(qv[c]);
        }
        n -= count;
        if (count < kSseDeviationBlock)
            break;
    }
    Sums<2> sums;
    for (int c = 0; c < 2; ++c)
        sums.s[c] = d0.s[c] + d1.s[c];
    return sums;
}

// Double summation of the deviation (other hints): the first element alone
// when the address is not a multiple of 8, runs of 4 into two registers of two
// double lanes per channel, added, then a pair and a single.
Sums<2> sseDoubleDeviationSums(const float* p, std::int64_t n)
{
    __m128d a[2][2] = {{_mm_setzero_pd(), _mm_setzero_pd()}, {_mm_setzero_pd(), _mm_setzero_pd()}};
    if (!isAligned(p, 8)) {
        const __m128d x = _mm_set_sd(loadFloat(p));
        for (int c = 0; c < 2; ++c)
            a[c][0] = channel(x, c);
        ++p;
        --n;
    }
    for (; n >= 4; n -= 4, p += 4) {
        const __m128d x0 = widenPair(p);
        const __m128d x1 = widenPair(p + 2);
        reduce::unrolled<2>([&](auto c) {
            a[c][0] = _mm_add_pd(a[c][0], channel(x0, c));
            a[c][1] = _mm_add_pd(a[c][1], channel(x1, c));
        });
    }
    __m128d s[2];
    for (int c = 0; c < 2; ++c)
        s[c] = _mm_add_pd(a[c][0], a[c][1]);
    if (n >= 2) {
        const __m128d x = widenPair(p);
        for (int c = 0; c < 2; ++c)
            s[c] = _mm_add_pd(s[c], channel(x, c));
        p += 2;
        n -= 2;
    }
    if (n >= 1) {
        const __m128d x = _mm_set_sd(loadFloat(p));
        for (int c = 0; c < 2; ++c)
            s[c] = _mm_add_sd(s[c], channel(x, c));
    }
    Sums<2> sums;
    for (int c = 0; c < 2; ++c)
        sums.s[c] = lanesAdded(s[c]);
    return sums;
}

// ------------------------------------------------------------ per build

Sums<2> deviationSums(const float* src, std::int64_t n, std::int32_t hint)
{
    if constexpr (BuildTraits::avx) {
        constexpr int W = BuildTraits::floatsPerVector;
        return hint == 1 ? avxBlockSums<W, 2>(src, n) : avxDoubleDeviationSums<W>(src, n);
    } else {
        return hint == 1 ? sseBlockDeviationSums(src, n) : sseDoubleDeviationSums(src, n);
    }
}

inline double squareRoot(double x)
{
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(x)));
}

}  // namespace

double vpSumForMeanF32(const float* src, std::int32_t len, std::int32_t hint) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    if constexpr (BuildTraits::avx) {
        constexpr int W = BuildTraits::floatsPerVector;
        return hint == 1 ? avxBlockSums<W, 1>(src, len).s[0] : avxDoubleSum<W>(src, len);
    } else {
        return hint == 1 ? sseBlockSum(src, len) : sseDoubleSum(src, len);
    }
}

VpEvenOddSumsF32 vpSumBlockKernelF32(const float*& src, std::int64_t count) noexcept
{
    const reduce::EvenOddSums sums = reduce::blockSum16<true>(src, count);
    return {sums.even, sums.odd};
}

VpEvenOddSumsF32 vpSumBlockKernelUnalignedF32(const float*& src, std::int64_t count) noexcept
{
    const reduce::EvenOddSums sums = reduce::blockSum16<false>(src, count);
    return {sums.even, sums.odd};
}

VpStatus vpMeanF32(const float* src, std::int32_t len, float* pMean, std::int32_t hint) noexcept
{
    if (src == nullptr || pMean == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    // The sum is rounded to float before the division.
    const float sum = static_cast<float>(vpSumForMeanF32(src, len, hint));
    shape::storeFloat(pMean, static_cast<float>(static_cast<double>(sum) / static_cast<double>(len)));
    return vpOk;
}

VpStatus vpStdDevF32(const float* src, std::int32_t len, float* pStdDev, std::int32_t hint) noexcept
{
    if (src == nullptr || pStdDev == nullptr)
        return vpErrNullPointer;
    if (len < 2)
        return vpErrLength;
    UpperHalvesCleared clearUpperHalves;
    const Sums<2> sums = deviationSums(src, len, hint);
    const double t = len;
    const double v = t * sums.s[1] - sums.s[0] * sums.s[0];
    // Zero, negative or NaN: 0.
    const double deviation = v > 0.0 ? squareRoot(v / (static_cast<double>(len - 1) * t)) : 0.0;
    shape::storeFloat(pStdDev, static_cast<float>(deviation));
    return vpOk;
}

}  // namespace VP_NS
