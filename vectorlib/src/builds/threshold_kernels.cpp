// Threshold and clamp kernels for int16, int32, float and double arrays,
// compiled once per processor build.  Every kernel is the 128-bit element map
// of elementwise.h with one of the operations below; the AVX build runs the
// same 128-bit code and clears the upper register halves on return.

#include "build_traits.h"
#include "elementwise.h"
#include "vec.h"

#include "vectorlib/threshold_kernels.h"

namespace VP_NS {
namespace {

// Tells integer from floating element types by division: 1 / 2 truncates to 0 for int16 and int32,
// but gives 0.5 for float and double. MagnitudeFloor and negated choose their branch from it at
// compile time.
template <class T>
inline constexpr bool kIntegral = static_cast<T>(1) / static_cast<T>(2) == 0;

// Lane operations per element type.  Float and double minimum and maximum take
// the element first: a NaN or a zero against a zero gives the second operand.
template <class T>
struct Lanes;

// Takes the bits of a where the mask is set and those of b where it is clear. The mask must be a
// comparison result, all ones or all zeros in each lane; a partly set lane would mix bits of both
// operands.
inline __m128i selectBits(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// The 16-bit signed minimum and maximum are baseline SSE2, so unlike the int32 lanes these need no
// branch on the build. Integers have no unordered case, so notAtMost is a plain greater-than.
template <>
struct Lanes<std::int16_t>
{
    using Reg = __m128i;
    static Reg set(std::int16_t v) { return _mm_set1_epi16(v); }
    static Reg min(Reg a, Reg b) { return _mm_min_epi16(a, b); }
    static Reg max(Reg a, Reg b) { return _mm_max_epi16(a, b); }
    static Reg less(Reg a, Reg b) { return _mm_cmplt_epi16(a, b); }
    static Reg notAtMost(Reg a, Reg b) { return _mm_cmpgt_epi16(a, b); }
    static Reg select(Reg m, Reg a, Reg b) { return selectBits(m, a, b); }
    static Reg bitOr(Reg a, Reg b) { return _mm_or_si128(a, b); }
    static Reg zero() { return _mm_setzero_si128(); }
};

template <>
struct Lanes<std::int32_t>
{
    using Reg = __m128i;
    static Reg set(std::int32_t v) { return _mm_set1_epi32(v); }
    static Reg min(Reg a, Reg b)
    {
        // The packed 32-bit signed minimum exists only from SSE4.1 on. Other builds get the same
        // lanes from a comparison and a select; on equal operands either choice is the same value.
        if constexpr (BuildTraits::sse41)
            return _mm_min_epi32(a, b);
        else
            return selectBits(_mm_cmplt_epi32(a, b), a, b);
    }
    static Reg max(Reg a, Reg b)
    {
        // Same split as in min: the fallback keeps a where a > b and takes b otherwise.
        if constexpr (BuildTraits::sse41)
            return _mm_max_epi32(a, b);
        else
            return selectBits(_mm_cmpgt_epi32(a, b), a, b);
    }
    static Reg less(Reg a, Reg b) { return _mm_cmplt_epi32(a, b); }
    static Reg notAtMost(Reg a, Reg b) { return _mm_cmpgt_epi32(a, b); }
    static Reg select(Reg m, Reg a, Reg b) { return selectBits(m, a, b); }
    static Reg bitOr(Reg a, Reg b) { return _mm_or_si128(a, b); }
    static Reg zero() { return _mm_setzero_si128(); }
};

template <>
struct Lanes<float>
{
    using Reg = __m128;
    static Reg set(float v) { return _mm_set1_ps(v); }
    static Reg min(Reg a, Reg b) { return _mm_min_ps(a, b); }
    static Reg max(Reg a, Reg b) { return _mm_max_ps(a, b); }
    static Reg less(Reg a, Reg b) { return _mm_cmplt_ps(a, b); }
    // True when a > b and also when either operand is NaN. Writing it as a plain greater-than
    // would make NaN lanes false and so change which elements the lower thresholds replace.
    static Reg notAtMost(Reg a, Reg b) { return _mm_cmpnle_ps(a, b); }
    static Reg select(Reg m, Reg a, Reg b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
    static Reg bitOr(Reg a, Reg b) { return _mm_or_ps(a, b); }
    static Reg zero() { return _mm_setzero_ps(); }
    // -0.0f has the sign bit set and every other bit clear, so it serves as the mask that
    // separates sign from magnitude.
    static Reg signBit() { return _mm_set1_ps(-0.0f); }
    // Computes ~a & b, so the mask goes first: andNot(signBit(), x) is |x|.
    static Reg andNot(Reg a, Reg b) { return _mm_andnot_ps(a, b); }
    static Reg bitAnd(Reg a, Reg b) { return _mm_and_ps(a, b); }
    static Reg sub(Reg a, Reg b) { return _mm_sub_ps(a, b); }
};

// The operators also use min, max, less, notAtMost, select, bitAnd, bitOr, sub and zero, which
// come from VecD2. Only the operations that VecD2 lacks or names differently are added here.
template <>
struct Lanes<double> : VecD2
{
    using Reg = Type;
    static Reg set(double v) { return broadcast(v); }
    static Reg signBit() { return _mm_set1_pd(-0.0); }
    static Reg andNot(Reg a, Reg b) { return bitAndNot(a, b); }
};

// Lower clamp max(x, level), upper clamp min(x, level).
template <class T>
struct Clamp
{
    using L = Lanes<T>;
    using Reg = typename L::Reg;
    Reg level;
    // Chosen at run time but constant for a whole call, so one instantiation per element type
    // serves both directions.
    bool upper;
    // With level 5, the upper clamp turns 9 into 5 and keeps 3, while the lower clamp turns 3 into
    // 5 and keeps 9. The element has to stay the first operand: a NaN element then becomes the
    // level in both directions.
    Reg operator()(Reg x) const { return upper ? L::min(x, level) : L::max(x, level); }
};

// Replace below: x takes the value unless level <= x (NaN elements included);
// replace above: x takes the value where level < x (NaN elements stay).
template <class T, bool Above>
struct Replace
{
    using L = Lanes<T>;
    using Reg = typename L::Reg;
    Reg level;
    Reg value;
    Reg operator()(Reg x) const
    {
        // Both tests are strict, so an element equal to the level is kept: with level 10 and value
        // 0, the elements 9, 10, 11 become 0, 10, 11 below and 9, 10, 0 above. A NaN level makes
        // notAtMost true in every lane and less false in every lane, so below replaces everything
        // and above nothing.
        const Reg replace = Above ? L::less(level, x) : L::notAtMost(level, x);
        return L::select(replace, value, x);
    }
};

// The OR of three masked terms; with levelBelow <= levelAbove the masks
// exclude each other.
template <class T>
struct ReplaceBothSides
{
    using L = Lanes<T>;
    using Reg = typename L::Reg;
    Reg levelBelow;
    Reg valueBelow;
    Reg levelAbove;
    Reg valueAbove;
    Reg operator()(Reg x) const
    {
        // A NaN element sets this mask and not the one for above, so it ends as valueBelow.
        const Reg below = L::notAtMost(levelBelow, x);
        const Reg above = L::less(levelAbove, x);
        const Reg none = L::zero();
        // Each select against zero leaves a term that is zero outside its own mask, and the last
        // term keeps x where neither mask is set. The OR therefore acts as a choice only while at
        // most one mask is set per lane. With levels 0 and 10 and values 1 and 9, the elements -4,
        // 0, 10, 12 become 1, 0, 10, 9.
        return L::bitOr(L::bitOr(L::select(below, valueBelow, none), L::select(above, valueAbove, none)),
                        L::select(L::bitOr(below, above), none, x));
    }
};

// Magnitude floor.  Integers: x >= 0 -> max(x, level), x < 0 ->
// min(x, -level).  Floats: the sign bit of x on max(|x|, level).
template <class T>
struct MagnitudeFloor
{
    using L = Lanes<T>;
    using Reg = typename L::Reg;
    Reg level;
    Reg negLevel;
    Reg operator()(Reg x) const
    {
        if constexpr (kIntegral<T>) {
            // Zero counts as non-negative. With level 5, the elements -8, -3, 0, 3 become -8, -5,
            // 5, 5. Both bounds are computed for every lane and the sign test picks one.
            return L::select(L::less(x, L::zero()), L::min(x, negLevel), L::max(x, level));
        } else {
            const Reg sign = L::signBit();
            // The sign is taken off before the maximum and put back afterwards, so -3 with level 5
            // becomes 5 and then -5. Because the sign comes from the bit and not from a
            // comparison, -0.0 becomes -5 and +0.0 becomes 5. A NaN element becomes the level with
            // the NaN's sign.
            return L::bitOr(L::bitAnd(sign, x), L::max(L::andNot(sign, x), level));
        }
    }
};

// Symmetric clamp max(min(x, level), 0 - level).
template <class T>
struct SymmetricClamp
{
    using L = Lanes<T>;
    using Reg = typename L::Reg;
    Reg level;
    Reg negLevel;
    // With level 5, 9 becomes 5 and -9 becomes -5. A NaN element turns into level in the inner
    // minimum, and the outer maximum then keeps it for a non-negative level. The maximum comes
    // last, so a level of -5 makes every element 5.
    Reg operator()(Reg x) const { return L::max(L::min(x, level), negLevel); }
};

// 0 - level, in the element's own arithmetic.
template <class T>
typename Lanes<T>::Reg negated(T level)
{
    // The int16 difference is computed in int and narrowed back to the element type. The floating
    // branch subtracts from zero rather than flipping the sign bit, so a level of +0.0 gives +0.0
    // and not -0.0.
    if constexpr (kIntegral<T>)
        return Lanes<T>::set(static_cast<T>(0 - level));
    else
        return Lanes<T>::sub(Lanes<T>::zero(), Lanes<T>::set(level));
}

// Runs the element map over src into dst with body steps of Unroll registers
// and halving tails.  In place, Skip names the pieces that are not written
// back when nothing in them changes.
template <int Unroll, shape::SkipUnchanged Skip, class Op, class T>
void run(const Op& op, const T* src, T* dst, std::int32_t len)
{
    // This has to be a named local: it lives until the map below has finished, while an unnamed
    // temporary would be destroyed before the map starts.
    UpperHalvesCleared clearUpperHalves;
    // Elements per body step: for float with Unroll 2, 16 / 4 * 2 = 8. The split and the map must
    // agree on it, which is why both are derived from Unroll.
    constexpr auto step = static_cast<std::int32_t>(16 / sizeof(T)) * Unroll;
    shape::mapElementsHalving16<Unroll, Skip>(op, shape::split16(dst, sizeof(T), len, step), dst, len, src);
}

// Unroll for a body block of `elements` elements of T.
template <class T, int Elements>
constexpr int unrollFor()
{
    constexpr int perReg = static_cast<int>(16 / sizeof(T));
    // Eight elements are one register of int16 but two of int32. A block smaller than a register
    // would divide to 0, so it is raised to 1.
    return Elements < perReg ? 1 : Elements / perReg;
}

// Lets each kernel state its body block in elements, the same unit as len, while T is deduced from
// the pointers. In-place kernels pass one buffer as both src and dst; unless a Skip is given, all
// pieces are written.
template <int Elements, shape::SkipUnchanged Skip = shape::SkipUnchanged::Never, class Op, class T>
void runBlock(const Op& op, const T* src, T* dst, std::int32_t len)
{
    run<unrollFor<T, Elements>(), Skip>(op, src, dst, len);
}

template <class T>
Clamp<T> clamp(T level, bool upper)
{
    return {Lanes<T>::set(level), upper};
}

// Above appears in no parameter, so callers must spell out both template arguments.
template <class T, bool Above>
Replace<T, Above> replace(T level, T value)
{
    return {Lanes<T>::set(level), Lanes<T>::set(value)};
}

// The braces fill the fields in declaration order, and all four have the same type, so a changed
// field order would swap levels and values without a compile error.
template <class T>
ReplaceBothSides<T> bothSides(T levelBelow, T valueBelow, T levelAbove, T valueAbove)
{
    return {Lanes<T>::set(levelBelow), Lanes<T>::set(valueBelow), Lanes<T>::set(levelAbove),
            Lanes<T>::set(valueAbove)};
}

template <class T>
MagnitudeFloor<T> magnitudeFloor(T level)
{
    return {Lanes<T>::set(level), negated(level)};
}

template <class T>
SymmetricClamp<T> symmetricClamp(T level)
{
    return {Lanes<T>::set(level), negated(level)};
}

}  // namespace

// Any nonzero above selects the upper clamp. The body step is one register of 8 elements.
void vpClampKernelS16(std::int16_t level, const std::int16_t* src, std::int16_t* dst, std::int32_t len,
                      std::int32_t above) noexcept
{
    runBlock<8>(clamp(level, above != 0), src, dst, len);
}

// The level is read through its pointer once and broadcast before the first store, so writes to
// dst cannot change it during the run.
void vpClampKernelF64(const double* level, const double* src, double* dst, std::int32_t len,
                      std::int32_t above) noexcept
{
    runBlock<2>(clamp(*level, above != 0), src, dst, len);
}

void vpClampInPlaceKernelF64(const double* level, double* srcDst, std::int32_t len, std::int32_t above) noexcept
{
    runBlock<4>(clamp(*level, above != 0), srcDst, srcDst, len);
}

void vpClampBelowKernelS32(const std::int32_t* src, std::int32_t* dst, std::int32_t len, std::int32_t level) noexcept
{
    runBlock<8>(clamp(level, false), src, dst, len);
}

// The in-place 32-bit clamps leave unchanged memory unwritten: the lower
// clamp skips body blocks in which nothing changes, the upper clamp every
// piece that does not change.
void vpClampBelowInPlaceKernelS32(std::int32_t* srcDst, std::int32_t len, std::int32_t level) noexcept
{
    // Skipping a store is correct only because source and destination are the same buffer: an
    // unwritten block already holds its result. The out-of-place kernels must store every piece.
    runBlock<8, shape::SkipUnchanged::BodySteps>(clamp(level, false), srcDst, srcDst, len);
}

void vpClampAboveKernelS32(const std::int32_t* src, std::int32_t* dst, std::int32_t len, std::int32_t level) noexcept
{
    runBlock<8>(clamp(level, true), src, dst, len);
}

void vpClampAboveInPlaceKernelS32(std::int32_t* srcDst, std::int32_t len, std::int32_t level) noexcept
{
    runBlock<8, shape::SkipUnchanged::Everywhere>(clamp(level, true), srcDst, srcDst, len);
}

void vpThresholdBelowKernelS16(const std::int16_t* src, std::int16_t* dst, std::int32_t len, std::int16_t level,
                               std::int16_t value) noexcept
{
    runBlock<16>(replace<std::int16_t, false>(level, value), src, dst, len);
}

void vpThresholdAboveKernelS16(const std::int16_t* src, std::int16_t* dst, std::int32_t len, std::int16_t level,
                               std::int16_t value) noexcept
{
    runBlock<16>(replace<std::int16_t, true>(level, value), src, dst, len);
}

// Elements equal to the level stay, and NaN elements take the value.
void vpThresholdBelowKernelF64(const double* src, double* dst, std::int32_t len, const double* level,
                               const double* value) noexcept
{
    runBlock<4>(replace<double, false>(*level, *value), src, dst, len);
}

// NaN elements stay as they are, the opposite of the lower threshold.
void vpThresholdAboveKernelF64(const double* src, double* dst, std::int32_t len, const double* level,
                               const double* value) noexcept
{
    runBlock<4>(replace<double, true>(*level, *value), src, dst, len);
}

// Level and value are both read before the first store, so they may point into srcDst itself.
void vpThresholdBelowInPlaceKernelF64(double* srcDst, std::int32_t len, const double* level,
                                      const double* value) noexcept
{
    runBlock<4>(replace<double, false>(*level, *value), srcDst, srcDst, len);
}

void vpThresholdAboveInPlaceKernelF64(double* srcDst, std::int32_t len, const double* level,
                                      const double* value) noexcept
{
    runBlock<4>(replace<double, true>(*level, *value), srcDst, srcDst, len);
}

// All four parameters are read into registers before the map starts, so storing to srcDst cannot
// alter them. The caller keeps *levelBelow <= *levelAbove, as ReplaceBothSides needs for its
// masks.
void vpThresholdBelowAboveInPlaceKernelF32(float* srcDst, std::int32_t len, const float* levelBelow,
                                           const float* valueBelow, const float* levelAbove,
                                           const float* valueAbove) noexcept
{
    runBlock<4>(bothSides(*levelBelow, *valueBelow, *levelAbove, *valueAbove), srcDst, srcDst, len);
}

void vpThresholdBelowAboveKernelF32(const float* src, float* dst, std::int32_t len, const float* levelBelow,
                                    const float* valueBelow, const float* levelAbove,
                                    const float* valueAbove) noexcept
{
    runBlock<4>(bothSides(*levelBelow, *valueBelow, *levelAbove, *valueAbove), src, dst, len);
}

void vpThresholdBelowAboveInPlaceKernelF64(double* srcDst, std::int32_t len, const double* levelBelow,
                                           const double* valueBelow, const double* levelAbove,
                                           const double* valueAbove) noexcept
{
    runBlock<2>(bothSides(*levelBelow, *valueBelow, *levelAbove, *valueAbove), srcDst, srcDst, len);
}

void vpThresholdBelowAboveKernelF64(const double* src, double* dst, std::int32_t len, const double* levelBelow,
                                    const double* valueBelow, const double* levelAbove,
                                    const double* valueAbove) noexcept
{
    runBlock<2>(bothSides(*levelBelow, *valueBelow, *levelAbove, *valueAbove), src, dst, len);
}

// Needs levelBelow <= levelAbove like the float forms; elements equal to either level are kept.
void vpThresholdBelowAboveInPlaceKernelS16(std::int16_t* srcDst, std::int32_t len, std::int16_t levelBelow,
                                           std::int16_t valueBelow, std::int16_t levelAbove,
                                           std::int16_t valueAbove) noexcept
{
    runBlock<8>(bothSides(levelBelow, valueBelow, levelAbove, valueAbove), srcDst, srcDst, len);
}

void vpThresholdBelowAboveKernelS16(const std::int16_t* src, std::int16_t* dst, std::int32_t len,
                                    std::int16_t levelBelow, std::int16_t valueBelow, std::int16_t levelAbove,
                                    std::int16_t valueAbove) noexcept
{
    runBlock<8>(bothSides(levelBelow, valueBelow, levelAbove, valueAbove), src, dst, len);
}

void vpThresholdBelowAboveInPlaceKernelS32(std::int32_t* srcDst, std::int32_t len, std::int32_t levelBelow,
                                           std::int32_t valueBelow, std::int32_t levelAbove,
                                           std::int32_t valueAbove) noexcept
{
    // Pieces in which nothing changes are not written back.
    runBlock<4, shape::SkipUnchanged::Everywhere>(bothSides(levelBelow, valueBelow, levelAbove, valueAbove), srcDst,
                                                  srcDst, len);
}

void vpThresholdBelowAboveKernelS32(const std::int32_t* src, std::int32_t* dst, std::int32_t len,
                                    std::int32_t levelBelow, std::int32_t valueBelow, std::int32_t levelAbove,
                                    std::int32_t valueAbove) noexcept
{
    runBlock<8>(bothSides(levelBelow, valueBelow, levelAbove, valueAbove), src, dst, len);
}

// With level 100, -30 becomes -100, 0 becomes 100 and 250 stays.
void vpClampBelowAbsKernelS16(const std::int16_t* src, std::int16_t* dst, std::int32_t len,
                              std::int16_t level) noexcept
{
    runBlock<16>(magnitudeFloor(level), src, dst, len);
}

void vpClampBelowAbsKernelS32(const std::int32_t* src, std::int32_t* dst, std::int32_t len,
                              std::int32_t level) noexcept
{
    runBlock<4>(magnitudeFloor(level), src, dst, len);
}

// Goes through the sign-bit branch of MagnitudeFloor, so -0.0 moves to minus the level, where an
// integer zero always moves to plus the level.
void vpClampBelowAbsKernelF32(const float* src, float* dst, std::int32_t len, const float* level) noexcept
{
    runBlock<8>(magnitudeFloor(*level), src, dst, len);
}

void vpClampBelowAbsKernelF64(const double* src, double* dst, std::int32_t len, const double* level) noexcept
{
    runBlock<4>(magnitudeFloor(*level), src, dst, len);
}

// With level 100, -250 becomes -100, 250 becomes 100 and -30 stays.
void vpClampAboveAbsKernelS16(const std::int16_t* src, std::int16_t* dst, std::int32_t len,
                              std::int16_t level) noexcept
{
    runBlock<16>(symmetricClamp(level), src, dst, len);
}

void vpClampAboveAbsKernelS32(const std::int32_t* src, std::int32_t* dst, std::int32_t len,
                              std::int32_t level) noexcept
{
    runBlock<8>(symmetricClamp(level), src, dst, len);
}

#if !defined(VP_BUILD_AVX)

// Only above == 1 selects the upper clamp here; every other value gives the lower one, whereas the
// int16 and double kernels test for nonzero.
void vpClampKernelF32(const float* level, const float* src, float* dst, std::int32_t len,
                      std::int32_t above) noexcept
{
    runBlock<8>(clamp(*level, above == 1), src, dst, len);
}

void vpClampInPlaceKernelF32(const float* level, float* srcDst, std::int32_t len, std::int32_t above) noexcept
{
    runBlock<8>(clamp(*level, above == 1), srcDst, srcDst, len);
}

// For a non-negative level, NaN elements come out as plus the level whatever their sign, unlike in
// vpClampBelowAbsKernelF32, which keeps the sign bit.
void vpClampAboveAbsKernelF32(const float* src, float* dst, std::int32_t len, const float* level) noexcept
{
    runBlock<8>(symmetricClamp(*level), src, dst, len);
}

void vpClampAboveAbsKernelF64(const double* src, double* dst, std::int32_t len, const double* level) noexcept
{
    runBlock<4>(symmetricClamp(*level), src, dst, len);
}

#endif

}  // namespace VP_NS
