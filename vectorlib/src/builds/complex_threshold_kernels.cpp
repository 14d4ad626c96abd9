// Complex magnitude thresholds (Sc16, Fc32, Fc64), compiled once per
// processor build.  Each element is decided by its own squared magnitude
// against the squared level and, where it changes, scaled or replaced alone,
// so results never depend on the element's position or the arrays' addresses.

#include "build_traits.h"

#include "vectorlib/threshold_kernels.h"

#include <cstdint>

namespace VP_NS {
namespace {

// Where an element stands against the level.
enum class Side
{
    Below,
    Equal,
    Above,
    Unordered,  // a NaN squared magnitude
};

// ---- Sc16: exact integers, factors in double --------------------------------

inline std::int64_t squaredMagnitude(const VpComplexS16& z)
{
    return std::int64_t{z.re} * z.re + std::int64_t{z.im} * z.im;
}

inline Side sideOf(const VpComplexS16& z, std::int64_t levelSquared)
{
    const std::int64_t m = squaredMagnitude(z);
    return m < levelSquared ? Side::Below : (m > levelSquared ? Side::Above : Side::Equal);
}

inline double asDouble(std::int64_t v)
{
    return _mm_cvtsd_f64(_mm_cvtsi64_sd(_mm_setzero_pd(), v));
}

inline double doubleFromBits(std::uint64_t bits)
{
    double d;
    __builtin_memcpy(&d, &bits, sizeof d);
    return d;
}

// |c| f + bias truncated, saturated at 32767, the sign of c put back.
inline std::int16_t scaledComponent(std::int16_t c, double f, double bias)
{
    const double magnitude = (c < 0 ? -asDouble(c) : asDouble(c)) * f + bias;
    std::int32_t r = _mm_cvttsd_si32(_mm_set_sd(magnitude));
    if (r > 32767)
        r = 32767;
    return static_cast<std::int16_t>(c < 0 ? -r : r);
}

VpComplexS16 clampedSc16(VpComplexS16 z, std::int16_t level, std::int64_t levelSquared, bool upper)
{
    const Side side = sideOf(z, levelSquared);
    if (upper ? side != Side::Above : side != Side::Below)
        return z;
    const std::int64_t m = squaredMagnitude(z);
    if (m == 0)
        return {level, 0};
    const double f = _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(asDouble(levelSquared) / asDouble(m))));
    // Upper: products just short of an integer reach it; lower: products are
    // rounded up unless within about 4.2e-11 above an integer.
    const double bias = upper ? doubleFromBits(0x3DAB7CDFD9D7BDBBull) : doubleFromBits(0x3FEFFFFFFFFA4190ull);
    return {scaledComponent(z.re, f, bias), scaledComponent(z.im, f, bias)};
}

// ---- Fc32 and Fc64 ---------------------------------------------------------

template <class T>
struct Float;

template <>
struct Float<float>
{
    static constexpr float smallestNormal = 0x1p-126f;
    static constexpr float largest = 0x1.fffffep127f;
    static float scale(float x, int e) { return __builtin_scalbnf(x, e); }
    static int exponent(float x) { return __builtin_ilogbf(x); }
    static float root(float x) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x))); }
    // (r0 h)(3 - (m r0) r0) with r0 the processor's estimate of 1/sqrt(m) and
    // h = level / 2: one Newton step.
    static float factor(float m, float level, float /*levelSquared*/)
    {
        const float r0 = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(m)));
        const float h = 0.5f * level;
        return (r0 * h) * (3.0f - (m * r0) * r0);
    }
};

template <>
struct Float<double>
{
    static constexpr double smallestNormal = 0x1p-1022;
    static constexpr double largest = 0x1.fffffffffffffp1023;
    static double scale(double x, int e) { return __builtin_scalbn(x, e); }
    static int exponent(double x) { return __builtin_ilogb(x); }
    static double root(double x) { return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(x))); }
    // sqrt(L2 / m): one division, one square root.
    static double factor(double m, double /*level*/, double levelSquared) { return root(levelSquared / m); }
};

template <class T>
inline T magnitudeOf(T x)
{
    return x < 0 ? -x : x;
}

// An element and the level, with m and L2 in the element's precision, or
// both rescaled by the same power of two where m or L2 leaves the format's
// normal range (a large finite element would otherwise overflow to +inf, a
// tiny nonzero one vanish to 0).
template <class T, class C>
struct Decision
{
    Side side;
    bool rescaled;
    int e;   // the power of two taken out of the components when rescaled
    T m;     // squared magnitude (of the rescaled components when rescaled)
};

template <class T>
inline bool finite(T x)
{
    return x - x == x - x;  // false for infinities and NaN
}

template <class T, class C>
Decision<T, C> decide(const C& z, T level)
{
    using F = Float<T>;
    const T m = z.re * z.re + z.im * z.im;
    const T levelSquared = level * level;
    const bool zero = z.re == 0 && z.im == 0;
    const bool levelZero = level == 0;
    const bool mInRange = zero || m != m || (m >= F::smallestNormal && m <= F::largest) || !finite(z.re) ||
                          !finite(z.im);
    const bool levelInRange = levelZero || (levelSquared >= F::smallestNormal && levelSquared <= F::largest) ||
                              !finite(level);
    if (mInRange && levelInRange) {
        const Side side = m < levelSquared ? Side::Below
                                           : (m > levelSquared ? Side::Above
                                                               : (m == levelSquared ? Side::Equal : Side::Unordered));
        return {side, false, 0, m};
    }
    const T larger = magnitudeOf(z.re) > magnitudeOf(z.im) ? magnitudeOf(z.re) : magnitudeOf(z.im);
    const int e = F::exponent(larger);
    const T re = F::scale(z.re, -e);
    const T im = F::scale(z.im, -e);
    const T mScaled = re * re + im * im;  // in [1, 8)
    const T l = F::scale(magnitudeOf(level), -e);
    const T lSquared = l * l;
    const Side side = mScaled < lSquared ? Side::Below : (mScaled > lSquared ? Side::Above : Side::Equal);
    return {side, true, e, mScaled};
}

// Scales z to the level's magnitude.
template <class T, class C>
C scaledToLevel(const C& z, T level, const Decision<T, C>& d)
{
    using F = Float<T>;
    if (!d.rescaled) {
        const T f = F::factor(d.m, level, level * level);
        return {z.re * f, z.im * f};
    }
    // |level| / |z| on the rescaled components, which stay representable
    // wherever the result does.
    const T g = magnitudeOf(level) / F::root(d.m);
    return {F::scale(z.re, -d.e) * g, F::scale(z.im, -d.e) * g};
}

// False when z stays as it is; otherwise the clamped element goes to out.
template <class T, class C>
bool clampFloat(const C& z, T level, bool upper, C& out)
{
    const Decision<T, C> d = decide(z, level);
    if (upper ? d.side != Side::Above : d.side != Side::Below)
        return false;
    if (!upper && z.re == 0 && z.im == 0) {
        // The zero element takes the level on its real axis.
        if constexpr (sizeof(T) == sizeof(float))
            out = {z.re + level, z.im};
        else
            out = {level, z.im};
        return true;
    }
    out = scaledToLevel(z, level, d);
    return true;
}

template <class T, class C>
C clampedFloat(const C& z, T level, bool upper)
{
    C out = z;
    clampFloat(z, level, upper, out);
    return out;
}

template <class T, class C>
C replacedFloat(const C& z, T level, const C& value, bool above)
{
    const Side side = decide(z, level).side;
    // Below replaces only where m < L2; above keeps only where m <= L2.
    const bool replace = above ? (side == Side::Above || side == Side::Unordered) : side == Side::Below;
    return replace ? value : z;
}

template <class C, class Fn>
void eachElement(const C* src, C* dst, std::int32_t len, const Fn& fn)
{
    UpperHalvesCleared clearUpperHalves;
    for (std::int32_t i = 0; i < len; ++i) {
        C z;
        __builtin_memcpy(&z, src + i, sizeof z);
        const C r = fn(z);
        __builtin_memcpy(dst + i, &r, sizeof r);
    }
}

// In place: only the elements that change are written; change(z, out) says
// whether z changes and puts its new value in out.
template <class C, class Fn>
void eachChanged(C* srcDst, std::int32_t len, const Fn& change)
{
    UpperHalvesCleared clearUpperHalves;
    for (std::int32_t i = 0; i < len; ++i) {
        C z;
        __builtin_memcpy(&z, srcDst + i, sizeof z);
        C out;
        if (change(z, out))
            __builtin_memcpy(srcDst + i, &out, sizeof out);
    }
}

}  // namespace

void vpClampKernelSc16(std::int16_t level, const VpComplexS16* src, VpComplexS16* dst, std::int32_t len,
                       std::int32_t above) noexcept
{
    const std::int64_t levelSquared = std::int64_t{level} * level;
    const bool upper = above != 0;
    auto clamped = [&](VpComplexS16 z) { return clampedSc16(z, level, levelSquared, upper); };
    if (dst == src) {
        // Into its own source: elements that keep their value are not written.
        eachChanged(dst, len, [&](const VpComplexS16& z, VpComplexS16& out) {
            out = clamped(z);
            return out.re != z.re || out.im != z.im;
        });
    } else {
        eachElement(src, dst, len, clamped);
    }
}

void vpClampKernelFc32(const float* level, const VpComplexF32* src, VpComplexF32* dst, std::int32_t len,
                       std::int32_t above) noexcept
{
    const float l = *level;
    const bool upper = above == 1;
    eachElement(src, dst, len, [&](const VpComplexF32& z) { return clampedFloat(z, l, upper); });
}

void vpClampInPlaceKernelFc32(const float* level, VpComplexF32* srcDst, std::int32_t len,
                              std::int32_t above) noexcept
{
    const float l = *level;
    const bool upper = above == 1;
    eachChanged(srcDst, len, [&](const VpComplexF32& z, VpComplexF32& out) { return clampFloat(z, l, upper, out); });
}

void vpClampKernelFc64(const double* level, const VpComplexF64* src, VpComplexF64* dst, std::int32_t len,
                       std::int32_t above) noexcept
{
    const double l = *level;
    const bool upper = above != 0;
    if (dst == src)  // elements that do not change are not written
        eachChanged(dst, len, [&](const VpComplexF64& z, VpComplexF64& out) { return clampFloat(z, l, upper, out); });
    else
        eachElement(src, dst, len, [&](const VpComplexF64& z) { return clampedFloat(z, l, upper); });
}

void vpThresholdBelowKernelSc16(const VpComplexS16* src, VpComplexS16* dst, std::int32_t len, std::int16_t level,
                                const VpComplexS16* value) noexcept
{
    const std::int64_t levelSquared = std::int64_t{level} * level;
    const VpComplexS16 v = *value;
    eachElement(src, dst, len, [&](VpComplexS16 z) { return sideOf(z, levelSquared) == Side::Below ? v : z; });
}

void vpThresholdAboveKernelSc16(const VpComplexS16* src, VpComplexS16* dst, std::int32_t len, std::int16_t level,
                                const VpComplexS16* value) noexcept
{
    const std::int64_t levelSquared = std::int64_t{level} * level;
    const VpComplexS16 v = *value;
    eachElement(src, dst, len, [&](VpComplexS16 z) { return sideOf(z, levelSquared) == Side::Above ? v : z; });
}

void vpThresholdBelowKernelFc32(const VpComplexF32* src, VpComplexF32* dst, std::int32_t len, const float* level,
                                const VpComplexF32* value) noexcept
{
    const float l = *level;
    const VpComplexF32 v = *value;
    eachElement(src, dst, len, [&](const VpComplexF32& z) { return replacedFloat(z, l, v, false); });
}

void vpThresholdAboveKernelFc32(const VpComplexF32* src, VpComplexF32* dst, std::int32_t len, const float* level,
                                const VpComplexF32* value) noexcept
{
    const float l = *level;
    const VpComplexF32 v = *value;
    eachElement(src, dst, len, [&](const VpComplexF32& z) { return replacedFloat(z, l, v, true); });
}

void vpThresholdBelowKernelFc64(const VpComplexF64* src, VpComplexF64* dst, std::int32_t len, const double* level,
                                const VpComplexF64* value) noexcept
{
    const double l = *level;
    const VpComplexF64 v = *value;
    eachElement(src, dst, len, [&](const VpComplexF64& z) { return replacedFloat(z, l, v, false); });
}

void vpThresholdAboveKernelFc64(const VpComplexF64* src, VpComplexF64* dst, std::int32_t len, const double* level,
                                const VpComplexF64* value) noexcept
{
    const double l = *level;
    const VpComplexF64 v = *value;
    eachElement(src, dst, len, [&](const VpComplexF64& z) { return replacedFloat(z, l, v, true); });
}

void vpThresholdBelowInPlaceKernelFc64(VpComplexF64* srcDst, std::int32_t len, const double* level,
                                       const VpComplexF64* value) noexcept
{
    const double l = *level;
    const VpComplexF64 v = *value;
    eachChanged(srcDst, len, [&](const VpComplexF64& z, VpComplexF64& out) {
        out = v;
        return decide(z, l).side == Side::Below;
    });
}

void vpThresholdAboveInPlaceKernelFc64(VpComplexF64* srcDst, std::int32_t len, const double* level,
                                       const VpComplexF64* value) noexcept
{
    const double l = *level;
    const VpComplexF64 v = *value;
    eachChanged(srcDst, len, [&](const VpComplexF64& z, VpComplexF64& out) {
        out = v;
        const Side side = decide(z, l).side;
        return side == Side::Above || side == Side::Unordered;
    });
}

}  // namespace VP_NS
