// Natural logarithm of double arrays, compiled once per processor build.  All
// builds run the same 128-bit SSE2 code, two elements at a time, so their
// results agree bit for bit.
//
// x = 2^k m with 1 <= m < 2; r_j from the table makes m r_j = 1 + u with |u|
// below about 0.008, and ln x = k ln2 - ln r_j + ln(1 + u).  The table's
// T_hi(j) and k ln2_hi add exactly; the small terms are summed first and the
// large ones last, which keeps results near 1 accurate.

#include "build_config.h"
#include "ln_table.h"

#include "vectorlib/ln_kernels.h"

#include <cstdint>

namespace VP_NS {
namespace {

using vpLnTables::lnReciprocalTable;

constexpr double kLn2Hi = 0.69314718055989;
constexpr double kLn2Lo = 5.49792301870837e-14;
constexpr double kC2 = -0.500000000000003;
constexpr double kC3 = 0.333333333333338;
constexpr double kC4 = -0.24999999959276;
constexpr double kC5 = 0.199999999499556;
constexpr double kC6 = -0.166680014614922;
constexpr double kC7 = 0.142870907231137;

constexpr std::int32_t kCodeZero = 2;
constexpr std::int32_t kCodeNegative = 4;

inline std::uint64_t bitsOf(double x)
{
    return __builtin_bit_cast(std::uint64_t, x);
}

inline double doubleOf(std::uint64_t bits)
{
    return __builtin_bit_cast(double, bits);
}

// What a special input (upper word <= 0 or >= 0x7FF00000) gives, as a double;
// the code of a zero or negative one goes to `code` unless one is set.
inline double specialLn(double x, std::int32_t& code)
{
    const std::uint64_t bits = bitsOf(x);
    const auto hi = static_cast<std::int32_t>(bits >> 32);
    if (hi < 0) {
        if (code == 0)
            code = kCodeNegative;
        return doubleOf(0xFFF8000000000000u);
    }
    if (hi == 0) {
        if (code == 0)
            code = kCodeZero;
        return doubleOf(0xFFF0000000000000u);  // -infinity
    }
    return bits == 0x7FF0000000000000u ? x : doubleOf(0x7FF8000000000000u);
}

inline bool isSpecial(double x)
{
    const auto hi = static_cast<std::int32_t>(bitsOf(x) >> 32);
    return hi <= 0 || hi >= 0x7FF00000;
}

// The logarithms of a pair of positive normal (or upper-word-nonzero
// subnormal) values, in the kernel's fixed order of operations.
inline __m128d lnPair(double x0, double x1)
{
    const std::uint64_t b[2] = {bitsOf(x0), bitsOf(x1)};
    double m[2];
    double mHi[2];
    double k[2];
    const double* row[2];
    for (int lane = 0; lane < 2; ++lane) {
        const auto hi = static_cast<std::int32_t>(b[lane] >> 32);
        m[lane] = doubleOf((b[lane] & 0x000FFFFFFFFFFFFFu) | 0x3FF0000000000000u);
        mHi[lane] = doubleOf(bitsOf(m[lane]) & 0x7FFFFFFFFFE00000u);
        const std::int32_t v = (hi >> 9) & 0x7FF;
        row[lane] = lnReciprocalTable[(v + 16) >> 5];
        k[lane] = static_cast<double>((hi >> 20) - 1023);
    }
    const __m128d vm = _mm_setr_pd(m[0], m[1]);
    const __m128d vmHi = _mm_setr_pd(mHi[0], mHi[1]);
    const __m128d vk = _mm_setr_pd(k[0], k[1]);
    const __m128d r = _mm_setr_pd(row[0][0], row[1][0]);
    const __m128d tHi = _mm_setr_pd(row[0][1], row[1][1]);
    const __m128d tLo = _mm_setr_pd(row[0][2], row[1][2]);

    const __m128d mLo = _mm_sub_pd(vm, vmHi);
    const __m128d a = _mm_mul_pd(vk, _mm_set1_pd(kLn2Hi));
    const __m128d bb = _mm_mul_pd(vk, _mm_set1_pd(kLn2Lo));
    const __m128d h = _mm_mul_pd(vmHi, r);
    const __m128d l = _mm_mul_pd(mLo, r);
    const __m128d s = _mm_add_pd(tHi, a);
    const __m128d e = _mm_add_pd(tLo, bb);
    const __m128d h1 = _mm_sub_pd(h, _mm_set1_pd(1.0));

    // Near 1 (S = 0) the small product L joins the leading sum; elsewhere it
    // is added with the small terms.
    const __m128d nearOne = _mm_cmpeq_pd(s, _mm_setzero_pd());
    const __m128d lead = _mm_add_pd(s, h1);
    const __m128d x = _mm_add_pd(lead, _mm_and_pd(nearOne, l));
    const __m128d y = _mm_andnot_pd(nearOne, l);

    const __m128d u = _mm_add_pd(l, h1);
    const __m128d z = _mm_mul_pd(u, u);
    const __m128d odd = _mm_mul_pd(
        _mm_add_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(kC7), z), _mm_set1_pd(kC5)), z), _mm_set1_pd(kC3)),
        u);
    const __m128d even =
        _mm_add_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(kC6), z), _mm_set1_pd(kC4)), z), _mm_set1_pd(kC2));
    const __m128d q = _mm_add_pd(odd, even);
    return _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(z, q), e), y), x);
}

// A pair with its special lanes evaluated as 1.0 and then replaced, lane 0's
// code first.
inline __m128d lnPairWithSpecials(double x0, double x1, std::int32_t& code)
{
    const bool special0 = isSpecial(x0);
    const bool special1 = isSpecial(x1);
    __m128d r = lnPair(special0 ? 1.0 : x0, special1 ? 1.0 : x1);
    if (special0 || special1) {
        double lanes[2];
        _mm_storeu_pd(lanes, r);
        if (special0)
            lanes[0] = specialLn(x0, code);
        if (special1)
            lanes[1] = specialLn(x1, code);
        r = _mm_loadu_pd(lanes);
    }
    return r;
}

inline double loadDouble(const double* p)
{
    double x;
    __builtin_memcpy(&x, p, sizeof x);
    return x;
}

// Calls store(i, pair) for each pair from the start, the last odd element
// paired with 1.0 (store then gets i with only lane 0 valid).
template <class Store>
std::int32_t lnPairs(const double* src, std::int64_t len, const Store& store)
{
    std::int32_t code = 0;
    std::int64_t i = 0;
    for (; i + 2 <= len; i += 2) {
        // Both loaded before either result is stored: dst may be src.
        const double x0 = loadDouble(src + i);
        const double x1 = loadDouble(src + i + 1);
        store(i, lnPairWithSpecials(x0, x1, code), true);
    }
    if (i < len)
        store(i, lnPairWithSpecials(loadDouble(src + i), 1.0, code), false);
    return code;
}

}  // namespace

std::int32_t vpLnKernelF64(const double* src, double* dst, std::int64_t len) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    const bool aligned = (reinterpret_cast<std::uintptr_t>(dst) & 15) == 0;
    return lnPairs(src, len, [&](std::int64_t i, __m128d r, bool pair) {
        if (pair && aligned) {
            _mm_store_pd(dst + i, r);
            return;
        }
        // Single 8-byte stores; dst need not be 8-byte aligned.
        double lanes[2];
        _mm_storeu_pd(lanes, r);
        __builtin_memcpy(dst + i, lanes, pair ? 16 : 8);
    });
}

std::int32_t vpLnKernelF64ToF32(const double* src, float* dst, std::int64_t len) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    return lnPairs(src, len, [&](std::int64_t i, __m128d r, bool pair) {
        // Rounded to single in the caller's SSE rounding mode.
        float singles[4];
        _mm_storeu_ps(singles, _mm_cvtpd_ps(r));
        __builtin_memcpy(dst + i, singles, pair ? 8 : 4);
    });
}

}  // namespace VP_NS
