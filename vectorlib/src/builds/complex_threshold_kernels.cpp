// Complex magnitude thresholds (Sc16, Fc32, Fc64), compiled once per
// processor build.  Each element is decided by its own squared magnitude
// against the squared level and, where it changes, scaled or replaced alone,
// so results never depend on the element's position or the arrays' addresses.
//
// The rules are written once per element (the scalar functions below); the
// kernels run them through the 128-bit element map, whose registers first
// compute the squared magnitudes and the comparison masks of all their
// elements.  A register in which nothing changes is passed on as it is (and,
// in place, not written back); the replace kernels select the value by mask,
// the clamps scale by a factor formed in the register with the scalar rule's
// operations.  Where an element's squared magnitude or the squared level
// leaves the normal range (zeros, overflow, NaN), the register's elements go
// through the scalar rule one by one.

#include "build_traits.h"
#include "elementwise.h"
#include "vec.h"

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

// A nonzero element that the clamp changes, scaled by f = sqrt(L2 / m).
// Upper: products just short of an integer reach it; lower: products are
// rounded up unless within about 4.2e-11 above an integer.
VpComplexS16 scaledSc16(VpComplexS16 z, double f, bool upper)
{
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

// ---- registers of elements ----------------------------------------------------

// fn applied to each element of a register in turn.
template <class C, class R, class Fn>
R eachElement(R z, const Fn& fn)
{
    constexpr int n = static_cast<int>(16 / sizeof(C));
    alignas(16) C e[n];
    shape::storeReg<true>(e, z);
    for (int k = 0; k < n; ++k)
        e[k] = fn(e[k]);
    return shape::loadReg<R, true>(e);
}

inline __m128i allOnes()
{
    const __m128i x = _mm_setzero_si128();
    return _mm_cmpeq_epi32(x, x);
}

// Sc16: m = re^2 + im^2 per 32-bit lane from one multiply-add; the comparisons
// run on biased signed operands that keep the order for the one square that
// wraps (2^31 for (-32768, -32768)): m < L2 where not m - 1 > L2 - 2, m > L2
// where not m - 1 < L2.
struct Sc16Sides
{
    __m128i levelSquared;
    __m128i levelSquaredLessTwo;

    explicit Sc16Sides(std::int16_t level)
        : levelSquared(_mm_set1_epi32(std::int32_t{level} * level)),
          levelSquaredLessTwo(_mm_set1_epi32(std::int32_t{level} * level - 2))
    {
    }

    __m128i changed(__m128i z, bool above) const
    {
        const __m128i lessOne = _mm_sub_epi32(_mm_madd_epi16(z, z), _mm_set1_epi32(1));
        const __m128i keep = above ? _mm_cmplt_epi32(lessOne, levelSquared)
                                   : _mm_cmpgt_epi32(lessOne, levelSquaredLessTwo);
        return _mm_xor_si128(keep, allOnes());
    }
};

template <bool Above>
struct ReplaceSc16
{
    using Reg = __m128i;
    Sc16Sides sides;
    __m128i value;

    Reg operator()(Reg z) const
    {
        const __m128i replace = sides.changed(z, Above);
        return _mm_or_si128(_mm_and_si128(replace, value), _mm_andnot_si128(replace, z));
    }
};

// The elements of a register that change are scaled two at a time: one
// two-lane division and square root give both factors, and no factor is
// formed for an element that stays.  A zero element becomes (level, 0).
struct ClampSc16
{
    using Reg = __m128i;
    Sc16Sides sides;
    std::int16_t level;
    double levelSquared;
    bool upper;

    Reg operator()(Reg z) const
    {
        const int changed = _mm_movemask_ps(_mm_castsi128_ps(sides.changed(z, upper)));
        if (changed == 0)
            return z;
        alignas(16) VpComplexS16 e[4];
        alignas(16) std::uint32_t m[4];  // exact, 2^31 included
        shape::storeReg<true>(e, z);
        shape::storeReg<true>(m, _mm_madd_epi16(z, z));
        int lanes[4];
        int n = 0;
        for (int k = 0; k < 4; ++k) {
            if ((changed >> k) & 1)
                lanes[n++] = k;
        }
        for (int j = 0; j < n; j += 2) {
            const int a = lanes[j];
            const int b = lanes[j + 1 < n ? j + 1 : j];
            // A zero square is divided as 1 (its element takes the level).
            const double ma = m[a] == 0 ? 1.0 : asDouble(m[a]);
            const double mb = m[b] == 0 ? 1.0 : asDouble(m[b]);
            alignas(16) double f[2];
            _mm_store_pd(f, _mm_sqrt_pd(_mm_div_pd(_mm_set1_pd(levelSquared), _mm_setr_pd(ma, mb))));
            e[a] = m[a] == 0 ? VpComplexS16{level, 0} : scaledSc16(e[a], f[0], upper);
            if (b != a)
                e[b] = m[b] == 0 ? VpComplexS16{level, 0} : scaledSc16(e[b], f[1], upper);
        }
        return shape::loadReg<Reg, true>(e);
    }
};

// Fc32 and Fc64 registers (two float elements or one double element): the
// squared magnitude of each element in both of its lanes, and which elements
// the vector path may decide.
template <class T>
struct FloatLanes;

// The float register's arithmetic is the build's Vec<4>; the comparisons and
// selections are added here.
template <>
struct FloatLanes<float> : Vec<4>
{
    using Reg = __m128;
    using C = VpComplexF32;
    static Reg set(float v) { return _mm_set1_ps(v); }
    static Reg set(const C& c) { return _mm_setr_ps(c.re, c.im, c.re, c.im); }
    static Reg less(Reg a, Reg b) { return _mm_cmplt_ps(a, b); }
    static Reg greater(Reg a, Reg b) { return _mm_cmpgt_ps(a, b); }
    static Reg atLeast(Reg a, Reg b) { return _mm_cmpge_ps(a, b); }
    static Reg atMost(Reg a, Reg b) { return _mm_cmple_ps(a, b); }
    static Reg equal(Reg a, Reg b) { return _mm_cmpeq_ps(a, b); }
    static Reg zero() { return _mm_setzero_ps(); }
    static Reg realParts() { return _mm_castsi128_ps(_mm_set_epi32(0, -1, 0, -1)); }
    static Reg select(Reg m, Reg a, Reg b) { return bitOr(bitAnd(m, a), bitAndNot(m, b)); }
    static int bits(Reg m) { return _mm_movemask_ps(m); }
    static constexpr int allBits = 0xF;
};

template <>
struct FloatLanes<double> : VecD2
{
    using Reg = Type;
    using C = VpComplexF64;
    static Reg set(double v) { return broadcast(v); }
    static Reg set(const C& c) { return _mm_setr_pd(c.re, c.im); }
    static Reg realParts() { return _mm_castsi128_pd(_mm_set_epi64x(0, -1)); }
    static constexpr int allBits = 0x3;
};

// The decision of every element of a register, where the vector path can
// take it: the level's square lies in the normal range, and each element's
// squared magnitude does too or the element is zero (then it lies below the
// level).  `decided` is false where the scalar rule must settle the register.
template <class T>
struct FloatDecision
{
    using L = FloatLanes<T>;
    using Reg = typename L::Reg;
    Reg m;
    Reg zero;   // both parts zero
    Reg below;  // m < L2
    Reg above;  // m > L2
    bool decided;
};

template <class T>
struct FloatSides
{
    using L = FloatLanes<T>;
    using Reg = typename L::Reg;
    bool usable;  // the level's square is normal: the vector path applies
    Reg levelSquared;

    explicit FloatSides(T level)
    {
        const T l2 = level * level;
        usable = finite(level) && l2 >= Float<T>::smallestNormal && l2 <= Float<T>::largest;
        levelSquared = L::set(l2);
    }

    FloatDecision<T> decide(Reg z) const
    {
        FloatDecision<T> d;
        const Reg squares = L::mul(z, z);
        d.m = L::add(squares, L::swapParts(squares));
        const Reg zeroParts = L::equal(z, L::zero());
        d.zero = L::bitAnd(zeroParts, L::swapParts(zeroParts));
        const Reg normal = L::bitAnd(L::atLeast(d.m, L::set(Float<T>::smallestNormal)),
                                     L::atMost(d.m, L::set(Float<T>::largest)));
        d.decided = usable && L::bits(L::bitOr(normal, d.zero)) == L::allBits;
        d.below = L::less(d.m, levelSquared);
        d.above = L::greater(d.m, levelSquared);
        return d;
    }
};

template <class T, bool Above>
struct ReplaceFloat
{
    using L = FloatLanes<T>;
    using Reg = typename L::Reg;
    using C = typename L::C;
    FloatSides<T> sides;
    T level;
    C value;

    Reg operator()(Reg z) const
    {
        const FloatDecision<T> d = sides.decide(z);
        if (!d.decided)
            return eachElement<C>(z, [&](const C& e) { return replacedFloat(e, level, value, Above); });
        return L::select(Above ? d.above : d.below, L::set(value), z);
    }
};

// The clamp's factor in the register, with the operations of the scalar
// rule: Fc32 (r0 h)(3 - (m r0) r0) with r0 the processor's estimate of
// 1/sqrt(m), Fc64 sqrt(L2 / m).
inline __m128 clampFactor(__m128 m, float level, const __m128& /*levelSquared*/)
{
    const __m128 r0 = _mm_rsqrt_ps(m);
    const __m128 h = _mm_set1_ps(0.5f * level);
    return _mm_mul_ps(_mm_mul_ps(r0, h), _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_mul_ps(m, r0), r0)));
}

inline __m128d clampFactor(__m128d m, double /*level*/, const __m128d& levelSquared)
{
    return _mm_sqrt_pd(_mm_div_pd(levelSquared, m));
}

template <class T>
struct ClampFloat
{
    using L = FloatLanes<T>;
    using Reg = typename L::Reg;
    using C = typename L::C;
    FloatSides<T> sides;
    T level;
    bool upper;

    Reg operator()(Reg z) const
    {
        const FloatDecision<T> d = sides.decide(z);
        if (!d.decided)
            return eachElement<C>(z, [&](const C& e) { return clampedFloat(e, level, upper); });
        const Reg changed = upper ? d.above : d.below;
        if (L::bits(changed) == 0)
            return z;
        const Reg scaled = L::mul(z, clampFactor(d.m, level, sides.levelSquared));
        if (upper)
            return L::select(changed, scaled, z);
        // A zero element takes the level on its real part: Fc32 adds it, Fc64
        // stores it; the imaginary part stays.
        Reg atLevel;
        if constexpr (sizeof(T) == sizeof(float))
            atLevel = L::select(L::realParts(), L::add(z, L::set(level)), z);
        else
            atLevel = L::select(L::realParts(), L::set(level), z);
        return L::select(changed, L::select(d.zero, atLevel, scaled), z);
    }
};

// The element map over src into dst, body steps of Unroll registers; in
// place (dst the very array of src) registers in which nothing changes are not
// written back.
template <int Unroll, class Op, class C>
void run(const Op& op, const C* src, C* dst, std::int32_t len)
{
    UpperHalvesCleared clearUpperHalves;
    constexpr auto step = static_cast<std::int32_t>(16 / sizeof(C)) * Unroll;
    const shape::Split split = shape::split16(dst, sizeof(C), len, step);
    if (dst == src)
        shape::mapElementsHalving16<Unroll, shape::SkipUnchanged::Everywhere>(op, split, dst, len, src);
    else
        shape::mapElementsHalving16<Unroll, shape::SkipUnchanged::Never>(op, split, dst, len, src);
}

}  // namespace

void vpClampKernelSc16(std::int16_t level, const VpComplexS16* src, VpComplexS16* dst, std::int32_t len,
                       std::int32_t above) noexcept
{
    run<1>(ClampSc16{Sc16Sides(level), level, asDouble(std::int32_t{level} * level), above != 0}, src, dst, len);
}

void vpClampKernelFc32(const float* level, const VpComplexF32* src, VpComplexF32* dst, std::int32_t len,
                       std::int32_t above) noexcept
{
    run<2>(ClampFloat<float>{FloatSides<float>(*level), *level, above == 1}, src, dst, len);
}

void vpClampInPlaceKernelFc32(const float* level, VpComplexF32* srcDst, std::int32_t len,
                              std::int32_t above) noexcept
{
    run<2>(ClampFloat<float>{FloatSides<float>(*level), *level, above == 1}, srcDst, srcDst, len);
}

void vpClampKernelFc64(const double* level, const VpComplexF64* src, VpComplexF64* dst, std::int32_t len,
                       std::int32_t above) noexcept
{
    run<2>(ClampFloat<double>{FloatSides<double>(*level), *level, above != 0}, src, dst, len);
}

void vpThresholdBelowKernelSc16(const VpComplexS16* src, VpComplexS16* dst, std::int32_t len, std::int16_t level,
                                const VpComplexS16* value) noexcept
{
    run<2>(ReplaceSc16<false>{Sc16Sides(level), _mm_set1_epi32(shape::loadAny(reinterpret_cast<const std::int32_t*>(value)))},
           src, dst, len);
}

void vpThresholdAboveKernelSc16(const VpComplexS16* src, VpComplexS16* dst, std::int32_t len, std::int16_t level,
                                const VpComplexS16* value) noexcept
{
    run<2>(ReplaceSc16<true>{Sc16Sides(level), _mm_set1_epi32(shape::loadAny(reinterpret_cast<const std::int32_t*>(value)))},
           src, dst, len);
}

void vpThresholdBelowKernelFc32(const VpComplexF32* src, VpComplexF32* dst, std::int32_t len, const float* level,
                                const VpComplexF32* value) noexcept
{
    run<2>(ReplaceFloat<float, false>{FloatSides<float>(*level), *level, *value}, src, dst, len);
}

void vpThresholdAboveKernelFc32(const VpComplexF32* src, VpComplexF32* dst, std::int32_t len, const float* level,
                                const VpComplexF32* value) noexcept
{
    run<2>(ReplaceFloat<float, true>{FloatSides<float>(*level), *level, *value}, src, dst, len);
}

void vpThresholdBelowKernelFc64(const VpComplexF64* src, VpComplexF64* dst, std::int32_t len, const double* level,
                                const VpComplexF64* value) noexcept
{
    run<2>(ReplaceFloat<double, false>{FloatSides<double>(*level), *level, *value}, src, dst, len);
}

void vpThresholdAboveKernelFc64(const VpComplexF64* src, VpComplexF64* dst, std::int32_t len, const double* level,
                                const VpComplexF64* value) noexcept
{
    run<2>(ReplaceFloat<double, true>{FloatSides<double>(*level), *level, *value}, src, dst, len);
}

void vpThresholdBelowInPlaceKernelFc64(VpComplexF64* srcDst, std::int32_t len, const double* level,
                                       const VpComplexF64* value) noexcept
{
    run<4>(ReplaceFloat<double, false>{FloatSides<double>(*level), *level, *value}, srcDst, srcDst, len);
}

void vpThresholdAboveInPlaceKernelFc64(VpComplexF64* srcDst, std::int32_t len, const double* level,
                                       const VpComplexF64* value) noexcept
{
    run<4>(ReplaceFloat<double, true>{FloatSides<double>(*level), *level, *value}, srcDst, srcDst, len);
}

}  // namespace VP_NS
