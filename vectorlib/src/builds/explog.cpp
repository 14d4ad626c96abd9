// Exponential and natural logarithm, compiled once per processor build.  The
// three builds share every instruction of the arithmetic (128-bit SSE2 code),
// so they give identical results on one processor.

#include "build_traits.h"
#include "elementwise.h"
#include "ln_core.h"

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
// The scratch of one chunk: 64 bytes for each block of eight of its body.
constexpr std::size_t kLnScratchBytes = 2048;
static_assert(kLnScratchBytes >= 64 * (kLnChunk / 8));

// ln in place over one chunk of 1 to 256 elements; 0 when the chunk held no
// zero or negative element, else 2 if the first such element was +0 and 4 if
// it had the sign bit set.
std::int32_t lnInPlaceChunk(float* p, std::int32_t n, unsigned char* scratch)
{
    lncore::LnKernel<float, float, lncore::Flagged::InPlaceFloat> kernel{p, p};
    return kernel.run<lncore::Parking::Scratch>(n, isAligned(p, 4), p, scratch);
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
    alignas(16) unsigned char scratch[kLnScratchBytes];
    std::int32_t kept = 0;
    for (std::int64_t at = 0; at < len; at += kLnChunk) {
        const auto n = static_cast<std::int32_t>(len - at < kLnChunk ? len - at : kLnChunk);
        const std::int32_t offence = lnInPlaceChunk(srcDst + at, n, scratch);
        if (kept == 0)
            kept = offence;
    }
    if (kept == 0)
        return vpOk;
    return kept == lncore::kCodeZero ? vpWarnLnZero : vpWarnLnNegative;
}

}  // namespace VP_NS
