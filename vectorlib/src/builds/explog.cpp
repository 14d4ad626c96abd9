// Exponential and natural logarithm, compiled once per processor build.  The
// three builds share every instruction of the arithmetic (128-bit SSE2 code),
// so they give identical results on one processor.

#include "build_traits.h"
#include "elementwise.h"

#include "vectorlib/explog.h"

#include <cstddef>
#include <cstdint>

namespace VP_NS {
namespace {

using shape::isAligned;
using shape::loadFloat;
using shape::storeFloat;
using V4 = shape::Vec<4>;

inline __m128i bitsOf(__m128 v)
{
    return _mm_castps_si128(v);
}

inline __m128 floatsOf(__m128i v)
{
    return _mm_castsi128_ps(v);
}

inline __m128 select(__m128 mask, __m128 yes, __m128 no)
{
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// A group of 1 to 3 elements filled to four lanes by repeating its own
// elements: (x0, x0, x0, x0), (x0, x1, x0, x1), (x0, x1, x2, x2).
inline __m128 repeatedGroup(const float* p, std::int32_t n)
{
    const float x0 = loadFloat(p);
    if (n == 1)
        return _mm_set1_ps(x0);
    const float x1 = loadFloat(p + 1);
    if (n == 2)
        return _mm_setr_ps(x0, x1, x0, x1);
    const float x2 = loadFloat(p + 2);
    return _mm_setr_ps(x0, x1, x2, x2);
}

inline void storeFirst(float* p, __m128 v, std::int32_t n)
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    for (std::int32_t k = 0; k < n; ++k)
        storeFloat(p + k, lanes[k]);
}

// ------------------------------------------------------------ exponential

constexpr float kExpLowerLimit = -87.33650207519531f;
constexpr std::int32_t kExpUpperLimitBits = 0x42ae3333;  // 87.1
constexpr float kLog2e = 1.442695f;
constexpr float kRoundingConstant = 12582912.0f;  // 1.5 * 2^23
constexpr float kLn2Leading = 0.693359375f;
constexpr float kLn2Correction = 0.00021219444f;
constexpr unsigned kMxcsrExceptionFlags = 0x1f;  // invalid, denormal, divide-by-zero, overflow, underflow

struct Exponential
{
    __m128 operator()(__m128 x) const
    {
        const __m128 t = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(kLog2e)), _mm_set1_ps(kRoundingConstant));
        const __m128 k = _mm_sub_ps(t, _mm_set1_ps(kRoundingConstant));
        // 2^k from the low bits of t's encoding.
        const __m128 power = floatsOf(_mm_add_epi32(_mm_slli_epi32(bitsOf(t), 23), _mm_set1_epi32(0x3f800000)));
        const __m128 r = _mm_add_ps(_mm_sub_ps(x, _mm_mul_ps(k, _mm_set1_ps(kLn2Leading))),
                                    _mm_mul_ps(k, _mm_set1_ps(kLn2Correction)));

        // N / D = (120 + 60r + 12r^2 + r^3) / (120 - 60r + 12r^2 - r^3).
        const __m128 p = _mm_add_ps(_mm_mul_ps(r, r), _mm_set1_ps(10.0f));
        const __m128 a = _mm_mul_ps(_mm_add_ps(p, _mm_set1_ps(50.0f)), r);
        const __m128 b = _mm_mul_ps(_mm_set1_ps(12.0f), p);
        const __m128 numerator = _mm_add_ps(a, b);
        const __m128 denominator = _mm_sub_ps(b, a);
        __m128 q = _mm_rcp_ps(denominator);
        q = _mm_mul_ps(q, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(denominator, q)));
        const __m128 result = _mm_mul_ps(_mm_mul_ps(q, numerator), power);

        // Replacements decided on x itself.
        const __m128i xBits = bitsOf(x);
        const __m128 low = _mm_cmple_ps(x, _mm_set1_ps(kExpLowerLimit));
        const __m128 high = floatsOf(_mm_cmpgt_epi32(xBits, _mm_set1_epi32(kExpUpperLimitBits)));
        if (_mm_movemask_ps(_mm_or_ps(low, high)) == 0)
            return result;
        const __m128i quietMask = _mm_set1_epi32(0x7fc00000);
        const __m128 quiet = floatsOf(_mm_cmpeq_epi32(_mm_and_si128(xBits, quietMask), quietMask));
        const __m128 overflow = select(quiet, floatsOf(quietMask), floatsOf(_mm_set1_epi32(0x7f800000)));
        return _mm_andnot_ps(low, select(high, overflow, result));
    }
};

// ------------------------------------------------------------ logarithm

constexpr std::int32_t kLnChunk = 256;
constexpr std::int32_t kFractionOfSqrt2 = 0x3504f2;
constexpr float kC4 = 0.23762456f;
constexpr float kC3 = 0.28525382f;
constexpr float kC2 = 0.40000597f;
constexpr float kC1 = 0.6666666f;
constexpr float kC0 = 2.0f;
constexpr float kLn2 = 0.6931472f;
constexpr std::int32_t kOffenceZero = 2;
constexpr std::int32_t kOffenceNegative = 4;

// x = 2^e * y with y in [sqrt(2)/2, sqrt(2)) for a positive normal x.
struct Reduced
{
    __m128i e;
    __m128 y;
};

inline Reduced reduceArgument(__m128 x)
{
    const __m128i v = bitsOf(x);
    __m128i e = _mm_srai_epi32(
        _mm_sub_epi32(_mm_and_si128(v, _mm_set1_epi32(static_cast<std::int32_t>(0xff800000u))),
                      _mm_set1_epi32(0x3f000000)),
        23);
    const __m128i f = _mm_and_si128(v, _mm_set1_epi32(0x7fffff));
    const __m128i below = _mm_cmplt_epi32(f, _mm_set1_epi32(kFractionOfSqrt2));
    e = _mm_add_epi32(e, below);  // e - 1 where the fraction is below that of sqrt(2)
    const __m128i exponent =
        _mm_or_si128(_mm_set1_epi32(0x3f000000), _mm_and_si128(below, _mm_set1_epi32(0x00800000)));
    return {e, floatsOf(_mm_or_si128(f, exponent))};
}

// ((((c4 z + c3) z + c2) z + c1) z + c0) s + float(e) ln 2, z = s^2.
inline __m128 logarithmFrom(__m128 s, __m128i e)
{
    const __m128 z = _mm_mul_ps(s, s);
    __m128 poly = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(kC4), z), _mm_set1_ps(kC3));
    poly = _mm_add_ps(_mm_mul_ps(poly, z), _mm_set1_ps(kC2));
    poly = _mm_add_ps(_mm_mul_ps(poly, z), _mm_set1_ps(kC1));
    poly = _mm_add_ps(_mm_mul_ps(poly, z), _mm_set1_ps(kC0));
    return _mm_add_ps(_mm_mul_ps(poly, s), _mm_mul_ps(_mm_cvtepi32_ps(e), _mm_set1_ps(kLn2)));
}

// Lanes whose exponent sends them to the element-by-element settlement: every
// zero, negative, subnormal, infinite or NaN element and the extreme
// magnitudes.
inline __m128 needsSettling(__m128i e)
{
    return floatsOf(_mm_or_si128(_mm_cmplt_epi32(e, _mm_set1_epi32(-62)), _mm_cmpgt_epi32(e, _mm_set1_epi32(63))));
}

// The result of one element of the settlement, recording the chunk's first
// offence.
inline float settled(float x, float computed, bool picked, std::int32_t& offence)
{
    if (!picked)
        return computed;
    std::uint32_t v;
    __builtin_memcpy(&v, &x, sizeof v);
    std::uint32_t out;
    if (v == 0) {
        out = 0xff800000u;  // -inf
        if (offence == 0)
            offence = kOffenceZero;
    } else if ((v & 0x80000000u) != 0) {
        out = 0xffc00000u;
        if (offence == 0)
            offence = kOffenceNegative;
    } else if ((v & 0x7fc00000u) == 0x7fc00000u) {
        return x;
    } else {
        return computed;
    }
    float result;
    __builtin_memcpy(&result, &out, sizeof result);
    return result;
}

// Settles `n` lanes of a group (x its elements, r their computed results,
// pick the lanes to look at) into dst in array order.
inline void settleLanes(float* dst, __m128 x, __m128 r, __m128 pick, std::int32_t n, std::int32_t& offence)
{
    alignas(16) float xs[4];
    alignas(16) float rs[4];
    _mm_store_ps(xs, x);
    _mm_store_ps(rs, r);
    const int picked = _mm_movemask_ps(pick);
    for (std::int32_t k = 0; k < n; ++k)
        storeFloat(dst + k, settled(xs[k], rs[k], ((picked >> k) & 1) != 0, offence));
}

// One group of four (or of n < 4 filled by repetition) with a plain division.
inline void lnGroup(float* p, std::int32_t n, std::int32_t& offence)
{
    const __m128 x = n == 4 ? V4::load<false>(p) : repeatedGroup(p, n);
    const Reduced a = reduceArgument(x);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 s = _mm_div_ps(_mm_sub_ps(a.y, one), _mm_add_ps(a.y, one));
    const __m128 r = logarithmFrom(s, a.e);
    const __m128 pick = needsSettling(a.e);
    if (_mm_movemask_ps(pick) != 0)
        settleLanes(p, x, r, pick, n, offence);
    else if (n == 4)
        V4::store<false>(p, r);
    else
        storeFirst(p, r, n);
}

inline void lnGroups(float* p, std::int32_t n, std::int32_t& offence)
{
    for (; n >= 4; n -= 4, p += 4)
        lnGroup(p, 4, offence);
    if (n > 0)
        lnGroup(p, n, offence);
}

// The scratch of one chunk: the body's exponents, then its quotients.
struct LnScratch
{
    std::int32_t e[kLnChunk];
    float s[kLnChunk];
};
static_assert(sizeof(LnScratch) == 2048);

// The 16-byte aligned body (a multiple of 8 elements) in two passes: first the
// exponents and quotients of all elements, the two groups of four of each
// eight sharing one division; then the logarithms, eight at a time.
inline void lnBody(float* p, std::int32_t n, unsigned char* scratch, std::int32_t& offence)
{
    const __m128 one = _mm_set1_ps(1.0f);
    auto storeInts = [&](std::int32_t at, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + offsetof(LnScratch, e) + 4 * at), v);
    };
    auto loadInts = [&](std::int32_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(scratch + offsetof(LnScratch, e) + 4 * at));
    };
    auto storeQuotients = [&](std::int32_t at, __m128 v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + offsetof(LnScratch, s) + 4 * at), bitsOf(v));
    };
    auto loadQuotients = [&](std::int32_t at) {
        return floatsOf(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(scratch + offsetof(LnScratch, s) + 4 * at)));
    };

    for (std::int32_t i = 0; i < n; i += 8) {
        const Reduced a = reduceArgument(V4::load<true>(p + i));
        const Reduced b = reduceArgument(V4::load<true>(p + i + 4));
        const __m128 ya1 = _mm_add_ps(a.y, one);
        const __m128 yb1 = _mm_add_ps(b.y, one);
        const __m128 w = _mm_div_ps(one, _mm_mul_ps(ya1, yb1));
        storeInts(i, a.e);
        storeInts(i + 4, b.e);
        storeQuotients(i, _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(a.y, one), yb1), w));
        storeQuotients(i + 4, _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(b.y, one), ya1), w));
    }

    for (std::int32_t i = 0; i < n; i += 8) {
        const __m128i ea = loadInts(i);
        const __m128i eb = loadInts(i + 4);
        const __m128 ra = logarithmFrom(loadQuotients(i), ea);
        const __m128 rb = logarithmFrom(loadQuotients(i + 4), eb);
        const __m128 pa = needsSettling(ea);
        const __m128 pb = needsSettling(eb);
        if (_mm_movemask_ps(_mm_or_ps(pa, pb)) == 0) {
            V4::store<true>(p + i, ra);
            V4::store<true>(p + i + 4, rb);
        } else {
            settleLanes(p + i, V4::load<true>(p + i), ra, pa, 4, offence);
            settleLanes(p + i + 4, V4::load<true>(p + i + 4), rb, pb, 4, offence);
        }
    }
}

}  // namespace

void vpExpKernelF32(const float* src, float* dst, std::int32_t n) noexcept
{
    const Exponential op;
    const std::int32_t whole = n / 4 * 4;
    shape::mapElements<4, 1>(op, shape::Split{0, whole, false}, dst, whole, src);
    if (n > whole)
        storeFirst(dst + whole, op(repeatedGroup(src + whole, n - whole)), n - whole);

    const unsigned csr = _mm_getcsr();
    if ((csr & kMxcsrExceptionFlags) != 0)
        _mm_setcsr(csr & ~kMxcsrExceptionFlags);
}

std::int32_t vpLnKernelF32(float* srcDst, std::int32_t n, void* scratch) noexcept
{
    std::int32_t offence = 0;
    if (n < 32 || !isAligned(srcDst, 4)) {
        lnGroups(srcDst, n, offence);
        return offence;
    }
    const std::int32_t head = static_cast<std::int32_t>((16 - (shape::address(srcDst) & 15)) & 15) / 4;
    const std::int32_t body = (n - head) / 8 * 8;
    lnGroups(srcDst, head, offence);
    lnBody(srcDst + head, body, static_cast<unsigned char*>(scratch), offence);
    lnGroups(srcDst + head + body, n - head - body, offence);
    return offence;
}

VpStatus vpExpInPlaceF32(float* srcDst, std::int32_t len) noexcept
{
    if (srcDst == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    UpperHalvesCleared clearUpperHalves;
    vpExpKernelF32(srcDst, srcDst, len);
    return vpOk;
}

VpStatus vpLnInPlaceF32(float* srcDst, std::int32_t len) noexcept
{
    if (srcDst == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    UpperHalvesCleared clearUpperHalves;
    alignas(16) unsigned char scratch[sizeof(LnScratch)];
    std::int32_t kept = 0;
    for (std::int64_t at = 0; at < len; at += kLnChunk) {
        const auto n = static_cast<std::int32_t>(len - at < kLnChunk ? len - at : kLnChunk);
        const std::int32_t offence = vpLnKernelF32(srcDst + at, n, scratch);
        if (kept == 0)
            kept = offence;
    }
    if (kept == 0)
        return vpOk;
    return kept == kOffenceZero ? vpWarnLnZero : vpWarnLnNegative;
}

}  // namespace VP_NS
