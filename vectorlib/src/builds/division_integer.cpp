// Scaled integer division kernels (16-bit, 32-bit, 8-bit, 32-by-16-bit, complex
// 16-bit, and the forms with one operand fixed), compiled for the SSE4.1 and
// SSE3 builds.  Every result is the exact quotient times 2^-scaleFactor,
// rounded by the caller's rounding mode and saturated; the reciprocal-estimate
// routes of the 16- and 8-bit array kernels may round an exact tie either way.
//
// Scale factors beyond the range where the results still change are clamped
// to an equivalent one first: past it every quotient is below 2^-16 in
// magnitude (0, or +-1 under a directed rounding mode) or saturates, and the
// clamped factor keeps the scaled values normal numbers of the same sign.

#include "build_traits.h"
#include "elementwise.h"
#include "estimates.h"

#include "vectorlib/division.h"

#include <cstdint>

namespace VP_NS {
namespace {

using shape::address;

inline std::int32_t clampScale(std::int32_t scaleFactor, std::int32_t lo, std::int32_t hi)
{
    return scaleFactor < lo ? lo : scaleFactor > hi ? hi : scaleFactor;
}

// 2^k by writing the biased exponent (k within the normal range).
inline float pow2f(std::int32_t k)
{
    return __builtin_bit_cast(float, static_cast<std::uint32_t>(127 + k) << 23);
}

inline double pow2d(std::int32_t k)
{
    return __builtin_bit_cast(double, static_cast<std::uint64_t>(1023 + k) << 52);
}

template <class T>
inline T loadOne(const T* p)
{
    T v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void storeOne(T* p, T v)
{
    __builtin_memcpy(p, &v, sizeof v);
}

// Conversions with the current rounding mode.
inline std::int32_t roundFloat(float q)
{
    return _mm_cvtss_si32(_mm_set_ss(q));
}

inline std::int32_t roundDouble(double q)
{
    return _mm_cvtsd_si32(_mm_set_sd(q));
}

inline double clampDouble(double q, double lo, double hi)
{
    return q < lo ? lo : q > hi ? hi : q;
}

inline std::int16_t saturate16(std::int32_t v)
{
    return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

inline std::uint8_t saturateU8(std::int32_t v)
{
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The zero-divisor results: the destination's bound of the dividend's sign, 0
// for a zero dividend.
template <class T>
inline T zeroDivisorResult(std::int64_t dividend, T lowest, T highest)
{
    return dividend > 0 ? highest : dividend < 0 ? lowest : T(0);
}

inline std::int16_t zeroDivisorS16(std::int64_t dividend)
{
    return zeroDivisorResult<std::int16_t>(dividend, -32768, 32767);
}

// The same for eight int16 lanes: 32767 or -32768 by the dividend's sign, 0
// for 0.
inline __m128i zeroDivisorS16(__m128i dividend)
{
    const __m128i bound = _mm_xor_si128(_mm_srai_epi16(dividend, 15), _mm_set1_epi16(0x7FFF));
    return _mm_andnot_si128(_mm_cmpeq_epi16(dividend, _mm_setzero_si128()), bound);
}

inline __m128i selectBits(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// int16 lanes 0-3 or 4-7 sign-extended to int32.
inline __m128i widenLow16(__m128i v)
{
    return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

inline __m128i widenHigh16(__m128i v)
{
    return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
}

// Eight int16 through a local buffer: lanes from n on repeat element 0, so
// they add no zero divisor of their own.
inline __m128i loadPartial16(const std::int16_t* p, std::int32_t n)
{
    alignas(16) std::int16_t lanes[8];
    for (int k = 0; k < 8; ++k)
        lanes[k] = loadOne(p + (k < n ? k : 0));
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

inline void storePartial16(std::int16_t* p, __m128i v, std::int32_t n)
{
    alignas(16) std::int16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    for (std::int32_t k = 0; k < n; ++k)
        storeOne(p + k, lanes[k]);
}

inline __m128i load16(const std::int16_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store16(std::int16_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// ---- 16-bit by 16-bit, reciprocal estimate ------------------------------------

// SSE4.1 build: operands widened to x * 2^16; a zero divisor becomes 2^-sf; one
// Newton step; the scale added to the exponent field together with one unit
// in the last place, then the two lowest bits cleared.
struct NewtonS16
{
    __m128 zeroDivisor;  // 2^-sf
    __m128i exponentStep;  // (-sf) * 2^23 + 1

    explicit NewtonS16(std::int32_t sf)
        : zeroDivisor(_mm_set1_ps(pow2f(-sf))),
          exponentStep(_mm_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint32_t>(-sf) << 23) + 1))
    {
    }

    __m128i quarter(__m128i d32, __m128i x32, int& zero) const
    {
        __m128 d = _mm_cvtepi32_ps(d32);
        const __m128 a = _mm_cvtepi32_ps(x32);
        const __m128 isZero = _mm_cmpeq_ps(d, _mm_setzero_ps());
        zero |= _mm_movemask_ps(isZero);
        d = shape::select(isZero, zeroDivisor, d);
        const __m128 r = _mm_rcp_ps(d);
        const __m128 r1 = _mm_mul_ps(r, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(d, r)));
        const __m128 q = _mm_mul_ps(a, r1);
        const __m128i nonzero = _mm_castps_si128(_mm_cmpneq_ps(q, _mm_setzero_ps()));
        __m128i bits = _mm_add_epi32(_mm_castps_si128(q), _mm_and_si128(nonzero, exponentStep));
        bits = _mm_andnot_si128(_mm_set1_epi32(3), bits);
        return _mm_cvtps_epi32(_mm_castsi128_ps(bits));
    }

    __m128i block(__m128i d16, __m128i x16, int& zero) const
    {
        const __m128i z = _mm_setzero_si128();
        const __m128i lo = quarter(_mm_unpacklo_epi16(z, d16), _mm_unpacklo_epi16(z, x16), zero);
        const __m128i hi = quarter(_mm_unpackhi_epi16(z, d16), _mm_unpackhi_epi16(z, x16), zero);
        return _mm_packs_epi32(lo, hi);
    }
};

// SSE3 build and the 8-bit kernel: d' and a' carry the scale (d' = d 2^sf for
// sf >= 0, a' = a 2^-sf below), a zero divisor becomes 2^-15 scaled alike; the
// third-order refinement, and for 16 bits the round-off of the last two bits.
struct ThirdOrder
{
    __m128 divisorScale;
    __m128 dividendScale;
    __m128 zeroDivisor;
    bool roundOff;

    // sf is clamped by the caller to where d' and a' stay exact.
    ThirdOrder(std::int32_t sf, bool roundOff16)
        : divisorScale(_mm_set1_ps(sf >= 0 ? pow2f(sf) : 1.0f)),
          dividendScale(_mm_set1_ps(sf >= 0 ? 1.0f : pow2f(-sf))),
          zeroDivisor(_mm_set1_ps(sf >= 0 ? pow2f(-15) : pow2f(-sf - 15))),
          roundOff(roundOff16)
    {
    }

    float divisorOf(std::int32_t d) const
    {
        return d == 0 ? _mm_cvtss_f32(zeroDivisor) : float(d) * _mm_cvtss_f32(divisorScale);
    }
    float dividendOf(std::int32_t x) const { return float(x) * _mm_cvtss_f32(dividendScale); }

    // The exact single-precision quotient of one element.
    std::int32_t single(std::int32_t d, std::int32_t x) const
    {
        return roundFloat(_mm_cvtss_f32(_mm_div_ss(_mm_set_ss(dividendOf(x)), _mm_set_ss(divisorOf(d)))));
    }

    __m128i quarter(__m128i d32, __m128i x32, int& zero) const
    {
        const __m128i isZero = _mm_cmpeq_epi32(d32, _mm_setzero_si128());
        zero |= _mm_movemask_epi8(isZero);
        const __m128 d = shape::select(_mm_castsi128_ps(isZero), zeroDivisor,
                                       _mm_mul_ps(_mm_cvtepi32_ps(d32), divisorScale));
        const __m128 a = _mm_mul_ps(_mm_cvtepi32_ps(x32), dividendScale);
        const __m128 r = _mm_rcp_ps(d);
        const __m128 e = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(d, r));
        const __m128 q0 = _mm_mul_ps(a, r);
        const __m128 q1 = _mm_add_ps(q0, _mm_mul_ps(e, q0));
        __m128 q = _mm_add_ps(q1, _mm_mul_ps(_mm_mul_ps(e, e), q1));
        if (roundOff) {
            const __m128i bits = _mm_add_epi32(_mm_castps_si128(q), _mm_set1_epi32(1));
            q = _mm_castsi128_ps(_mm_andnot_si128(_mm_set1_epi32(3), bits));
        }
        return _mm_cvtps_epi32(q);
    }

    __m128i block(__m128i d16, __m128i x16, int& zero) const
    {
        return _mm_packs_epi32(quarter(widenLow16(d16), widenLow16(x16), zero),
                               quarter(widenHigh16(d16), widenHigh16(x16), zero));
    }
};

// ---- 16-bit by 16-bit, double precision (scale factors of -6 and below) --------

// q = (x * numScale) / (d * denScale), both scalings exact; zero divisors take
// their table values.  Eight lanes (four pairs) at a time.
struct DoubleS16
{
    double numScale;
    double denScale;

    std::int16_t single(std::int16_t d, std::int16_t x) const
    {
        if (d == 0)
            return zeroDivisorS16(x);
        const double q = (double(x) * numScale) / (double(d) * denScale);
        return saturate16(roundDouble(clampDouble(q, -32768.0, 32767.0)));
    }

    // Two quotients as int32 in lanes 0 and 1 (divisors nonzero).
    __m128i pair(__m128i d32, __m128i x32) const
    {
        const __m128d q = _mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(x32), _mm_set1_pd(numScale)),
                                     _mm_mul_pd(_mm_cvtepi32_pd(d32), _mm_set1_pd(denScale)));
        return _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(q, _mm_set1_pd(-32768.0)), _mm_set1_pd(32767.0)));
    }

    __m128i quarter(__m128i d32, __m128i x32) const
    {
        const __m128i lo = pair(d32, x32);
        const __m128i hi = pair(_mm_srli_si128(d32, 8), _mm_srli_si128(x32, 8));
        return _mm_unpacklo_epi64(lo, hi);
    }

    __m128i block(__m128i d16, __m128i x16, int& zero) const
    {
        const __m128i isZero = _mm_cmpeq_epi16(d16, _mm_setzero_si128());
        zero |= _mm_movemask_epi8(isZero);
        const __m128i d = _mm_or_si128(d16, _mm_and_si128(isZero, _mm_set1_epi16(1)));
        const __m128i q = _mm_packs_epi32(quarter(widenLow16(d), widenLow16(x16)),
                                          quarter(widenHigh16(d), widenHigh16(x16)));
        return selectBits(isZero, zeroDivisorS16(x16), q);
    }
};

// Single elements while (dst & headMask) is not 0, blocks of 8 (op.block),
// single elements for the rest (op.single).
template <class Op>
int divideS16Walk(const Op& op, const std::int16_t* divisor, const std::int16_t* dividend, std::int16_t* dst,
                  std::int32_t len, std::uintptr_t headMask)
{
    int zero = 0;
    std::int32_t i = 0;
    auto single = [&](std::int32_t k) {
        const std::int16_t d = loadOne(divisor + k);
        zero |= d == 0;
        storeOne(dst + k, op.single(d, loadOne(dividend + k)));
    };
    for (; i < len && (address(dst + i) & headMask) != 0; ++i)
        single(i);
    for (; len - i >= 8; i += 8)
        store16(dst + i, op.block(load16(divisor + i), load16(dividend + i), zero));
    for (; i < len; ++i)
        single(i);
    return zero != 0;
}

struct ThirdOrderS16 : ThirdOrder
{
    using ThirdOrder::ThirdOrder;

    std::int16_t single(std::int16_t d, std::int16_t x) const
    {
        return d == 0 ? zeroDivisorS16(x) : saturate16(ThirdOrder::single(d, x));
    }
};

int divideS16Newton(const std::int16_t* divisor, const std::int16_t* dividend, std::int16_t* dst, std::int32_t len,
                    std::int32_t sf)
{
    const NewtonS16 op(sf);
    int zero = 0;
    std::int32_t i = 0;
    auto piece = [&](std::int32_t n) {
        storePartial16(dst + i, op.block(loadPartial16(divisor + i, n), loadPartial16(dividend + i, n), zero), n);
        i += n;
    };
    const auto misalignment = static_cast<std::int32_t>(address(dst) & 14);
    if (misalignment != 0)
        piece(8 - misalignment / 2 < len ? 8 - misalignment / 2 : len);
    for (; len - i > 16; i += 16) {
        store16(dst + i, op.block(load16(divisor + i), load16(dividend + i), zero));
        store16(dst + i + 8, op.block(load16(divisor + i + 8), load16(dividend + i + 8), zero));
    }
    while (i < len)
        piece(len - i < 8 ? len - i : 8);
    return zero != 0;
}

// ---- 8-bit ------------------------------------------------------------------------

struct ThirdOrderU8 : ThirdOrder
{
    using ThirdOrder::ThirdOrder;

    // Eight bytes widened to two groups of int32 lanes.
    __m128i block8(__m128i d8, __m128i x8, int& zero) const
    {
        const __m128i z = _mm_setzero_si128();
        const __m128i d16 = _mm_unpacklo_epi8(d8, z);
        const __m128i x16 = _mm_unpacklo_epi8(x8, z);
        const __m128i lo = quarter(_mm_unpacklo_epi16(d16, z), _mm_unpacklo_epi16(x16, z), zero);
        const __m128i hi = quarter(_mm_unpackhi_epi16(d16, z), _mm_unpackhi_epi16(x16, z), zero);
        const __m128i words = _mm_packs_epi32(lo, hi);
        return _mm_packus_epi16(words, words);
    }
};


// ---- 32-bit and 32-by-16-bit, double precision ------------------------------------

// The int32 zero-divisor results: the int32 bounds by the dividend's sign, 0 for 0.
inline __m128i zeroDivisorS32(__m128i dividend)
{
    const __m128i bound = _mm_xor_si128(_mm_srai_epi32(dividend, 31), _mm_set1_epi32(0x7FFFFFFF));
    return _mm_andnot_si128(_mm_cmpeq_epi32(dividend, _mm_setzero_si128()), bound);
}

inline __m128d clampPd(__m128d q, double lo, double hi)
{
    return _mm_min_pd(_mm_max_pd(q, _mm_set1_pd(lo)), _mm_set1_pd(hi));
}

inline __m128i load64(const void* p)
{
    return _mm_loadl_epi64(static_cast<const __m128i*>(p));
}

inline void store64(void* p, __m128i v)
{
    _mm_storel_epi64(static_cast<__m128i*>(p), v);
}

// ---- complex 16-bit -----------------------------------------------------------------

constexpr std::int32_t kImagMask = static_cast<std::int32_t>(0xFFFF0000u);

// Lanes (re, im) of 32 bits -> (im, re).
inline __m128i swapParts(__m128i v)
{
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
}

// Four int32 parts times 2^-sf over four denominators, clamped to int16 and
// rounded.  The scaled part and the denominator are exact doubles, so one
// division gives the exactly rounded quotient (a reciprocal factor multiplied
// in can land an exact tie on its wrong side).
inline __m128i scaleParts(__m128i parts, __m128d scale, __m128d denLo, __m128d denHi)
{
    const __m128d lo = _mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(parts), scale), denLo);
    const __m128d hi = _mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(parts, 8)), scale), denHi);
    return _mm_unpacklo_epi64(_mm_cvtpd_epi32(clampPd(lo, -32768.0, 32767.0)),
                              _mm_cvtpd_epi32(clampPd(hi, -32768.0, 32767.0)));
}

// Real and imaginary results of four elements, interleaved and packed.
inline __m128i packComplex(__m128i re, __m128i im)
{
    return _mm_packs_epi32(_mm_unpacklo_epi32(re, im), _mm_unpackhi_epi32(re, im));
}

inline std::int16_t scalePart(std::int64_t part, double scale, double den)
{
    return saturate16(roundDouble(clampDouble((double(part) * scale) / den, -32768.0, 32767.0)));
}

// One element of the array-by-array division, in exact integers: den and the
// numerators are taken at their true values (2^31 where 32 bits wrap).
inline VpComplexS16 divideSc16(VpComplexS16 b, VpComplexS16 a, double scale, int& zero)
{
    if (b.re == 0 && b.im == 0) {
        zero = 1;
        return {0, 0};
    }
    const std::int64_t den = std::int64_t(b.re) * b.re + std::int64_t(b.im) * b.im;
    const std::int64_t reN = std::int64_t(a.re) * b.re + std::int64_t(a.im) * b.im;
    const std::int64_t imN = std::int64_t(a.im) * b.re - std::int64_t(a.re) * b.im;
    return {scalePart(reN, scale, double(den)), scalePart(imN, scale, double(den))};
}

}  // namespace

int vpDivKernelS16Scaled(const std::int16_t* divisor, const std::int16_t* dividend, std::int16_t* dst,
                         std::int32_t len, std::int32_t scaleFactor) noexcept
{
    if (scaleFactor <= -6) {
        const std::int32_t sf = clampScale(scaleFactor, -40, -6);
        if constexpr (BuildTraits::sse41)
            return divideS16Walk(DoubleS16{1.0, pow2d(sf)}, divisor, dividend, dst, len, 14);
        // Pairs: one element first when dst is not 4-byte aligned.
        return divideS16Walk(DoubleS16{pow2d(-sf), 1.0}, divisor, dividend, dst, len, 2);
    }
    const std::int32_t sf = clampScale(scaleFactor, -5, 40);
    if constexpr (BuildTraits::sse41)
        return divideS16Newton(divisor, dividend, dst, len, sf);
    return divideS16Walk(ThirdOrderS16(sf, true), divisor, dividend, dst, len, 14);
}

int vpDivKernelU8Scaled(const std::uint8_t* divisor, const std::uint8_t* dividend, std::uint8_t* dst,
                        std::int32_t len, std::int32_t scaleFactor) noexcept
{
    // Beyond -16 every non-zero quotient saturates (1/255 * 2^16 > 255).
    const std::int32_t sf = clampScale(scaleFactor, -16, 40);
    const ThirdOrderU8 op(sf, false);
    int zero = 0;
    std::int32_t i = 0;
    auto single = [&](std::int32_t k) {
        const std::uint8_t d = loadOne(divisor + k);
        const std::uint8_t x = loadOne(dividend + k);
        zero |= d == 0;
        storeOne(dst + k, d == 0 ? zeroDivisorResult<std::uint8_t>(x, 0, 255) : saturateU8(op.single(d, x)));
    };
    for (; i < len && (address(dst + i) & 7) != 0; ++i)
        single(i);
    for (; len - i >= 8; i += 8) {
        const __m128i d8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(divisor + i));
        const __m128i x8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dividend + i));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), op.block8(d8, x8, zero));
    }
    for (; i < len; ++i)
        single(i);
    return zero != 0;
}


int vpDivKernelS32Scaled(const std::int32_t* divisor, const std::int32_t* dividend, std::int32_t* dst,
                         std::int32_t len, std::int32_t scaleFactor) noexcept
{
    const double scale = pow2d(-clampScale(scaleFactor, -80, 80));
    int zero = 0;
    auto single = [&](std::int32_t k) {
        const std::int32_t d = loadOne(divisor + k);
        const std::int32_t x = loadOne(dividend + k);
        if (d == 0) {
            zero = 1;
            storeOne(dst + k, zeroDivisorResult<std::int32_t>(x, -2147483647 - 1, 2147483647));
            return;
        }
        const double q = (double(x) * scale) / double(d);
        storeOne(dst + k, roundDouble(clampDouble(q, -2147483648.0, 2147483647.0)));
    };
    std::int32_t i = 0;
    if ((address(dst) & 4) != 0)
        single(i++);
    for (; len - i >= 2; i += 2) {
        const __m128i d = load64(divisor + i);
        const __m128i x = load64(dividend + i);
        const __m128i isZero = _mm_cmpeq_epi32(d, _mm_setzero_si128());
        const __m128d divisors = _mm_cvtepi32_pd(_mm_or_si128(d, _mm_and_si128(isZero, _mm_set1_epi32(1))));
        const __m128d q = _mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(x), _mm_set1_pd(scale)), divisors);
        const __m128i result = _mm_cvtpd_epi32(clampPd(q, -2147483648.0, 2147483647.0));
        zero |= _mm_movemask_epi8(_mm_unpacklo_epi64(isZero, _mm_setzero_si128()));
        store64(dst + i, selectBits(isZero, zeroDivisorS32(x), result));
    }
    if (i < len)
        single(i);
    return zero != 0;
}

int vpDivKernelS32ByS16Scaled(const std::int16_t* divisor, const std::int32_t* dividend, std::int16_t* dst,
                              std::int32_t len, std::int32_t scaleFactor) noexcept
{
    // Below -48 every non-zero quotient saturates (2^-31 * 2^48 > 32767 is not
    // needed: |x / d| >= 2^-15 and 2^-15 * 2^48 is far beyond).
    const std::int32_t sf = clampScale(scaleFactor, -48, 80);
    const double scale = pow2d(-sf);
    // For positive factors no quotient reaches 2^30 in magnitude.
    const bool clamp = sf <= 0;
    int zero = 0;
    auto single = [&](std::int32_t k) {
        const std::int16_t d = loadOne(divisor + k);
        const std::int32_t x = loadOne(dividend + k);
        if (d == 0) {
            zero = 1;
            storeOne(dst + k, zeroDivisorS16(x));
            return;
        }
        double q = (double(x) / double(d)) * scale;
        if (clamp)
            q = clampDouble(q, -32768.0, 32767.0);
        storeOne(dst + k, saturate16(roundDouble(q)));
    };
    std::int32_t i = 0;
    for (; i < len && (address(dst + i) & 6) != 0; ++i)
        single(i);
    for (; len - i >= 4; i += 4) {
        const __m128i d = widenLow16(load64(divisor + i));
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dividend + i));
        const __m128i isZero = _mm_cmpeq_epi32(d, _mm_setzero_si128());
        zero |= _mm_movemask_epi8(isZero);
        const __m128i d1 = _mm_or_si128(d, _mm_and_si128(isZero, _mm_set1_epi32(1)));
        // (x 2^-sf) / d, two lanes a division: exact operands, so each
        // quotient is exactly rounded.  A reciprocal of d0 d2 shared by two
        // lanes would cost two further roundings and miss exact ties.
        const __m128d s = _mm_set1_pd(scale);
        __m128d qa = _mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(x), s), _mm_cvtepi32_pd(d1));
        __m128d qb = _mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(x, 8)), s),
                                _mm_cvtepi32_pd(_mm_srli_si128(d1, 8)));
        if (clamp) {
            qa = clampPd(qa, -32768.0, 32767.0);
            qb = clampPd(qb, -32768.0, 32767.0);
        }
        __m128i q = _mm_unpacklo_epi64(_mm_cvtpd_epi32(qa), _mm_cvtpd_epi32(qb));
        q = selectBits(isZero, widenLow16(zeroDivisorS16(_mm_packs_epi32(x, x))), q);
        store64(dst + i, _mm_packs_epi32(q, q));
    }
    for (; i < len; ++i)
        single(i);
    return zero != 0;
}

int vpDivKernelSc16Scaled(const VpComplexS16* divisor, const VpComplexS16* dividend, VpComplexS16* dst, std::int32_t len,
                          std::int32_t scaleFactor) noexcept
{
    const double scale = pow2d(-clampScale(scaleFactor, -80, 80));
    int zero = 0;
    std::int32_t i = 0;
    auto single = [&](std::int32_t k) {
        storeOne(dst + k, divideSc16(loadOne(divisor + k), loadOne(dividend + k), scale, zero));
    };
    for (; i < len && (address(dst + i) & 12) != 0; ++i)
        single(i);
    const __m128i imagMask = _mm_set1_epi32(kImagMask);
    for (; len - i >= 4; i += 4) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(divisor + i));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dividend + i));
        // Zero divisors and imaginary parts of -32768 (whose negation does not
        // fit, and where den or reN can wrap) take the exact element route.
        const int special = _mm_movemask_epi8(_mm_cmpeq_epi32(b, _mm_setzero_si128())) |
                            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(b, _mm_set1_epi16(-32768)), imagMask));
        if (special != 0) {
            for (std::int32_t k = i; k < i + 4; ++k)
                single(k);
            continue;
        }
        const __m128i den = _mm_madd_epi16(b, b);
        const __m128i reN = _mm_madd_epi16(a, b);
        const __m128i imN =
            _mm_madd_epi16(swapParts(a), selectBits(imagMask, _mm_sub_epi16(_mm_setzero_si128(), b), b));
        const __m128d denLo = _mm_cvtepi32_pd(den);
        const __m128d denHi = _mm_cvtepi32_pd(_mm_srli_si128(den, 8));
        const __m128d s = _mm_set1_pd(scale);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         packComplex(scaleParts(reN, s, denLo, denHi), scaleParts(imN, s, denLo, denHi)));
    }
    for (; i < len; ++i)
        single(i);
    return zero != 0;
}

void vpDivScalarKernelSc16Scaled(const VpComplexS16* src, VpComplexS16 value, VpComplexS16* dst, std::int32_t len,
                                 std::int32_t scaleFactor) noexcept
{
    if (value.re == 0 && value.im == 0) {
        // A zero value gives what a zero divisor gives element by element.
        for (std::int32_t i = 0; i < len; ++i)
            storeOne(dst + i, VpComplexS16{0, 0});
        return;
    }
    const double scale = pow2d(-clampScale(scaleFactor, -80, 80));
    const std::int32_t bRe = value.re;
    const std::int32_t bIm = value.im;
    // Coefficient pairs and denominators such that re = (a . c1) 2^-sf / denRe
    // and im = (a . c2) 2^-sf / denIm, every dot product within 32 bits.
    VpComplexS16 c1{value.re, value.im};
    VpComplexS16 c2;
    double denRe;
    double denIm;
    if (bRe == -32768 && bIm == -32768) {
        c1 = {1, 1};
        c2 = {-1, 1};
        denRe = denIm = -65536.0;
    } else {
        denRe = double(bRe * bRe + bIm * bIm);
        if (bIm == -32768) {
            c2 = {value.im, static_cast<std::int16_t>(-bRe)};
            denIm = -denRe;
        } else {
            c2 = {static_cast<std::int16_t>(-bIm), value.re};
            denIm = denRe;
        }
    }
    auto single = [&](std::int32_t k) {
        const VpComplexS16 a = loadOne(src + k);
        storeOne(dst + k, VpComplexS16{scalePart(std::int32_t(a.re) * c1.re + std::int32_t(a.im) * c1.im, scale, denRe),
                               scalePart(std::int32_t(a.re) * c2.re + std::int32_t(a.im) * c2.im, scale, denIm)});
    };
    std::int32_t i = 0;
    for (; i < len && (address(dst + i) & 12) != 0; ++i)
        single(i);
    const __m128i c1v = _mm_set1_epi32(static_cast<std::int32_t>(__builtin_bit_cast(std::uint32_t, c1)));
    const __m128i c2v = _mm_set1_epi32(static_cast<std::int32_t>(__builtin_bit_cast(std::uint32_t, c2)));
    const __m128d s = _mm_set1_pd(scale);
    const __m128d denReV = _mm_set1_pd(denRe);
    const __m128d denImV = _mm_set1_pd(denIm);
    for (; len - i >= 4; i += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         packComplex(scaleParts(_mm_madd_epi16(a, c1v), s, denReV, denReV),
                                     scaleParts(_mm_madd_epi16(a, c2v), s, denImV, denImV)));
    }
    for (; i < len; ++i)
        single(i);
}

void vpDivScalarKernelS16Scaled(const std::int16_t* src, std::int16_t value, std::int16_t* dst, std::int32_t len,
                                std::int32_t scaleFactor) noexcept
{
    constexpr float kLargestBelow2To31 = 2147483520.0f;  // 2^31 - 128
    // A zero value gives the zero-divisor results: the largest finite factor,
    // clamped, saturates every non-zero element and keeps 0 at 0.
    const float m = value == 0 ? 3.40282347e+38f : pow2f(-clampScale(scaleFactor, -64, 64)) / float(value);
    const bool clamp = 32768.0f * (m < 0.0f ? -m : m) > kLargestBelow2To31;
    const __m128 mv = _mm_set1_ps(m);
    auto product = [&](__m128 x) {
        __m128 p = _mm_mul_ps(x, mv);
        if (clamp)
            p = _mm_min_ps(_mm_max_ps(p, _mm_set1_ps(-2147483648.0f)), _mm_set1_ps(kLargestBelow2To31));
        return _mm_cvtps_epi32(p);
    };
    auto single = [&](std::int32_t k) {
        storeOne(dst + k, saturate16(_mm_cvtsi128_si32(product(_mm_set_ss(float(loadOne(src + k)))))));
    };
    std::int32_t i = 0;
    for (; i < len && (address(dst + i) & 14) != 0; ++i)
        single(i);
    for (; len - i >= 8; i += 8) {
        const __m128i x = load16(src + i);
        store16(dst + i, _mm_packs_epi32(product(_mm_cvtepi32_ps(widenLow16(x))),
                                         product(_mm_cvtepi32_ps(widenHigh16(x)))));
    }
    for (; i < len; ++i)
        single(i);
}

void vpDivScalarKernelU8Scaled(const std::uint8_t* src, std::uint8_t value, std::uint8_t* dst, std::int32_t len,
                               std::int32_t scaleFactor) noexcept
{
    // Beyond -24 every non-zero element saturates already.
    const float m = value == 0 ? 3.40282347e+38f : pow2f(-clampScale(scaleFactor, -24, 64)) / float(value);
    const bool clamp = 255.0f * m >= 2147483648.0f;
    const __m128 mv = _mm_set1_ps(m);
    auto product = [&](__m128i x32) {
        __m128 p = _mm_mul_ps(_mm_cvtepi32_ps(x32), mv);
        if (clamp)
            p = _mm_min_ps(p, _mm_set1_ps(2147483520.0f));
        return _mm_cvtps_epi32(p);
    };
    auto single = [&](std::int32_t k) {
        storeOne(dst + k, saturateU8(_mm_cvtsi128_si32(product(_mm_cvtsi32_si128(loadOne(src + k))))));
    };
    std::int32_t i = 0;
    for (; i < len && (address(dst + i) & 15) != 0; ++i)
        single(i);
    for (; len - i >= 16; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i q[4];
        if constexpr (BuildTraits::sse41) {
            // Bytes 4k to 4k + 3 into the low bytes of four int32 lanes.
            for (int k = 0; k < 4; ++k) {
                const char b = static_cast<char>(4 * k);
                const __m128i mask = _mm_setr_epi8(b, -1, -1, -1, char(b + 1), -1, -1, -1, char(b + 2), -1, -1,
                                                   -1, char(b + 3), -1, -1, -1);
                q[k] = product(_mm_shuffle_epi8(x, mask));
            }
        } else {
            const __m128i z = _mm_setzero_si128();
            const __m128i lo = _mm_unpacklo_epi8(x, z);
            const __m128i hi = _mm_unpackhi_epi8(x, z);
            q[0] = product(_mm_unpacklo_epi16(lo, z));
            q[1] = product(_mm_unpackhi_epi16(lo, z));
            q[2] = product(_mm_unpacklo_epi16(hi, z));
            q[3] = product(_mm_unpackhi_epi16(hi, z));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3])));
    }
    for (; i < len; ++i)
        single(i);
}

namespace {

// value / d exactly rounded from a quotient q within one unit of it: the floor
// t and remainder v - t d (exact in float: every term stays below 2^18), then a
// stand-in t + 0, 0.25, 0.5 or 0.75 that the current rounding mode rounds as
// it would round the exact quotient.
inline __m128i roundQuotient(__m128 q, __m128 d, __m128 v)
{
    __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(q));
    __m128 rem = _mm_sub_ps(v, _mm_mul_ps(t, d));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 below = _mm_cmplt_ps(rem, _mm_setzero_ps());
    t = _mm_sub_ps(t, _mm_and_ps(below, one));
    rem = _mm_add_ps(rem, _mm_and_ps(below, d));
    const __m128 above = _mm_cmpge_ps(rem, d);
    t = _mm_add_ps(t, _mm_and_ps(above, one));
    rem = _mm_sub_ps(rem, _mm_and_ps(above, d));
    const __m128 twice = _mm_add_ps(rem, rem);
    const __m128 nonzero = _mm_cmpgt_ps(rem, _mm_setzero_ps());
    const __m128 quarter = _mm_and_ps(nonzero, _mm_set1_ps(0.25f));
    const __m128 half = _mm_and_ps(_mm_cmpge_ps(twice, d), _mm_set1_ps(0.25f));
    const __m128 more = _mm_and_ps(_mm_cmpgt_ps(twice, d), _mm_set1_ps(0.25f));
    return _mm_cvtps_epi32(_mm_add_ps(t, _mm_add_ps(quarter, _mm_add_ps(half, more))));
}

inline __m128i unsignedQuotients(__m128i d32, __m128 v)
{
    const __m128 d = _mm_cvtepi32_ps(d32);
    const __m128 r = _mm_rcp_ps(d);
    const __m128 e = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(d, r));
    const __m128 q0 = _mm_mul_ps(v, r);
    const __m128 q1 = _mm_add_ps(q0, _mm_mul_ps(e, q0));
    const __m128 q = _mm_add_ps(q1, _mm_mul_ps(_mm_mul_ps(e, e), q1));
    // Biased by -32768 so that the signed pack delivers 0 ... 65535.
    return _mm_sub_epi32(roundQuotient(q, d, v), _mm_set1_epi32(32768));
}

}  // namespace

int vpDivScalarByVectorKernelU16(const std::uint16_t* divisor, std::uint16_t value, std::uint16_t* dst,
                                 std::int32_t len) noexcept
{
    const float v = float(value);
    int zero = 0;
    auto single = [&](std::int32_t k) {
        const std::uint16_t d = loadOne(divisor + k);
        zero |= d == 0;
        storeOne(dst + k, d == 0 ? std::uint16_t(65535) : static_cast<std::uint16_t>(roundFloat(v / float(d))));
    };
    std::int32_t i = 0;
    for (; i < len && (address(dst + i) & 14) != 0; ++i)
        single(i);
    const __m128 vv = _mm_set1_ps(v);
    for (; len - i >= 8; i += 8) {
        const __m128i d16 = load16(reinterpret_cast<const std::int16_t*>(divisor + i));
        const __m128i isZero = _mm_cmpeq_epi16(d16, _mm_setzero_si128());
        zero |= _mm_movemask_epi8(isZero);
        const __m128i d = _mm_or_si128(d16, _mm_and_si128(isZero, _mm_set1_epi16(1)));
        const __m128i z = _mm_setzero_si128();
        const __m128i q = _mm_packs_epi32(unsignedQuotients(_mm_unpacklo_epi16(d, z), vv),
                                          unsignedQuotients(_mm_unpackhi_epi16(d, z), vv));
        store16(reinterpret_cast<std::int16_t*>(dst + i),
                _mm_or_si128(_mm_xor_si128(q, _mm_set1_epi16(-32768)), isZero));
    }
    for (; i < len; ++i)
        single(i);
    return zero != 0;
}

}  // namespace VP_NS
