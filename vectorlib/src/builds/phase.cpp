// Phase of complex values, compiled once per processor build.  All builds run
// the same 128-bit SSE/SSE2 code, so their results agree bit for bit.
//
// The group computation takes registers of real and imaginary parts, so the
// same code serves any layout of the input; a layout only says how a group of
// four (or a padded last group) is loaded.

#include "build_config.h"
#include "elementwise.h"

#include "vectorlib/phase.h"

#include <cstdint>

namespace VP_NS {
namespace {

// Rational arctangent on [0, 1]: N(u) / D(u), N odd of degree 7, D of degree 6.
constexpr float kP3 = 0.008561189f;
constexpr float kP2 = 0.28050455f;
constexpr float kP1 = 1.120234f;
constexpr float kQ3 = 0.04901759f;
constexpr float kQ2 = 0.565031f;
constexpr float kQ1 = 1.4535671f;

constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;
constexpr float kQuarterPi = 0.7853982f;
constexpr float kThreeQuarterPi = 2.3561945f;

// From here on the reciprocal estimate of |re| may underflow to zero.
constexpr float kExactDivisionLimit = 1e36f;
constexpr float kFltMin = 1.17549435e-38f;  // 2^-126, the smallest normal float

constexpr std::uint32_t kSignBit = 0x80000000u;
constexpr std::uint32_t kAbsMask = 0x7FFFFFFFu;
constexpr std::uint32_t kExponentMask = 0x7F800000u;

// MXCSR: invalid-operation flag (bit 0) and underflow flag (bit 4).
constexpr unsigned kInvalidAndUnderflowFlags = 0x11u;

inline __m128 bitsAsFloats(std::uint32_t bits)
{
    return _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(bits)));
}

// g * (2 - x * g), g the processor's reciprocal estimate of x.
inline __m128 refinedReciprocal(__m128 x)
{
    const __m128 g = _mm_rcp_ps(x);
    return _mm_mul_ps(g, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(x, g)));
}

// Lane-wise choice without SSE4.1: mask ? a : b.
inline __m128 select(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

inline std::uint32_t floatBits(float x)
{
    return __builtin_bit_cast(std::uint32_t, x);
}

inline float bitsFloat(std::uint32_t bits)
{
    return __builtin_bit_cast(float, bits);
}

// The angle of an element that the group formula cannot settle: a zero real
// part, or an infinite or NaN part.
float specialPhase(float re, float im)
{
    const std::uint32_t reBits = floatBits(re);
    const std::uint32_t imBits = floatBits(im);
    const std::uint32_t reAbs = reBits & kAbsMask;
    const std::uint32_t imAbs = imBits & kAbsMask;
    const std::uint32_t imSign = imBits & kSignBit;
    const bool reZero = reAbs == 0;
    const bool reNaN = reAbs > kExponentMask;
    const bool reInf = reAbs == kExponentMask;
    const bool imZero = imAbs == 0;
    const bool imNaN = imAbs > kExponentMask;
    const bool imInf = imAbs == kExponentMask;

    if (reNaN)
        return bitsFloat(reAbs);
    if (imNaN)
        return bitsFloat(imAbs);
    if (reZero)
        return imZero ? 0.0f : bitsFloat(floatBits(kHalfPi) | imSign);
    if (reInf) {
        const bool negative = (reBits & kSignBit) != 0;
        if (imInf)
            return bitsFloat(floatBits(negative ? kThreeQuarterPi : kQuarterPi) | imSign);
        return negative ? bitsFloat(floatBits(kPi) | imSign) : 0.0f;
    }
    // re finite and not zero: only an infinite im is special.
    return bitsFloat(floatBits(kHalfPi) | imSign);
}

// atan2(im, re) of four elements.
inline __m128 phaseGroup(__m128 re, __m128 im)
{
    const __m128 absMask = bitsAsFloats(kAbsMask);
    const __m128 infinity = bitsAsFloats(kExponentMask);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);

    __m128 a = _mm_and_ps(re, absMask);
    const __m128 b = _mm_and_ps(im, absMask);
    const __m128 negativeRe = _mm_cmplt_ps(re, zero);  // ordered: -0 and NaN are not negative
    const __m128 imSign = _mm_andnot_ps(absMask, im);

    const __m128 aZero = _mm_cmpeq_ps(a, zero);
    const __m128 special =
        _mm_or_ps(aZero, _mm_or_ps(_mm_cmpnlt_ps(a, infinity), _mm_cmpnlt_ps(b, infinity)));
    a = select(aZero, one, a);

    // Where the estimates do not hold, a subnormal |re| (its estimate is
    // infinite) or a quotient beyond the float range (its estimate is zero),
    // the group divides exactly, the reflection included.
    const bool subnormalRe = _mm_movemask_ps(_mm_cmplt_ps(a, _mm_set1_ps(kFltMin))) != 0;
    const bool exact = subnormalRe || _mm_movemask_ps(_mm_cmpnlt_ps(a, _mm_set1_ps(kExactDivisionLimit))) != 0;
    __m128 t = exact ? _mm_div_ps(b, a) : _mm_mul_ps(b, refinedReciprocal(a));
    bool exactReflection = subnormalRe;
    if (_mm_movemask_ps(_mm_andnot_ps(special, _mm_cmpeq_ps(t, infinity))) != 0) {
        exactReflection = true;
        if (!exact)
            t = _mm_div_ps(b, a);
    }

    const __m128 notAbove1 = _mm_cmple_ps(t, one);
    __m128 u = t;
    if (_mm_movemask_ps(notAbove1) != 0xF)
        u = select(notAbove1, t, exactReflection ? _mm_div_ps(a, b) : refinedReciprocal(t));

    const __m128 z = _mm_mul_ps(u, u);
    __m128 n = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(kP3), z), _mm_set1_ps(kP2));
    n = _mm_add_ps(_mm_mul_ps(n, z), _mm_set1_ps(kP1));
    n = _mm_add_ps(_mm_mul_ps(n, z), one);
    n = _mm_mul_ps(n, u);
    __m128 d = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(kQ3), z), _mm_set1_ps(kQ2));
    d = _mm_add_ps(_mm_mul_ps(d, z), _mm_set1_ps(kQ1));
    d = _mm_add_ps(_mm_mul_ps(d, z), one);
    const __m128 arctan = _mm_mul_ps(n, refinedReciprocal(d));

    __m128 angle = select(notAbove1, arctan, _mm_sub_ps(_mm_set1_ps(kHalfPi), arctan));
    angle = select(negativeRe, _mm_sub_ps(_mm_set1_ps(kPi), angle), angle);
    __m128 result = _mm_or_ps(angle, imSign);

    const int specialLanes = _mm_movemask_ps(special);
    if (specialLanes != 0) {
        alignas(16) float res[4];
        alignas(16) float ims[4];
        alignas(16) float out[4];
        _mm_store_ps(res, re);
        _mm_store_ps(ims, im);
        _mm_store_ps(out, result);
        for (int k = 0; k < 4; ++k) {
            if ((specialLanes >> k) & 1)
                out[k] = specialPhase(res[k], ims[k]);
        }
        result = _mm_load_ps(out);
    }
    return result;
}

// Interleaved (re, im) pairs: a group is eight consecutive floats.
struct InterleavedPairs
{
    const float* floats;

    void load(std::int32_t i, __m128& re, __m128& im) const
    {
        const __m128 lo = _mm_loadu_ps(floats + 2 * static_cast<std::ptrdiff_t>(i));
        const __m128 hi = _mm_loadu_ps(floats + 2 * static_cast<std::ptrdiff_t>(i) + 4);
        re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    }

    // The last count (1 to 3) elements, the other lanes (1, 1).
    void loadPadded(std::int32_t i, std::int32_t count, __m128& re, __m128& im) const
    {
        alignas(16) float pairs[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        for (std::int32_t k = 0; k < 2 * count; ++k)
            pairs[k] = shape::loadFloat(floats + 2 * static_cast<std::ptrdiff_t>(i) + k);
        InterleavedPairs{pairs}.load(0, re, im);
    }
};

// Separate arrays of real and imaginary parts.
struct SplitArrays
{
    const float* re;
    const float* im;

    void load(std::int64_t i, __m128& reParts, __m128& imParts) const
    {
        reParts = _mm_loadu_ps(re + i);
        imParts = _mm_loadu_ps(im + i);
    }

    // The last count (1 to 3) elements, the other lanes 1 in both parts.
    void loadPadded(std::int64_t i, std::int64_t count, __m128& reParts, __m128& imParts) const
    {
        alignas(16) float reLanes[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        alignas(16) float imLanes[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        for (std::int64_t k = 0; k < count; ++k) {
            reLanes[k] = shape::loadFloat(re + i + k);
            imLanes[k] = shape::loadFloat(im + i + k);
        }
        reParts = _mm_load_ps(reLanes);
        imParts = _mm_load_ps(imLanes);
    }
};

// Groups of four with unaligned loads and stores; a last group of one to three
// elements is padded and only its real results are written.
template <class Layout, class Count>
void phaseKernel(const Layout& in, float* dst, Count n)
{
    Count i = 0;
    __m128 re;
    __m128 im;
    for (; i + 4 <= n; i += 4) {
        in.load(i, re, im);
        _mm_storeu_ps(dst + i, phaseGroup(re, im));
    }
    if (i < n) {
        in.loadPadded(i, n - i, re, im);
        alignas(16) float out[4];
        _mm_store_ps(out, phaseGroup(re, im));
        for (Count k = 0; i + k < n; ++k)
            shape::storeFloat(dst + i + k, out[k]);
    }

    // NaN operands and tiny quotients raise these; the caller does not see them.
    const unsigned csr = _mm_getcsr();
    if ((csr & kInvalidAndUnderflowFlags) != 0)
        _mm_setcsr(csr & ~kInvalidAndUnderflowFlags);
}

}  // namespace

void vpPhaseKernelFc32(const VpComplexF32* src, float* dst, std::int32_t n) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    phaseKernel(InterleavedPairs{reinterpret_cast<const float*>(src)}, dst, n);
}

void vpPhaseKernelF32(const float* re, const float* im, float* dst, std::int64_t n) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    phaseKernel(SplitArrays{re, im}, dst, n);
}

VpStatus vpPhaseFc32(const VpComplexF32* src, float* dst, std::int32_t len) noexcept
{
    if (src == nullptr || dst == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    vpPhaseKernelFc32(src, dst, len);
    return vpOk;
}

}  // namespace VP_NS
