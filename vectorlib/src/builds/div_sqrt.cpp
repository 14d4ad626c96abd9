// Division and square root, compiled once per processor build.  The AVX build
// divides in groups of 8 and patches zero-divisor lanes; the SSE builds run
// the same code, which computes a whole group exactly when it holds a zero
// divisor.  The square root uses one algorithm in every build, with groups of
// 32 (AVX) or 16 (SSE) elements.

#include "build_traits.h"
#include "div_quad.h"
#include "elementwise.h"
#include "estimates.h"

#include "vectorlib/div_sqrt.h"

#include <cstdint>

namespace VP_NS {
namespace {

using shape::address;

constexpr float kFltMax = 3.40282347e+38f;
constexpr std::uint32_t kAvxZeroDivisorNaN = 0x7FBFFFFFu;  // signalling

inline float fromBits(std::uint32_t bits)
{
    return __builtin_bit_cast(float, bits);
}

// ---- AVX build: every lane keeps its estimate; zero-divisor lanes are
// patched afterwards (their divisor is taken as 1 so the group's arithmetic
// stays ordinary).
struct AvxQuotient
{
    mutable int zeroDivisors = 0;

    template <class V>
    bool fast(V& out, V d, V x) const
    {
        if constexpr (shape::kWide<V>) {
            using namespace shape;
            const V zero = _mm256_setzero_ps();
            const V isZero = _mm256_cmp_ps(d, zero, _CMP_EQ_OQ);
            out = shape::refinedQuotient(select(isZero, broadcastTo<V>(1.0f), d), x);
            if (_mm256_movemask_ps(isZero) != 0) {
                zeroDivisors = 1;
                // Finite nonzero or infinite dividend: infinity of its sign;
                // zero or NaN: the signalling NaN.
                const V signedInf = bitOr(bitAnd(x, broadcastTo<V>(-0.0f)), broadcastTo<V>(__builtin_inff()));
                const V nonzeroNumber = _mm256_cmp_ps(x, zero, _CMP_NEQ_OQ);
                const V patch = select(nonzeroNumber, signedInf, broadcastTo<V>(fromBits(kAvxZeroDivisorNaN)));
                out = select(isZero, patch, out);
            }
        }
        return false;
    }

    template <class V>
    int exact(V&, V, V) const
    {
        return 0;
    }
};

// W is the build's width; a template so that the SSE builds never compile it
// for 256-bit registers.
template <int W>
int divideAvx(const float* divisor, const float* src, float* dst, std::int32_t len)
{
    const AvxQuotient op;
    std::int32_t i = 0;
    const auto k = static_cast<std::int32_t>((address(dst) & 31) / 4);
    if (k != 0) {
        i = 8 - k < len ? 8 - k : len;
        shape::paddedBlock<W, 1>(op, 1.0f, dst, i, divisor, src);
    }
    if ((address(dst + i) & 31) == 0) {
        const bool loadsAligned = shape::isAligned(divisor + i, 32) && shape::isAligned(src + i, 32);
        for (; len - i >= 16; i += 16) {
            if (loadsAligned)
                shape::blockDecided<W, 2, true, true>(op, dst + i, divisor + i, src + i);
            else
                shape::blockDecided<W, 2, false, true>(op, dst + i, divisor + i, src + i);
        }
    }
    for (; len - i >= 8; i += 8)
        shape::blockDecided<W, 1, false, false>(op, dst + i, divisor + i, src + i);
    if (i < len)
        shape::paddedBlock<W, 1>(op, 1.0f, dst + i, len - i, divisor + i, src + i);
    return op.zeroDivisors;
}

// ---- SSE builds: a group without a zero divisor gets the refined reciprocal;
// a group with one is computed lane by lane with exact quotients (div_quad.h).
using shape::SseQuotient;

int divideSse(const float* divisor, const float* src, float* dst, std::int32_t len)
{
    const SseQuotient op;
    int zero = 0;
    std::int32_t i = 0;
    auto piece = [&](std::int32_t n) {
        zero |= shape::paddedBlock<4, 1>(op, 1.0f, dst + i, n, divisor + i, src + i);
        i += n;
    };
    const bool wordAligned = ((address(divisor) | address(src) | address(dst)) & 3) == 0;
    if (wordAligned) {
        // One element, then two, bring dst to 16 bytes.
        if ((address(dst) & 4) != 0)
            piece(1);
        if ((address(dst + i) & 8) != 0 && len - i >= 2)
            piece(2);
        if ((address(dst + i) & 15) == 0) {
            const bool loadsAligned = shape::isAligned(divisor + i, 16) && shape::isAligned(src + i, 16);
            for (; len - i >= 8; i += 8) {
                if (loadsAligned)
                    zero |= shape::blockDecided<4, 2, true, true>(op, dst + i, divisor + i, src + i);
                else
                    zero |= shape::blockDecided<4, 2, false, true>(op, dst + i, divisor + i, src + i);
            }
        }
        if (len - i >= 4) {
            zero |= shape::blockDecided<4, 1, false, false>(op, dst + i, divisor + i, src + i);
            i += 4;
        }
    } else {
        for (; len - i >= 4; i += 4)
            zero |= shape::blockDecided<4, 1, false, false>(op, dst + i, divisor + i, src + i);
    }
    if (len - i >= 2)
        piece(2);
    if (len - i >= 1)
        piece(1);
    return zero;
}

// ---- square root ---------------------------------------------------------------

template <class V>
inline V exactRoot(V x)
{
    if constexpr (shape::kWide<V>)
        return _mm256_sqrt_ps(x);
    else
        return _mm_sqrt_ps(x);
}

template <class V>
inline int anyLane(V mask)
{
    if constexpr (shape::kWide<V>)
        return _mm256_movemask_ps(mask) != 0;
    else
        return _mm_movemask_ps(mask) != 0;
}

// One Newton step on the reciprocal-square-root estimate: y = rsqrt(x);
// t = x y; result = (t * -0.5) * (y t - 3).  The group needs the exact path
// when any t * -0.5 is infinite or NaN (x zero, negative, NaN, infinite or
// subnormal).
struct Root
{
    template <class V>
    bool fast(V& out, V x) const
    {
        using namespace shape;
        V half;
        out = refinedRoot(x, half);
        const V magnitude = bitAndNot(broadcastTo<V>(-0.0f), half);
        if constexpr (kWide<V>)
            return anyLane(_mm256_cmp_ps(magnitude, broadcastTo<V>(kFltMax), _CMP_NLE_UQ));
        else
            return anyLane(_mm_cmpnle_ps(magnitude, broadcastTo<V>(kFltMax)));
    }

    // Exact roots; nonzero when a lane is below 0.
    template <class V>
    int exact(V& out, V x) const
    {
        out = exactRoot(x);
        if constexpr (shape::kWide<V>)
            return anyLane(_mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ));
        else
            return anyLane(_mm_cmplt_ps(x, _mm_setzero_ps()));
    }
};

inline int exactRootOne(const float* src, float* dst)
{
    const __m128 x = shape::loadOne(src);
    shape::storeFloat(dst, _mm_cvtss_f32(_mm_sqrt_ss(x)));
    return _mm_cvtss_f32(x) < 0.0f;
}

template <bool AlignedLoads, bool AlignedStores>
int rootBody(const float* src, float* dst, std::int32_t groups)
{
    constexpr int W = BuildTraits::floatsPerVector;
    constexpr int group = 4 * W;
    // The SSE3 build prefetches on every step, the SSE4.1 build when an array
    // is not 16-byte aligned.
    constexpr bool prefetch =
        BuildTraits::id == BuildId::Sse3 || (BuildTraits::id == BuildId::Sse41 && !(AlignedLoads && AlignedStores));
    int negative = 0;
    for (std::int32_t g = 0; g < groups; ++g, src += group, dst += group) {
        if constexpr (prefetch)
            _mm_prefetch(reinterpret_cast<const char*>(src) + 96, _MM_HINT_T0);
        negative |= shape::blockDecided<W, 4, AlignedLoads, AlignedStores>(Root{}, dst, src);
    }
    return negative;
}

// Kept out of line so that no floating-point work moves across the MXCSR
// changes of the caller.
__attribute__((noinline)) int rootKernel(const float* src, float* dst, std::int32_t len)
{
    UpperHalvesCleared clearUpperHalves;
    constexpr int group = 4 * BuildTraits::floatsPerVector;
    constexpr std::uintptr_t headBits = BuildTraits::vectorBytes - 4;  // address bits 2 to 4 (AVX) or 2 to 3
    int negative = 0;
    std::int32_t i = 0;
    for (; i < len && (address(dst + i) & headBits) != 0; ++i)
        negative |= exactRootOne(src + i, dst + i);

    const std::int32_t groups = (len - i) / group;
    if (groups > 0) {
        const bool storesAligned = shape::isAligned(dst + i, BuildTraits::vectorBytes);
        const bool loadsAligned = shape::isAligned(src + i, BuildTraits::vectorBytes);
        if (storesAligned)
            negative |= loadsAligned ? rootBody<true, true>(src + i, dst + i, groups)
                                     : rootBody<false, true>(src + i, dst + i, groups);
        else
            negative |= loadsAligned ? rootBody<true, false>(src + i, dst + i, groups)
                                     : rootBody<false, false>(src + i, dst + i, groups);
        i += groups * group;
    }

    // The rest exactly: four at a time, then single elements.
    for (; len - i >= 4; i += 4) {
        const __m128 x = _mm_loadu_ps(src + i);
        _mm_storeu_ps(dst + i, _mm_sqrt_ps(x));
        negative |= anyLane(_mm_cmplt_ps(x, _mm_setzero_ps()));
    }
    for (; i < len; ++i)
        negative |= exactRootOne(src + i, dst + i);
    return negative;
}

// MXCSR bits.
constexpr unsigned kAllMasks = 0x1F80;
constexpr unsigned kFlagsBelowPrecision = 0x1F;  // invalid, denormal, divide-by-zero, overflow, underflow
constexpr unsigned kPrecisionFlag = 0x20;
constexpr unsigned kFlagsPassedOn = 0x3A;  // denormal, overflow, underflow, precision

}  // namespace

VpStatus vpDivInPlaceF32(const float* divisor, float* srcDst, std::int32_t len) noexcept
{
    if (divisor == nullptr || srcDst == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    int zero;
    if constexpr (BuildTraits::avx) {
        UpperHalvesCleared clearUpperHalves;
        zero = divideAvx<BuildTraits::floatsPerVector>(divisor, srcDst, srcDst, len);
    } else {
        zero = divideSse(divisor, srcDst, srcDst, len);
    }
    return zero != 0 ? vpWarnDivByZero : vpOk;
}

VpStatus vpSqrtInPlaceF32(float* srcDst, std::int32_t len) noexcept
{
    if (srcDst == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;

    // Negative inputs must never trap: with any exception unmasked, run with
    // all masked and the flags cleared.
    const unsigned saved = _mm_getcsr();
    if ((saved & kAllMasks) != kAllMasks)
        _mm_setcsr((saved | kAllMasks) & ~kFlagsBelowPrecision);

    const int negative = rootKernel(srcDst, srcDst, len);

    // The caller's word comes back, keeping the denormal, overflow, underflow
    // and precision flags the call raised and dropping its invalid and
    // divide-by-zero flags.
    const unsigned now = _mm_getcsr();
    if (((now ^ saved) & ~kPrecisionFlag) != 0)
        _mm_setcsr((saved & ~kFlagsPassedOn) | (now & kFlagsPassedOn));
    return negative != 0 ? vpWarnSqrtNegative : vpOk;
}

}  // namespace VP_NS
