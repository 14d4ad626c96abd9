#pragma once

// The single-precision logarithm shared by the live in-place logarithm and
// the out-of-place, scaled-integer and 16-bit kernels, written once as a
// template over the element types and the treatment of flagged elements.
//
// Core: x = 2^e y with y in [sqrt(2)/2, sqrt(2)), s = (y - 1) / (y + 1),
// ln x = P(s^2) s + float(e) ln 2; the scaled forms compute
// P (s mult) + float(e) (mult ln 2) with mult = 2^-scaleFactor.
//
// Walk: with at least 32 elements and the kernel's alignment condition, a head
// of single groups up to 16-byte alignment of one array, then a body of blocks
// of eight in two passes (first every block's exponents and paired quotients,
// one division serving eight elements; then the polynomials, the flagged
// elements and the results), then the rest in groups of four with a plain
// division.  Between the passes the working values wait where the kernel
// parks them (Parking): the in-place kernels keep both in the scratch, the
// out-of-place kernels keep one of the two in their destination, which halves
// their scratch and is why their source and destination must not overlap.
// Flagged elements (exponent below -62, or above 63 for float results) are
// settled one by one in array order from their unmodified input; the first
// zero or negative one sets the code.

#include "build_config.h"
#include "elementwise.h"

#include <cstddef>
#include <cstdint>

namespace VP_NS {
namespace lncore {

constexpr std::int32_t kFractionOfSqrt2 = 0x3504f2;
constexpr float kC4 = 0.23762456f;
constexpr float kC3 = 0.28525382f;
constexpr float kC2 = 0.40000597f;
constexpr float kC1 = 0.6666666f;
constexpr float kC0 = 2.0f;
constexpr float kLn2 = 0.6931472f;
constexpr std::int32_t kCodeZero = 2;
constexpr std::int32_t kCodeNegative = 4;
// The integer results' clamp: the floats next to +-2^31.
constexpr float kIntegerLimit = 2147483520.0f;

// x = 2^e * y with y in [sqrt(2)/2, sqrt(2)) for a positive normal x.
struct Reduced
{
    __m128i e;
    __m128 y;
};

inline Reduced reduceArgument(__m128 x)
{
    const __m128i v = _mm_castps_si128(x);
    __m128i e = _mm_srai_epi32(
        _mm_sub_epi32(_mm_and_si128(v, _mm_set1_epi32(static_cast<std::int32_t>(0xff800000u))),
                      _mm_set1_epi32(0x3f000000)),
        23);
    const __m128i f = _mm_and_si128(v, _mm_set1_epi32(0x7fffff));
    const __m128i below = _mm_cmplt_epi32(f, _mm_set1_epi32(kFractionOfSqrt2));
    e = _mm_add_epi32(e, below);  // e - 1 where the fraction is below that of sqrt(2)
    const __m128i exponent =
        _mm_or_si128(_mm_set1_epi32(0x3f000000), _mm_and_si128(below, _mm_set1_epi32(0x00800000)));
    return {e, _mm_castsi128_ps(_mm_or_si128(f, exponent))};
}

// (((c4 z + c3) z + c2) z + c1) z + c0, z = s^2.
inline __m128 polynomial(__m128 s)
{
    const __m128 z = _mm_mul_ps(s, s);
    __m128 poly = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(kC4), z), _mm_set1_ps(kC3));
    poly = _mm_add_ps(_mm_mul_ps(poly, z), _mm_set1_ps(kC2));
    poly = _mm_add_ps(_mm_mul_ps(poly, z), _mm_set1_ps(kC1));
    return _mm_add_ps(_mm_mul_ps(poly, z), _mm_set1_ps(kC0));
}

// The multiplier 2^-scaleFactor written as a biased exponent (wrapping
// outside -127..126).
inline float scaleMultiplier(std::int32_t scaleFactor)
{
    return __builtin_bit_cast(float, 0x3F800000u - (static_cast<std::uint32_t>(scaleFactor) << 23));
}

// Where the body's working values wait between its two passes, and the
// scratch they take per block of eight.
enum class Parking
{
    Scratch,                 // exponents and quotients in the scratch: 64 bytes
    QuotientsInDestination,  // exponents in the scratch: 32 bytes; quotients in the 32-bit destination
    ExponentsInDestination,  // quotients in the scratch: 32 bytes; exponents, saturated to
                             // int16, in the 16-bit destination
};

// What the flagged elements of a kind give.
enum class Flagged
{
    InPlaceFloat,  // +0 -> -inf, sign set -> 0xFFC00000, positive quiet NaN kept, others computed
    Float,         // +0 -> -inf, sign set -> 0xFFC00000, positive inf/NaN kept, others computed
    Integer,       // 0 and negatives -> the destination's most negative value
};

template <class Src, class Dst, Flagged Kind>
struct LnKernel
{
    static constexpr bool scaled = Kind == Flagged::Integer;

    const Src* src;
    Dst* dst;
    std::int32_t code = 0;
    __m128 mult = _mm_set1_ps(1.0f);
    __m128 multLn2 = _mm_set1_ps(kLn2);

    // Up to four elements as floats; integers converted in the current
    // rounding mode.  Only the n elements that exist are read.
    static __m128 load(const Src* p, std::int64_t n)
    {
        if (n == 4) {
            if constexpr (sizeof(Src) == 4 && Src(0.5) != Src(0))
                return _mm_loadu_ps(p);
            else if constexpr (sizeof(Src) == 4)
                return _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
            else {
                const __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
                return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(h, h), 16));
            }
        }
        Src lanes[4] = {Src(1), Src(1), Src(1), Src(1)};
        __builtin_memcpy(lanes, p, static_cast<std::size_t>(n) * sizeof(Src));
        return load(lanes, 4);
    }

    static __m128 flaggedLanes(__m128i e)
    {
        __m128i low = _mm_cmplt_epi32(e, _mm_set1_epi32(-62));
        if constexpr (!scaled)
            low = _mm_or_si128(low, _mm_cmpgt_epi32(e, _mm_set1_epi32(63)));
        return _mm_castsi128_ps(low);
    }

    __m128 value(__m128 s, __m128i e) const
    {
        const __m128 p = polynomial(s);
        const __m128 k = _mm_cvtepi32_ps(e);
        if constexpr (scaled)
            return _mm_add_ps(_mm_mul_ps(p, _mm_mul_ps(s, mult)), _mm_mul_ps(k, multLn2));
        else
            return _mm_add_ps(_mm_mul_ps(p, s), _mm_mul_ps(k, _mm_set1_ps(kLn2)));
    }

    Dst settle(Src x, Dst computed)
    {
        if constexpr (Kind == Flagged::Integer) {
            if (x > 0)
                return computed;
            if (code == 0)
                code = x == 0 ? kCodeZero : kCodeNegative;
            return static_cast<Dst>(sizeof(Dst) == 4 ? INT32_MIN : INT16_MIN);
        } else {
            const auto v = __builtin_bit_cast(std::uint32_t, x);
            if (v == 0) {
                if (code == 0)
                    code = kCodeZero;
                return __builtin_bit_cast(float, 0xff800000u);
            }
            if ((v & 0x80000000u) != 0) {
                if (code == 0)
                    code = kCodeNegative;
                return __builtin_bit_cast(float, 0xffc00000u);
            }
            const std::uint32_t keptMask = Kind == Flagged::InPlaceFloat ? 0x7fc00000u : 0x7f800000u;
            return (v & keptMask) == keptMask ? x : computed;
        }
    }

    // Writes n (1 to 4) results of src[i..] to dst[i..], settling the
    // flagged lanes; the inputs are read before any result is stored.
    void write(std::int64_t i, std::int64_t n, __m128 r, __m128 flagged)
    {
        alignas(16) Dst out[4];
        if constexpr (Kind == Flagged::Integer) {
            const __m128 clamped =
                _mm_max_ps(_mm_min_ps(r, _mm_set1_ps(kIntegerLimit)), _mm_set1_ps(-kIntegerLimit));
            const __m128i ints = _mm_cvtps_epi32(clamped);
            if constexpr (sizeof(Dst) == 4) {
                _mm_store_si128(reinterpret_cast<__m128i*>(out), ints);
            } else {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(ints, ints));
            }
        } else {
            _mm_store_ps(out, r);
        }
        const int picked = _mm_movemask_ps(flagged);
        if (picked != 0) {
            Src in[4];
            __builtin_memcpy(in, src + i, static_cast<std::size_t>(n) * sizeof(Src));
            for (std::int64_t k = 0; k < n; ++k) {
                if ((picked >> k) & 1)
                    out[k] = settle(in[k], out[k]);
            }
        }
        __builtin_memcpy(dst + i, out, static_cast<std::size_t>(n) * sizeof(Dst));
    }

    // Groups of four with the plain quotient.
    void groups(std::int64_t i, std::int64_t end)
    {
        const __m128 one = _mm_set1_ps(1.0f);
        for (; i < end; i += 4) {
            const std::int64_t n = end - i < 4 ? end - i : 4;
            const Reduced a = reduceArgument(load(src + i, n));
            const __m128 s = _mm_div_ps(_mm_sub_ps(a.y, one), _mm_add_ps(a.y, one));
            write(i, n, value(s, a.e), flaggedLanes(a.e));
        }
    }

    // The working values of one block of eight: exponents and quotients of
    // its first (a) and second (c) group of four.
    struct Working
    {
        __m128i ea, ec;
        __m128 sa, sc;
    };

    // Parks the working values of block b of the body that starts at
    // element i; fetch() hands them back.
    template <Parking Park>
    void park(std::int64_t i, std::int64_t b, unsigned char* work, const Working& v)
    {
        auto* const scratch = reinterpret_cast<__m128i*>(work + (Park == Parking::Scratch ? 64 : 32) * b);
        if constexpr (Park == Parking::Scratch) {
            _mm_storeu_si128(scratch, v.ea);
            _mm_storeu_si128(scratch + 1, v.ec);
            _mm_storeu_si128(scratch + 2, _mm_castps_si128(v.sa));
            _mm_storeu_si128(scratch + 3, _mm_castps_si128(v.sc));
        } else if constexpr (Park == Parking::QuotientsInDestination) {
            static_assert(sizeof(Dst) == 4);
            auto* const out = reinterpret_cast<__m128i*>(dst + i + 8 * b);
            _mm_storeu_si128(scratch, v.ea);
            _mm_storeu_si128(scratch + 1, v.ec);
            _mm_storeu_si128(out, _mm_castps_si128(v.sa));
            _mm_storeu_si128(out + 1, _mm_castps_si128(v.sc));
        } else {
            static_assert(sizeof(Dst) == 2);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8 * b), _mm_packs_epi32(v.ea, v.ec));
            _mm_storeu_si128(scratch, _mm_castps_si128(v.sa));
            _mm_storeu_si128(scratch + 1, _mm_castps_si128(v.sc));
        }
    }

    template <Parking Park>
    Working fetch(std::int64_t i, std::int64_t b, const unsigned char* work) const
    {
        const auto* const scratch = reinterpret_cast<const __m128i*>(work + (Park == Parking::Scratch ? 64 : 32) * b);
        if constexpr (Park == Parking::Scratch) {
            return {_mm_loadu_si128(scratch), _mm_loadu_si128(scratch + 1),
                    _mm_castsi128_ps(_mm_loadu_si128(scratch + 2)), _mm_castsi128_ps(_mm_loadu_si128(scratch + 3))};
        } else if constexpr (Park == Parking::QuotientsInDestination) {
            const auto* const out = reinterpret_cast<const __m128i*>(dst + i + 8 * b);
            return {_mm_loadu_si128(scratch), _mm_loadu_si128(scratch + 1), _mm_castsi128_ps(_mm_loadu_si128(out)),
                    _mm_castsi128_ps(_mm_loadu_si128(out + 1))};
        } else {
            // The exponents back to int32; those of every input lie far
            // inside the int16 range, so the narrowing lost nothing.
            const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i + 8 * b));
            return {_mm_srai_epi32(_mm_unpacklo_epi16(e, e), 16), _mm_srai_epi32(_mm_unpackhi_epi16(e, e), 16),
                    _mm_castsi128_ps(_mm_loadu_si128(scratch)), _mm_castsi128_ps(_mm_loadu_si128(scratch + 1))};
        }
    }

    // Blocks of eight from i, in two passes: every block's exponents and
    // paired quotients, parked; then the results.
    template <Parking Park>
    void body(std::int64_t i, std::int64_t blocks, unsigned char* work)
    {
        const __m128 one = _mm_set1_ps(1.0f);
        for (std::int64_t b = 0; b < blocks; ++b) {
            const Reduced a = reduceArgument(load(src + i + 8 * b, 4));
            const Reduced c = reduceArgument(load(src + i + 8 * b + 4, 4));
            const __m128 ya1 = _mm_add_ps(a.y, one);
            const __m128 yc1 = _mm_add_ps(c.y, one);
            const __m128 w = _mm_div_ps(one, _mm_mul_ps(ya1, yc1));
            park<Park>(i, b, work,
                       {a.e, c.e, _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(a.y, one), yc1), w),
                        _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(c.y, one), ya1), w)});
        }
        for (std::int64_t b = 0; b < blocks; ++b) {
            const Working v = fetch<Park>(i, b, work);
            const __m128 ra = value(v.sa, v.ea);
            const __m128 rc = value(v.sc, v.ec);
            write(i + 8 * b, 4, ra, flaggedLanes(v.ea));
            write(i + 8 * b + 4, 4, rc, flaggedLanes(v.ec));
        }
    }

    // The whole walk; `blocked` is the kernel's alignment condition and
    // `aligned` the array whose 16-byte alignment the head reaches.
    template <Parking Park>
    std::int32_t run(std::int64_t len, bool blocked, const void* aligned, unsigned char* work)
    {
        if (len < 32 || !blocked) {
            groups(0, len);
            return code;
        }
        const auto head =
            static_cast<std::int64_t>((16 - (shape::address(aligned) & 15)) & 15) / static_cast<std::int64_t>(sizeof(Src));
        const std::int64_t blocks = (len - head) / 8;
        groups(0, head);
        body<Park>(head, blocks, work);
        groups(head + 8 * blocks, len);
        return code;
    }
};

}  // namespace lncore
}  // namespace VP_NS
