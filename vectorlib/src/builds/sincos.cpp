// Sine and cosine of float arrays, compiled once per processor build.
//
// The AVX build and the two SSE builds follow different algorithms (the AVX
// build reduces by multiples of pi and settles large groups with an eight-lane
// single-precision method; the SSE builds reduce by multiples of pi/2 and
// settle large elements one by one in double precision), so this source has
// one section per algorithm; the entry point and the exception callback are
// shared.

#include "build_config.h"
#include "elementwise.h"
#include "sincos_tables.h"

#include "vectorlib/sincos.h"

#include <cstdint>

namespace VP_NS {

void raiseFpException(std::int32_t code, std::int32_t /*index*/, const float* /*src1*/, const float* /*src2*/,
                      float* /*dst1*/, float* /*dst2*/, const char* /*name*/) noexcept
{
    // volatile keeps the compiler from folding the operation away.
    volatile double a = 0.0;
    volatile double b = 0.0;
    volatile double sink;
    switch (code) {
    case 12:  // overflow
        a = 1.7976931348623157e308;
        sink = a * a;
        break;
    case 17:  // underflow
        a = 2.225073858507202e-308;
        sink = a * a;
        break;
    case 18:  // divide-by-zero
        a = 1.0;
        sink = a / b;
        break;
    case 19:  // invalid operation
        sink = a / b;
        break;
    default:
        break;
    }
    (void)sink;
}

namespace {

using vpSinCosTables::fourOverPiPieces;
using vpSinCosTables::sinCosTableF32;
using vpSinCosTables::sinCosTableF64;
using vpSinCosTables::sinCosTurnsTable;

constexpr std::int32_t kInfiniteStatus = 19;
constexpr std::uint32_t kSignBit = 0x80000000u;
constexpr std::uint32_t kAbsMask = 0x7FFFFFFFu;
constexpr std::uint32_t kExponentMask = 0x7F800000u;
constexpr float kRound23 = 12582912.0f;  // 1.5 * 2^23: adding it rounds to an integer
constexpr float kFastLimit = 10000.0f;

inline std::uint32_t floatBits(float x)
{
    return __builtin_bit_cast(std::uint32_t, x);
}

inline float bitsFloat(std::uint32_t bits)
{
    return __builtin_bit_cast(float, bits);
}

inline std::uint64_t doubleBits(double x)
{
    return __builtin_bit_cast(std::uint64_t, x);
}

inline bool isInfinite(float x)
{
    return (floatBits(x) & kAbsMask) == kExponentMask;
}

inline bool isInfiniteOrNaN(float x)
{
    return (floatBits(x) & kExponentMask) == kExponentMask;
}

// Double to float in the current rounding mode.
inline float roundToFloat(double x)
{
    return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(x)));
}

inline __m128 bitsAsFloats(std::uint32_t bits)
{
    return _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(bits)));
}

#if defined(VP_BUILD_AVX)

// ---------------------------------------------------------------------------
// AVX build: reduction by multiples of pi, vector method for large groups.
// ---------------------------------------------------------------------------

constexpr float kInvPi = 0.31830987f;
constexpr double kPiHigh = 3.1415926535846666;  // 35 significant bits: k * kPiHigh is exact
constexpr double kPiLow = 5.126688303189038e-12;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kS1 = -0.1666665955042783;
constexpr double kS2 = 0.00833306624608569;
constexpr double kS3 = -0.00019809602902257352;
constexpr double kS4 = 2.605780638722852e-06;

// P(r) = ((((S4 z + S3) z + S2) z + S1) z) r + r, z = r * r: sin r for
// |r| <= pi/2 + 0.0008.
inline __m256d oddPolynomial(__m256d r)
{
    const __m256d z = _mm256_mul_pd(r, r);
    __m256d p = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(kS4), z), _mm256_set1_pd(kS3));
    p = _mm256_add_pd(_mm256_mul_pd(p, z), _mm256_set1_pd(kS2));
    p = _mm256_add_pd(_mm256_mul_pd(p, z), _mm256_set1_pd(kS1));
    p = _mm256_mul_pd(_mm256_mul_pd(p, z), r);
    return _mm256_add_pd(p, r);
}

// Fast path for four elements: k = nearest integer to x / pi, r = x - k pi in
// double; sin x = (-1)^k sin r and cos x = (-1)^k cos r, where
// cos r = -sin(r - pi/2) for r >= 0 and sin(r + pi/2) for r < 0.
inline void fastQuad(__m128 x, __m128& sinOut, __m128& cosOut)
{
    const __m128 t = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(kInvPi)), _mm_set1_ps(kRound23));
    const __m128 k = _mm_sub_ps(t, _mm_set1_ps(kRound23));
    const __m256d xd = _mm256_cvtps_pd(x);
    const __m256d kd = _mm256_cvtps_pd(k);
    const __m256d r = _mm256_sub_pd(_mm256_sub_pd(xd, _mm256_mul_pd(kd, _mm256_set1_pd(kPiHigh))),
                                    _mm256_mul_pd(kd, _mm256_set1_pd(kPiLow)));
    const __m256d signMask = _mm256_set1_pd(-0.0);
    const __m256d rSign = _mm256_and_pd(r, signMask);
    const __m256d c = _mm256_sub_pd(r, _mm256_or_pd(_mm256_set1_pd(kHalfPi), rSign));
    const __m256d sinD = oddPolynomial(r);
    const __m256d cosD = _mm256_xor_pd(oddPolynomial(c), _mm256_xor_pd(rSign, signMask));
    // t - 1.5 * 2^23 = k, so the lowest bit of t's encoding is k's parity.
    const __m128 oddK = _mm_castsi128_ps(_mm_slli_epi32(_mm_castps_si128(t), 31));
    sinOut = _mm_xor_ps(_mm256_cvtpd_ps(sinD), oddK);
    cosOut = _mm_xor_ps(_mm256_cvtpd_ps(cosD), oddK);
}

// Large-argument method, float constants.
constexpr float kRound15 = 49152.0f;             // 1.5 * 2^15: rounds to a multiple of 2^-8
constexpr float kTwoPiRounded = 6.2831855f;
constexpr float kTwoPiLeading = 6.283203125f;    // 12 significant bits: products with rh are exact
constexpr float kTwoPiCorrection = -1.781782e-05f;
constexpr float kTinyLimit = 9.5367431640625e-07f;  // 2^-20
constexpr float kSinC1 = -0.16666667f;
constexpr float kSinC2 = 0.008333292f;
constexpr float kCosC1 = -0.5f;
constexpr float kCosC2 = 0.041666493f;
constexpr std::uint32_t kTwoPow23Bits = 104u << 23;  // 2^-23
constexpr std::uint32_t kTwoPow46Bits = 81u << 23;   // 2^-46

// The top 64 bits of (M * row) mod 2^96 for four lanes, as f1 (top 23 bits),
// f2 (next 23) and f3 (next 18).  Each 32-bit word product is formed exactly
// in a 64-bit lane; even and odd lanes are done separately.
inline void turnFraction(__m128i m, __m128i w0, __m128i w1, __m128i w2, __m128i& f1, __m128i& f2, __m128i& f3)
{
    const __m128i low32 = _mm_set1_epi64x(0xFFFFFFFF);
    // For the lanes in the low halves of the 64-bit lanes: word 2 (bits 64
    // to 95) and word 1 (bits 32 to 63) of the product.
    const auto words = [&](__m128i mm, __m128i v0, __m128i v1, __m128i v2, __m128i& top, __m128i& mid) {
        const __m128i a = _mm_mul_epu32(mm, v2);
        const __m128i b = _mm_mul_epu32(mm, v1);
        const __m128i c = _mm_mul_epu32(mm, v0);
        const __m128i s1 = _mm_add_epi64(_mm_srli_epi64(a, 32), _mm_and_si128(b, low32));
        mid = _mm_and_si128(s1, low32);
        top = _mm_and_si128(_mm_add_epi64(_mm_add_epi64(_mm_srli_epi64(b, 32), c), _mm_srli_epi64(s1, 32)), low32);
    };
    __m128i topEven, midEven, topOdd, midOdd;
    words(m, w0, w1, w2, topEven, midEven);
    words(_mm_srli_epi64(m, 32), _mm_srli_epi64(w0, 32), _mm_srli_epi64(w1, 32), _mm_srli_epi64(w2, 32), topOdd,
          midOdd);
    const __m128i hi = _mm_or_si128(topEven, _mm_slli_epi64(topOdd, 32));
    const __m128i lo = _mm_or_si128(midEven, _mm_slli_epi64(midOdd, 32));
    f1 = _mm_srli_epi32(hi, 9);
    f2 = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(hi, _mm_set1_epi32(0x1FF)), 14), _mm_srli_epi32(lo, 18));
    f3 = _mm_and_si128(lo, _mm_set1_epi32(0x3FFFF));
}

inline __m256 joinHalves(__m128i lo, __m128i hi)
{
    return _mm256_castsi256_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
}

inline __m256 bitsAsFloats8(std::uint32_t bits)
{
    return _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(bits)));
}

// sin(theta + r + rt) from the table entry (ct, sh, sl, cp) of theta, with
// ps = sin r - r and pc = cos r - 1.
inline __m256 fromTable(__m256 r, __m256 rt, __m256 ps, __m256 pc, const float* ct, const float* sh, const float* sl,
                        const float* cp)
{
    const __m256 vct = _mm256_load_ps(ct);
    const __m256 vsh = _mm256_load_ps(sh);
    const __m256 vsl = _mm256_load_ps(sl);
    const __m256 vcp = _mm256_load_ps(cp);
    const __m256 k = _mm256_add_ps(vct, vcp);
    const __m256 rcp = _mm256_mul_ps(r, vcp);
    const __m256 a1 = _mm256_add_ps(vsh, rcp);
    const __m256 e1 = _mm256_add_ps(_mm256_sub_ps(vsh, a1), rcp);
    const __m256 rct = _mm256_mul_ps(r, vct);
    const __m256 a2 = _mm256_add_ps(a1, rct);
    const __m256 e2 = _mm256_add_ps(_mm256_sub_ps(a1, a2), rct);
    const __m256 inner = _mm256_add_ps(_mm256_mul_ps(rt, _mm256_sub_ps(k, _mm256_mul_ps(r, vsh))), vsl);
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(pc, vsh), inner), _mm256_mul_ps(ps, k));
    return _mm256_add_ps(a2, _mm256_add_ps(sum, _mm256_add_ps(e2, e1)));
}

// Eight elements of any finite magnitude: x / (2 pi) in turns from the stored
// bits of 1/(2 pi), the nearest of 256 table angles, and a short polynomial of
// the remainder.  Infinite and NaN lanes give meaningless values here.
void largeGroup(const float* x, float* sinOut, float* cosOut)
{
    alignas(16) std::uint32_t m[8];
    alignas(16) std::uint32_t w0[8];
    alignas(16) std::uint32_t w1[8];
    alignas(16) std::uint32_t w2[8];
    for (int k = 0; k < 8; ++k) {
        const std::uint32_t bits = floatBits(x[k]);
        const std::uint32_t* row = sinCosTurnsTable[(bits >> 23) & 0xFF];
        m[k] = (bits & 0x7FFFFF) | 0x800000;
        w0[k] = row[0];
        w1[k] = row[1];
        w2[k] = row[2];
    }
    __m128i f1[2], f2[2], f3[2];
    for (int h = 0; h < 2; ++h) {
        const auto load = [h](const std::uint32_t* p) {
            return _mm_load_si128(reinterpret_cast<const __m128i*>(p + 4 * h));
        };
        turnFraction(load(m), load(w0), load(w1), load(w2), f1[h], f2[h], f3[h]);
        f1[h] = _mm_or_si128(f1[h], _mm_set1_epi32(0x3F800000));           // 1 + f1 * 2^-23
        f2[h] = _mm_or_si128(f2[h], _mm_set1_epi32(kTwoPow23Bits));         // 2^-23 + f2 * 2^-46
        f3[h] = _mm_or_si128(_mm_slli_epi32(f3[h], 5), _mm_set1_epi32(kTwoPow46Bits));  // 2^-46 + f3 * 2^-64
    }

    const __m256 vx = _mm256_loadu_ps(x);
    const __m256 sign = _mm256_and_ps(vx, bitsAsFloats8(kSignBit));
    const __m256 round15 = _mm256_set1_ps(kRound15);

    // Nearest multiple of 1/256 turn (its index in the table's low 8 bits of
    // H) and the remainder h0, all exact.
    const __m256 position = _mm256_or_ps(joinHalves(f1[0], f1[1]), sign);
    const __m256 h = _mm256_add_ps(round15, position);
    const __m256 h0 = _mm256_sub_ps(position, _mm256_sub_ps(h, round15));
    const __m256 m1 = _mm256_sub_ps(_mm256_or_ps(joinHalves(f2[0], f2[1]), sign),
                                    _mm256_or_ps(bitsAsFloats8(kTwoPow23Bits), sign));
    const __m256 m2 = _mm256_sub_ps(_mm256_or_ps(joinHalves(f3[0], f3[1]), sign),
                                    _mm256_or_ps(bitsAsFloats8(kTwoPow46Bits), sign));
    const __m256 rhi = _mm256_add_ps(h0, m1);
    const __m256 rlo = _mm256_add_ps(_mm256_add_ps(_mm256_sub_ps(h0, rhi), m1), m2);

    // Turns to radians with a split 2 pi.
    const __m256 rh = _mm256_and_ps(rhi, bitsAsFloats8(0xFFFFF000u));
    const __m256 rl = _mm256_sub_ps(rhi, rh);
    const __m256 leading = _mm256_set1_ps(kTwoPiLeading);
    const __m256 correction = _mm256_set1_ps(kTwoPiCorrection);
    const __m256 p0 = _mm256_mul_ps(leading, rh);
    const __m256 tail = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(leading, rl), _mm256_mul_ps(correction, rh)),
        _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kTwoPiRounded), rlo), _mm256_mul_ps(correction, rl)));
    __m256 r = _mm256_add_ps(p0, tail);
    __m256 rt = _mm256_add_ps(_mm256_sub_ps(p0, r), tail);

    // A tiny element (sharing its group with a large one) is its own remainder.
    const __m256 absX = _mm256_and_ps(vx, bitsAsFloats8(kAbsMask));
    const __m256 tiny = _mm256_cmp_ps(absX, _mm256_set1_ps(kTinyLimit), _CMP_LE_OQ);
    r = _mm256_blendv_ps(r, vx, tiny);
    rt = _mm256_andnot_ps(tiny, rt);

    const __m256 z = _mm256_mul_ps(r, r);
    const __m256 ps = _mm256_mul_ps(
        _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kSinC2), z), _mm256_set1_ps(kSinC1)), z), r);
    const __m256 pc = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kCosC2), z), _mm256_set1_ps(kCosC1)), z);

    alignas(32) float hs[8];
    _mm256_store_ps(hs, h);
    const int tinyLanes = _mm256_movemask_ps(tiny);
    alignas(32) float sct[8], ssh[8], ssl[8], scp[8];
    alignas(32) float cct[8], csh[8], csl[8], ccp[8];
    for (int k = 0; k < 8; ++k) {
        const std::uint32_t n = ((tinyLanes >> k) & 1) ? 0u : (floatBits(hs[k]) & 0xFF);
        const float* s = sinCosTableF32[n];
        const float* c = sinCosTableF32[(n + 64) & 0xFF];
        sct[k] = s[0], ssh[k] = s[1], ssl[k] = s[2], scp[k] = s[3];
        cct[k] = c[0], csh[k] = c[1], csl[k] = c[2], ccp[k] = c[3];
    }
    _mm256_storeu_ps(sinOut, fromTable(r, rt, ps, pc, sct, ssh, ssl, scp));
    _mm256_storeu_ps(cosOut, fromTable(r, rt, ps, pc, cct, csh, csl, ccp));
}

}  // namespace

// An infinite or NaN element after the vector method: NaN gives x * x, an
// infinity the NaN of infinity times zero (0xffc00000) and the status 19.
std::int32_t sinCosSpecialValueAvx(const float* x, float* sinOut, float* cosOut) noexcept
{
    const float value = shape::loadFloat(x);
    if (isInfinite(value)) {
        const float nan = roundToFloat(static_cast<double>(value) * 0.0);
        shape::storeFloat(sinOut, nan);
        shape::storeFloat(cosOut, nan);
        return kInfiniteStatus;
    }
    shape::storeFloat(sinOut, value * value);
    shape::storeFloat(cosOut, value * value);
    return 0;
}

namespace {

// Eight elements, the fast path when no magnitude exceeds 10000 (NaN stays
// on it), else the vector method.  Returns true when the vector method ran.
bool sinCosGroup(__m256 x, float* sinOut, float* cosOut)
{
    const __m256 absX = _mm256_and_ps(x, bitsAsFloats8(kAbsMask));
    if (_mm256_movemask_ps(_mm256_cmp_ps(absX, _mm256_set1_ps(kFastLimit), _CMP_GT_OQ)) == 0) {
        __m128 s0, c0, s1, c1;
        fastQuad(_mm256_castps256_ps128(x), s0, c0);
        fastQuad(_mm256_extractf128_ps(x, 1), s1, c1);
        _mm_storeu_ps(sinOut, s0);
        _mm_storeu_ps(sinOut + 4, s1);
        _mm_storeu_ps(cosOut, c0);
        _mm_storeu_ps(cosOut + 4, c1);
        return false;
    }
    alignas(32) float xs[8];
    _mm256_store_ps(xs, x);
    largeGroup(xs, sinOut, cosOut);
    return true;
}

VpStatus sinCosArray(const float* src, float* dstSin, float* dstCos, std::int32_t len)
{
    if (len < 1)
        return vpErrLength;
    if (src == nullptr || dstSin == nullptr || dstCos == nullptr)
        return vpErrNullPointer;

    UpperHalvesCleared clearUpperHalves;
    std::int32_t status = 0;
    // Settles the infinite and NaN lanes of a group that the vector method
    // computed; `first` is the array index of lane 0.
    const auto settleSpecials = [&](std::int32_t first, int lanes, float* s, float* c) {
        for (int k = 0; k < lanes; ++k) {
            if (!isInfiniteOrNaN(shape::loadFloat(src + first + k)))
                continue;
            if (sinCosSpecialValueAvx(src + first + k, s + k, c + k) == kInfiniteStatus) {
                shape::storeFloat(dstSin + first + k, s[k]);
                shape::storeFloat(dstCos + first + k, c[k]);
                raiseFpException(kInfiniteStatus, first + k, src, src, dstSin, dstCos, "");
                status = kInfiniteStatus;
            }
        }
    };

    std::int32_t i = 0;
    for (; i + 8 <= len; i += 8) {
        alignas(32) float s[8];
        alignas(32) float c[8];
        if (sinCosGroup(_mm256_loadu_ps(src + i), s, c))
            settleSpecials(i, 8, s, c);
        _mm256_storeu_ps(dstSin + i, _mm256_load_ps(s));
        _mm256_storeu_ps(dstCos + i, _mm256_load_ps(c));
    }
    // The rest one at a time: each element fills a group of its own.
    for (; i < len; ++i) {
        alignas(32) float s[8];
        alignas(32) float c[8];
        if (sinCosGroup(_mm256_set1_ps(shape::loadFloat(src + i)), s, c))
            settleSpecials(i, 1, s, c);
        shape::storeFloat(dstSin + i, s[0]);
        shape::storeFloat(dstCos + i, c[0]);
    }
    return status == kInfiniteStatus ? vpWarnSinCosInfinite : vpOk;
}

#else  // SSE4.1 and SSE3 builds

// ---------------------------------------------------------------------------
// SSE builds: reduction by multiples of pi/2, double-precision method for
// large, infinite and NaN elements, round to nearest without flushing.
// ---------------------------------------------------------------------------

constexpr float kTwoOverPi = 0.63661975f;
constexpr double kHalfPiHigh = 1.5707963267923333;  // 35 significant bits
constexpr double kHalfPiLow = 2.563344151594519e-12;
constexpr double kSs1 = -0.16666654612881793;
constexpr double kSs2 = 0.008332160761521766;
constexpr double kSs3 = -0.00019515283190447318;
constexpr double kCc1 = -0.5;
constexpr double kCc2 = 0.04166664568297557;
constexpr double kCc3 = -0.0013887316254360454;
constexpr double kCc4 = 2.443315705834904e-05;
constexpr std::uint32_t kFastLimitBits = 0x461C4000u;  // 10000.0f

// MXCSR: flush-to-zero (bit 15), rounding control (bits 13 and 14) and
// denormals-are-zero (bit 6).
constexpr unsigned kNonDefaultControl = 0x8000u | 0x6000u | 0x0040u;

// The error callback is told which routine failed.
constexpr const char* kRoutineName = "vpSinCosF32";

inline __m128 select(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Sine and cosine polynomials of two reduced arguments, rounded to float in
// the two low lanes.
inline void fastPair(__m128d r, __m128& s, __m128& c)
{
    const __m128d z = _mm_mul_pd(r, r);
    __m128d ps = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(kSs3), z), _mm_set1_pd(kSs2));
    ps = _mm_add_pd(_mm_mul_pd(ps, z), _mm_set1_pd(kSs1));
    ps = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(ps, z), _mm_set1_pd(1.0)), r);
    __m128d pc = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(kCc4), z), _mm_set1_pd(kCc3));
    pc = _mm_add_pd(_mm_mul_pd(pc, z), _mm_set1_pd(kCc2));
    pc = _mm_add_pd(_mm_mul_pd(pc, z), _mm_set1_pd(kCc1));
    pc = _mm_add_pd(_mm_mul_pd(pc, z), _mm_set1_pd(1.0));
    s = _mm_cvtpd_ps(ps);
    c = _mm_cvtpd_ps(pc);
}

inline __m128d reducedPair(__m128 x, __m128 k)
{
    const __m128d xd = _mm_cvtps_pd(x);
    const __m128d kd = _mm_cvtps_pd(k);
    return _mm_sub_pd(_mm_sub_pd(xd, _mm_mul_pd(kd, _mm_set1_pd(kHalfPiHigh))),
                      _mm_mul_pd(kd, _mm_set1_pd(kHalfPiLow)));
}

// Fast path for four elements: k = nearest integer to 2x / pi, q = k mod 4,
// r = x - k pi/2; the quadrant picks and signs the polynomials.
inline void fastQuad(__m128 x, __m128& sinOut, __m128& cosOut)
{
    const __m128 t = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(kTwoOverPi)), _mm_set1_ps(kRound23));
    const __m128 k = _mm_sub_ps(t, _mm_set1_ps(kRound23));
    __m128 sLo, cLo, sHi, cHi;
    fastPair(reducedPair(x, k), sLo, cLo);
    fastPair(reducedPair(_mm_movehl_ps(x, x), _mm_movehl_ps(k, k)), sHi, cHi);
    const __m128 s = _mm_movelh_ps(sLo, sHi);
    const __m128 c = _mm_movelh_ps(cLo, cHi);

    // t - 1.5 * 2^23 = k and 1.5 * 2^23 is a multiple of 4: q is in the two
    // lowest bits of t's encoding.
    const __m128i q = _mm_and_si128(_mm_castps_si128(t), _mm_set1_epi32(3));
    const __m128 odd = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(q, _mm_set1_epi32(1)), _mm_set1_epi32(1)));
    const __m128 sinFlip = _mm_castsi128_ps(_mm_slli_epi32(q, 30));                          // q = 2, 3
    const __m128 cosFlip = _mm_castsi128_ps(_mm_slli_epi32(_mm_xor_si128(q, _mm_srli_epi32(q, 1)), 31));  // q = 1, 2
    const __m128 signBit = bitsAsFloats(kSignBit);
    sinOut = _mm_xor_ps(select(odd, c, s), _mm_and_ps(sinFlip, signBit));
    cosOut = _mm_xor_ps(select(odd, s, c), cosFlip);
}

// One element on the fast path, computed on |x| with the sine's sign flipped
// for a negative x.
inline void fastSingle(float x, float* sinOut, float* cosOut)
{
    const float ax = bitsFloat(floatBits(x) & kAbsMask);
    const float t = _mm_cvtss_f32(_mm_add_ss(_mm_mul_ss(_mm_set_ss(ax), _mm_set_ss(kTwoOverPi)), _mm_set_ss(kRound23)));
    const float k = _mm_cvtss_f32(_mm_sub_ss(_mm_set_ss(t), _mm_set_ss(kRound23)));
    const std::uint32_t q = floatBits(t) & 3;
    const double kd = k;
    const double r = (static_cast<double>(ax) - kd * kHalfPiHigh) - kd * kHalfPiLow;
    const double z = r * r;
    const double s = r + (((kSs3 * z + kSs2) * z + kSs1) * z) * r;
    const double c = (((kCc4 * z + kCc3) * z + kCc2) * z + kCc1) * z + 1.0;
    float sinValue = roundToFloat((q & 1) ? c : s);
    float cosValue = roundToFloat((q & 1) ? s : c);
    if (q >= 2)
        sinValue = -sinValue;
    if (q == 1 || q == 2)
        cosValue = -cosValue;
    if ((floatBits(x) & kSignBit) != 0)
        sinValue = -sinValue;
    shape::storeFloat(sinOut, sinValue);
    shape::storeFloat(cosOut, cosValue);
}

// Double-double helpers: sums and products with their rounding errors.
struct DoubleDouble
{
    double hi;
    double lo;
};

inline DoubleDouble twoSum(double a, double b)
{
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

inline DoubleDouble twoProduct(double a, double b)
{
    constexpr double kSplitter = 134217729.0;  // 2^27 + 1
    const double p = a * b;
    const double ca = kSplitter * a;
    const double ah = ca - (ca - a);
    const double al = a - ah;
    const double cb = kSplitter * b;
    const double bh = cb - (cb - b);
    const double bl = b - bh;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

inline std::int64_t truncateToInteger(double x)
{
    return _mm_cvttsd_si64(_mm_set_sd(x));
}

constexpr double kFourOverPi = 1.2732395447351628;
constexpr double kTwo17 = 131072.0;
constexpr double kTwo23 = 8388608.0;
constexpr double kTwo30 = 1073741824.0;
constexpr double kTwo55 = 36028797018963968.0;
constexpr double kTwoMinus200 = 0x1p-200;
// pi/4 as sums of doubles whose products with the multiplier are carried.
constexpr double kQuarterPiBelow23[4] = {0.7853981629014015, 4.960467904491228e-10, -6.088525906594782e-19,
                                         1.7607799325916e-27};
constexpr double kQuarterPiFrom23[5] = {0.7853975296020508, 6.337954800983425e-07, -8.256991011063031e-14,
                                        -6.675151087907452e-20, 8.223128468162129e-27};
constexpr double kQuarterPiD1 = 0.7853981256484985;
constexpr double kQuarterPiD2 = 3.774894977445941e-08;

}  // namespace

// Reduces x (|x| >= 2^17) by a multiple m pi/4, m even: writes the remainder
// as a pair (high, low) and returns the quadrant (m / 2) mod 4, both with the
// sign of x.
std::int32_t sinCosReduceLarge(double x, double* reduced) noexcept
{
    const bool negative = (doubleBits(x) >> 63) != 0;
    const double ax = negative ? -x : x;
    std::int64_t m;
    DoubleDouble y;
    if (ax < kTwo30) {
        const std::int64_t n = truncateToInteger(ax * kFourOverPi);
        m = n + (n & 1);
        const double md = static_cast<double>(m);
        const double* parts = ax < kTwo23 ? kQuarterPiBelow23 : kQuarterPiFrom23;
        const int count = ax < kTwo23 ? 4 : 5;
        y = {ax, 0.0};
        for (int p = 0; p < count; ++p) {
            const DoubleDouble product = twoProduct(md, parts[p]);
            const DoubleDouble difference = twoSum(y.hi, -product.hi);
            y = {difference.hi, y.lo + (difference.lo - product.lo)};
        }
        y = twoSum(y.hi, y.lo);
    } else {
        // ax * 4/pi modulo 8 from nine stored pieces (which hold 4/pi * 2^200);
        // the pieces before them contribute only multiples of 8.  Every
        // product is exact (24 by 25 bits), and so is its reduction modulo 8.
        const std::int64_t a = static_cast<std::int64_t>((doubleBits(ax) >> 52) & 0x7FF);
        const std::int64_t v = (83886 * a - 88248072) >> 21;
        const double scaled = ax * kTwoMinus200;
        DoubleDouble sum{0.0, 0.0};
        for (std::int64_t p = v; p < v + 9; ++p) {
            const double product = scaled * fourOverPiPieces[p];
            double modulo8 = 0.0;
            if (product < kTwo55)
                modulo8 = product - 8.0 * static_cast<double>(truncateToInteger(product * 0.125));
            const DoubleDouble s = twoSum(sum.hi, modulo8);
            sum = {s.hi, sum.lo + s.lo};
        }
        std::int64_t n = truncateToInteger(sum.hi);
        DoubleDouble fraction = twoSum(sum.hi - static_cast<double>(n), sum.lo);
        if (fraction.hi < 0.0) {
            --n;
            const DoubleDouble f = twoSum(fraction.hi, 1.0);
            fraction = {f.hi, fraction.lo + f.lo};
        } else if (fraction.hi >= 1.0) {
            ++n;
            const DoubleDouble f = twoSum(fraction.hi, -1.0);
            fraction = {f.hi, fraction.lo + f.lo};
        }
        n &= 7;
        m = n + (n & 1);
        if (n & 1) {
            const DoubleDouble f = twoSum(fraction.hi, -1.0);
            fraction = {f.hi, fraction.lo + f.lo};
        }
        // fraction * pi/4 with pi/4 = d1 + d2.
        const DoubleDouble product = twoProduct(fraction.hi, kQuarterPiD1);
        const double low = product.lo + (fraction.hi * kQuarterPiD2 + fraction.lo * kQuarterPiD1);
        y = twoSum(product.hi, low);
    }
    std::int32_t quadrant = static_cast<std::int32_t>((m / 2) & 3);
    if (negative) {
        y = {-y.hi, -y.lo};
        quadrant = (4 - quadrant) & 3;
    }
    reduced[0] = y.hi;
    reduced[1] = y.lo;
    return quadrant;
}

namespace {

constexpr double kThirtyTwoOverPi = 10.185916357881302;
constexpr double kRound52 = 6755399441055744.0;  // 1.5 * 2^52
constexpr double kA1 = 0.09817477042088285;      // pi/32 = a1 + a2 + a3
constexpr double kA2 = 3.798187816439979e-12;
constexpr double kA3 = 1.2639164054974691e-22;
constexpr double kT1 = -0.16666666666666666;
constexpr double kT2 = 0.008333333333333333;
constexpr double kT3 = -0.0001984126984126984;
constexpr double kT4 = 2.7557319223985893e-06;
constexpr double kU1 = -0.5;
constexpr double kU2 = 0.041666666666666664;
constexpr double kU3 = -0.001388888888888889;
constexpr double kU4 = 2.48015873015873e-05;

// sin(theta_j + r + rt) from entry j of the 64-step table, with
// ps = sin r - r and pc = cos r - 1.
inline double fromTable(const double* entry, double r, double rt, double ps, double pc)
{
    const double ct = entry[0];
    const double sh = entry[1];
    const double sl = entry[2];
    const double cp = entry[3];
    const double k = ct + cp;
    const double a1 = r * cp + sh;
    const double e1 = r * cp + (sh - a1);
    const double a2 = r * ct + a1;
    const double e2 = r * ct + (a1 - a2);
    return a2 + ((((k * ps + sh * pc) + ((k - r * sh) * rt + sl)) + e1) + e2);
}

}  // namespace

// One element of any value, in double precision: special values first, then
// a reduction to a multiple of pi/32 and a table of 64 steps.
void sinCosSpecialValue(std::int32_t index, const float* src, float* dstSin, float* dstCos,
                        std::int32_t* status) noexcept
{
    const float x = shape::loadFloat(src + index);
    if (isInfinite(x)) {
        const float nan = bitsFloat(0xFFC00000u);
        shape::storeFloat(dstSin + index, nan);
        shape::storeFloat(dstCos + index, nan);
        raiseFpException(kInfiniteStatus, index, src, src, dstSin, dstCos, kRoutineName);
        *status = kInfiniteStatus;
        return;
    }
    const double xd = x;
    if (isInfiniteOrNaN(x)) {
        const float nan = roundToFloat(xd * xd);
        shape::storeFloat(dstSin + index, nan);
        shape::storeFloat(dstCos + index, nan);
        return;
    }
    if ((floatBits(x) & kAbsMask) == 0) {
        shape::storeFloat(dstSin + index, x);
        shape::storeFloat(dstCos + index, 1.0f);
        return;
    }

    std::int32_t quadrant = 0;
    double y = xd;
    double yLow = 0.0;
    if (!(xd < kTwo17 && xd > -kTwo17)) {
        double reduced[2];
        quadrant = sinCosReduceLarge(xd, reduced);
        y = reduced[0];
        yLow = reduced[1];
    }
    const double n = (y * kThirtyTwoOverPi + kRound52) - kRound52;
    const std::int32_t j = (_mm_cvtsd_si32(_mm_set_sd(n)) + 16 * quadrant) & 63;
    const double g = y - n * kA1;
    const double r = g - n * kA2;
    const double rt = (((g - r) - n * kA2) - n * kA3) + yLow;
    const double z = r * r;
    const double ps = ((((kT4 * z + kT3) * z + kT2) * z + kT1) * z) * r;
    const double pc = (((kU4 * z + kU3) * z + kU2) * z + kU1) * z;
    shape::storeFloat(dstSin + index, roundToFloat(fromTable(sinCosTableF64[j], r, rt, ps, pc)));
    shape::storeFloat(dstCos + index, roundToFloat(fromTable(sinCosTableF64[(j + 16) & 63], r, rt, ps, pc)));
}

namespace {

// True when some element's magnitude is not at most 10000 by its encoding:
// large values, infinities and NaNs.
inline bool leavesFastPath(__m128 x)
{
    const __m128i magnitude = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(static_cast<int>(kAbsMask)));
    return _mm_movemask_epi8(_mm_cmpgt_epi32(magnitude, _mm_set1_epi32(static_cast<int>(kFastLimitBits)))) != 0;
}

VpStatus sinCosArray(const float* src, float* dstSin, float* dstCos, std::int32_t len)
{
    if (src == nullptr || dstSin == nullptr || dstCos == nullptr)
        return vpErrNullPointer;
    if (len < 1)
        return vpErrLength;

    // Round to nearest without flushing for the call; the whole register,
    // flags included, is restored when it had to be changed.
    const unsigned callerCsr = _mm_getcsr();
    const unsigned csr = callerCsr & ~kNonDefaultControl;
    if (csr != callerCsr)
        _mm_setcsr(csr);

    std::int32_t status = 0;
    std::int32_t i = 0;
    for (; i + 8 <= len; i += 8) {
        const __m128 x0 = _mm_loadu_ps(src + i);
        const __m128 x1 = _mm_loadu_ps(src + i + 4);
        if (leavesFastPath(x0) || leavesFastPath(x1)) {
            for (std::int32_t k = i; k < i + 8; ++k)
                sinCosSpecialValue(k, src, dstSin, dstCos, &status);
            continue;
        }
        __m128 s0, c0, s1, c1;
        fastQuad(x0, s0, c0);
        fastQuad(x1, s1, c1);
        _mm_storeu_ps(dstSin + i, s0);
        _mm_storeu_ps(dstSin + i + 4, s1);
        _mm_storeu_ps(dstCos + i, c0);
        _mm_storeu_ps(dstCos + i + 4, c1);
    }
    for (; i < len; ++i) {
        const float x = shape::loadFloat(src + i);
        if ((floatBits(x) & kAbsMask) <= kFastLimitBits)
            fastSingle(x, dstSin + i, dstCos + i);
        else
            sinCosSpecialValue(i, src, dstSin, dstCos, &status);
    }

    if (csr != callerCsr)
        _mm_setcsr(callerCsr);
    return status == kInfiniteStatus ? vpWarnSinCosInfinite : vpOk;
}

#endif

}  // namespace

VpStatus vpSinCosF32(const float* src, float* dstSin, float* dstCos, std::int32_t len) noexcept
{
    return sinCosArray(src, dstSin, dstCos, len);
}

}  // namespace VP_NS
