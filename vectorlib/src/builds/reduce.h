#pragma once

// Lane reductions shared by the summing kernels, written once as templates.
// Where a sum's terms go and how its partial sums are folded decide the last
// bits of the result, so each walk below fixes both: which accumulator lane
// takes which element, and the final fold.
//
// laneMask / loadPair / loadSingle
//                 partial steps: a step that feeds only lanes 0-1 or lane 0
//                 still combines all four lanes, the others with +0.0.
// floatWalk       the float walk of the norm family: a head of a pair and a
//                 single up to 16-byte alignment, a body of 8 elements into
//                 two accumulators A and B, a tail of 4, 2 and 1 into A, and
//                 the fold op(op(c1, c3), op(c0, c2)) with c = op(A, B).  The
//                 element source gives the per-element values (squares,
//                 magnitudes, differences) and the operation combines them
//                 (addition for sums, a maximum for the infinity norms).
// blockSum16      the block sum of the SSE builds: four accumulators of four
//                 lanes take 16 floats a step, fold (A0 + A2) + (A1 + A3),
//                 then groups of 4, a pair and a single into the fold; it
//                 hands back the sums of lanes 0 + 2 and 1 + 3.
// doubleWalk      the double walk of the norm family: element 0 alone when
//                 the address is 8 mod 16, a body of 4 elements into two
//                 accumulators A and B of two lanes, a tail of 2 and 1 into
//                 A, and the fold op(c0, c1) with c = op(A, B).
// doubleStripes   the double walk of the extremum and sum kernels: a head of
//                 element 0 when the address has bit 3 set, a body of 8
//                 elements into four accumulators of two lanes, the fold
//                 op(op(A0, A1), op(A2, A3)), a tail of pairs and a single
//                 into A0, and the result op(lane 1, lane 0).
// Values          the element source of both walks: the values of one or two
//                 arrays of floats or doubles through a map (squares,
//                 magnitudes, differences).
// int16Walk       the walk of the exact 16-bit reductions: single elements
//                 up to the 16-byte boundary, steps of 8, single elements.
// BlockSums       32-bit lane sums of such a walk, folded into 64-bit totals
//                 often enough that no lane can wrap.
// unrolled        a loop over a step's registers written out.
// Stripes         K accumulators of one register each that take K registers
//                 a step, the k-th register into the k-th accumulator: the
//                 body of every striped sum (dot products, block sums).
//                 Its operation is any callable on two registers (Add below
//                 for 128-bit sums).

#include "build_traits.h"
#include "elementwise.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace VP_NS {
namespace reduce {

// All ones in the lanes below `lanes`, zero above.
inline __m128 laneMask(int lanes)
{
    const __m128i index = _mm_setr_epi32(0, 1, 2, 3);
    return _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_set1_epi32(lanes), index));
}

// Two floats at any address into lanes 0-1; lanes 2-3 hold +0.
inline __m128 loadPair(const float* p)
{
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

inline void storePair(float* p, __m128 v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v));
}

// One float at any address into lane 0; lanes 1-3 hold +0.
inline __m128 loadSingle(const float* p)
{
    return _mm_set_ss(shape::loadFloat(p));
}

inline float lane(__m128 v, int k)
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    return lanes[k];
}

// f(integral_constant<int, 0>) ... f(integral_constant<int, N - 1>), written
// out: the accumulators of a step stay in registers only when the loop over
// them is unrolled, which the optimiser does not always do by itself.
template <int N, class F>
inline void unrolled(F&& f)
{
    [&]<int... I>(std::integer_sequence<int, I...>) {
        (f(std::integral_constant<int, I>{}), ...);
    }(std::make_integer_sequence<int, N>{});
}

// Addition as a combining operation.
struct Add
{
    __m128 operator()(__m128 running, __m128 newcomer) const { return _mm_add_ps(running, newcomer); }
};

// K accumulator registers of the register kind V (shape::Vec<4>, Vec<8>),
// all starting at +0.
template <class V, int K>
struct Stripes
{
    using Type = typename V::Type;
    Type acc[K];

    Stripes()
    {
        unrolled<K>([&](auto k) { acc[k] = Type{}; });
    }

    // One step: register k of the step (given by load(k)) into accumulator k.
    template <class Load, class Op>
    void take(const Load& load, const Op& op)
    {
        unrolled<K>([&](auto k) { acc[k] = op(acc[k], load(k)); });
    }
};

// Float walk over len elements (len >= 1) of an element source:
//   source.first()         the address that decides the head (the first source)
//   source.bodyAligned(i)  whether the body from element i may use aligned loads
//   source.four<A>(i)      the values of elements i..i+3
//   source.two(i)          the values of elements i, i+1 in lanes 0-1
//   source.one(i)          the value of element i in lane 0
// The lanes that a pair or single step does not feed are forced to +0.0.
template <class Source, class Op>
inline float floatWalk(const Source& source, std::uint32_t len, const Op& op)
{
    __m128 a = _mm_setzero_ps();
    __m128 b = _mm_setzero_ps();
    std::uint32_t i = 0;

    const std::uintptr_t address = shape::address(source.first());
    if ((address & 3) == 0 && (address & 15) != 0) {
        const std::uint32_t h = static_cast<std::uint32_t>((16 - (address & 15)) / 4);
        if (len > h) {
            if (h >= 2) {
                a = op(a, _mm_and_ps(source.two(i), laneMask(2)));
                i += 2;
            }
            if ((h & 1) != 0) {
                a = op(a, _mm_and_ps(source.one(i), laneMask(1)));
                i += 1;
            }
        }
    }

    const std::uint32_t steps = (len - i) / 8;
    auto body = [&]<bool Aligned>() {
        for (std::uint32_t s = 0; s < steps; ++s, i += 8) {
            a = op(a, source.template four<Aligned>(i));
            b = op(b, source.template four<Aligned>(i + 4));
        }
    };
    if (steps > 0) {
        if (source.bodyAligned(i))
            body.template operator()<true>();
        else
            body.template operator()<false>();
    }

    const std::uint32_t rest = len - i;
    if ((rest & 4) != 0) {
        a = op(a, source.template four<false>(i));
        i += 4;
    }
    if ((rest & 2) != 0) {
        a = op(a, _mm_and_ps(source.two(i), laneMask(2)));
        i += 2;
    }
    if ((rest & 1) != 0)
        a = op(a, _mm_and_ps(source.one(i), laneMask(1)));

    // c = op(A, B); d = (op(c0, c2), op(c1, c3)); result = op(d1, d0).
    const __m128 c = op(a, b);
    const __m128 d = op(c, _mm_movehl_ps(c, c));
    return _mm_cvtss_f32(op(_mm_shuffle_ps(d, d, _MM_SHUFFLE(1, 1, 1, 1)), d));
}

// The two halves of a block sum: the floats at even and at odd positions from
// the block's start.
struct EvenOddSums
{
    float even;
    float odd;
};

// Block sum of count floats (0 allowed) from p, which is left past the block.
// Aligned loads need p at a multiple of 16 bytes.
template <bool Aligned>
inline EvenOddSums blockSum16(const float*& cursor, std::int64_t count)
{
    using V = shape::Vec<4>;
    const float* p = cursor;
    Stripes<V, 4> s;
    const Add add;
    for (; count >= 16; count -= 16, p += 16)
        s.take([&](int k) { return V::load<Aligned>(p + 4 * k); }, add);

    // acc0 += acc2, acc1 += acc3, acc0 += acc1; the rest into acc0.
    __m128 r = _mm_add_ps(_mm_add_ps(s.acc[0], s.acc[2]), _mm_add_ps(s.acc[1], s.acc[3]));
    for (; count >= 4; count -= 4, p += 4)
        r = _mm_add_ps(r, V::load<Aligned>(p));
    if (count >= 2) {
        r = _mm_add_ps(r, loadPair(p));
        p += 2;
        count -= 2;
    }
    if (count >= 1) {
        r = _mm_add_ps(r, loadSingle(p));
        p += 1;
    }
    cursor = p;
    const __m128 folded = _mm_add_ps(r, _mm_movehl_ps(r, r));
    return {lane(folded, 0), lane(folded, 1)};
}

// Double walk over len elements (len >= 1) of an element source:
//   source.first()         the address that decides the head
//   source.bodyAligned(i)  whether the body from element i may use aligned loads
//   source.two<A>(i)       the values of elements i, i+1
//   source.one(i)          the value of element i in lane 0, +0.0 in lane 1
// The head is taken whatever len is.
template <class Source, class Op>
inline double doubleWalk(const Source& source, std::uint32_t len, const Op& op)
{
    __m128d a = _mm_setzero_pd();
    __m128d b = _mm_setzero_pd();
    std::uint32_t i = 0;

    const std::uintptr_t address = shape::address(source.first());
    if ((address & 15) == 8) {
        a = op(a, source.one(0));
        i = 1;
    }

    const std::uint32_t steps = len > i ? (len - i) / 4 : 0;
    auto body = [&]<bool Aligned>() {
        for (std::uint32_t s = 0; s < steps; ++s, i += 4) {
            a = op(a, source.template two<Aligned>(i));
            b = op(b, source.template two<Aligned>(i + 2));
        }
    };
    if (steps > 0) {
        if (source.bodyAligned(i))
            body.template operator()<true>();
        else
            body.template operator()<false>();
    }

    const std::uint32_t rest = len > i ? len - i : 0;
    if ((rest & 2) != 0) {
        a = op(a, source.template two<false>(i));
        i += 2;
    }
    if ((rest & 1) != 0)
        a = op(a, source.one(i));

    const __m128d c = op(a, b);
    return _mm_cvtsd_f64(op(c, _mm_unpackhi_pd(c, c)));
}

// Two doubles from p, aligned or not.
template <bool Aligned>
inline __m128d loadDoubles(const double* p)
{
    return VecD2::load<Aligned>(p);
}

// One double at p into lane 0, +0.0 in lane 1.
inline __m128d loadDouble(const double* p)
{
    double x;
    __builtin_memcpy(&x, p, sizeof x);
    return _mm_set_sd(x);
}

// Striped double walk over len elements (len >= 1) from src:
//   op(running, newcomer)  the combining operation on two lanes
//   op.spare(a0)           what A1..A3 start as, given A0 before the body
// A0 starts as a0.  The head (address bit 3 set) and the last single element
// combine lane 0 of A0 only.
template <class Op>
inline double doubleStripes(const double* src, std::int64_t len, __m128d a0, const Op& op)
{
    auto lane0 = [&](__m128d acc, const double* p) { return _mm_move_sd(acc, op(acc, loadDouble(p))); };
    if ((shape::address(src) & 8) != 0) {
        a0 = lane0(a0, src);
        ++src;
        --len;
    }
    auto body = [&]<bool Aligned>() {
        if (len < 8)
            return;
        __m128d acc[4] = {a0, op.spare(a0), op.spare(a0), op.spare(a0)};
        for (; len >= 8; len -= 8, src += 8)
            unrolled<4>([&](auto k) { acc[k] = op(acc[k], loadDoubles<Aligned>(src + 2 * k)); });
        a0 = op(op(acc[0], acc[1]), op(acc[2], acc[3]));
    };
    const bool aligned = shape::isAligned(src, 16);
    if (aligned)
        body.template operator()<true>();
    else
        body.template operator()<false>();
    for (int pairs = (len & 4) != 0 ? 2 : 0; pairs > 0; --pairs, src += 2)
        a0 = op(a0, aligned ? loadDoubles<true>(src) : loadDoubles<false>(src));
    if ((len & 2) != 0) {
        a0 = op(a0, aligned ? loadDoubles<true>(src) : loadDoubles<false>(src));
        src += 2;
    }
    if ((len & 1) != 0)
        a0 = lane0(a0, src);
    return _mm_cvtsd_f64(op(_mm_unpackhi_pd(a0, a0), a0));
}

// Element source of floatWalk and doubleWalk over N (1 or 2) arrays of T
// (float or double): map(x) or map(x, y) of the loaded registers.  The head is
// decided by the first array; the body loads aligned only when every array is
// 16-byte aligned there.
template <class T, int N, class Map>
struct Values
{
    const T* src[N];
    Map map;

    const T* first() const { return src[0]; }

    bool bodyAligned(std::uint32_t i) const
    {
        bool aligned = true;
        for (int k = 0; k < N; ++k)
            aligned = aligned && shape::isAligned(src[k] + i, 16);
        return aligned;
    }

    template <class Load>
    auto apply(const Load& load) const
    {
        if constexpr (N == 1)
            return map(load(src[0]));
        else
            return map(load(src[0]), load(src[1]));
    }

    // float arrays: four, two, one; double arrays: two, one.
    template <bool Aligned>
    auto four(std::uint32_t i) const
    {
        return apply([&](const T* p) { return shape::Vec<4>::load<Aligned>(p + i); });
    }

    template <bool Aligned = false>
    auto two(std::uint32_t i) const
    {
        if constexpr (sizeof(T) == 4)
            return apply([&](const T* p) { return loadPair(p + i); });
        else
            return apply([&](const T* p) { return loadDoubles<Aligned>(p + i); });
    }

    auto one(std::uint32_t i) const
    {
        if constexpr (sizeof(T) == 4)
            return apply([&](const T* p) { return loadSingle(p + i); });
        else
            return apply([&](const T* p) { return loadDouble(p + i); });
    }
};

inline std::int16_t loadS16(const std::int16_t* p)
{
    std::int16_t x;
    __builtin_memcpy(&x, p, sizeof x);
    return x;
}

template <bool Aligned>
inline __m128i load8(const std::int16_t* p)
{
    if constexpr (Aligned)
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    else
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Number of elements before p reaches a 16-byte boundary, at most len; 0 for
// an odd address, which never gets there.
inline std::uint32_t headTo16(const std::int16_t* p, std::uint64_t len)
{
    if ((shape::address(p) & 1) != 0)
        return 0;
    const std::uint32_t h = static_cast<std::uint32_t>(((16 - (shape::address(p) & 15)) & 15) / 2);
    return h < len ? h : static_cast<std::uint32_t>(len);
}

// The 16-bit walk over len elements of src (and of other, when not null):
// single elements up to src's 16-byte boundary (none for an odd address), the
// body in steps of 8 with aligned loads of each array where it is aligned,
// then single elements.
//   single(i, x, y)     element i (y is 0 without a second array)
//   step(x, y)          eight elements as two registers (y is 0 likewise)
template <class Single, class Step>
void int16Walk(const std::int16_t* src, const std::int16_t* other, std::uint64_t len, const Single& single,
               const Step& step)
{
    auto at = [&](const std::int16_t* p, std::uint64_t i) { return p != nullptr ? loadS16(p + i) : std::int16_t{0}; };
    const std::uint64_t h = headTo16(src, len);
    std::uint64_t i = 0;
    for (; i < h; ++i)
        single(i, at(src, i), at(other, i));

    auto body = [&]<bool AlignedSrc, bool AlignedOther>() {
        for (; len - i >= 8; i += 8) {
            const __m128i x = load8<AlignedSrc>(src + i);
            const __m128i y = other != nullptr ? load8<AlignedOther>(other + i) : _mm_setzero_si128();
            step(x, y);
        }
    };
    const bool alignedSrc = shape::isAligned(src + i, 16);
    const bool alignedOther = other == nullptr || shape::isAligned(other + i, 16);
    if (alignedSrc && alignedOther)
        body.template operator()<true, true>();
    else if (alignedSrc)
        body.template operator()<true, false>();
    else if (alignedOther)
        body.template operator()<false, true>();
    else
        body.template operator()<false, false>();

    for (; i < len; ++i)
        single(i, at(src, i), at(other, i));
}

// Four 32-bit lane sums (signed or unsigned) of the steps of int16Walk,
// added into 64-bit totals every `StepsPerFold` steps and by fold().
template <bool Signed, std::uint32_t StepsPerFold>
struct BlockSums
{
    __m128i partial = _mm_setzero_si128();
    std::int64_t total[4] = {};
    std::uint32_t steps = 0;

    void add(__m128i v)
    {
        partial = _mm_add_epi32(partial, v);
        if (++steps == StepsPerFold)
            fold();
    }

    void fold()
    {
        alignas(16) std::uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), partial);
        for (int k = 0; k < 4; ++k) {
            if constexpr (Signed)
                total[k] += static_cast<std::int32_t>(lanes[k]);
            else
                total[k] += lanes[k];
        }
        partial = _mm_setzero_si128();
        steps = 0;
    }
};

}  // namespace reduce
}  // namespace VP_NS
