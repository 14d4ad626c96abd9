#pragma once

// Shapes shared by the element-wise kernels, written once as templates over
// the element operation.  Everything here lives in the build's namespace, so
// each build gets its own copy compiled with its own instructions.
//
// Vec<W>            a register of W floats: Vec<4> (__m128) in every build,
//                   Vec<8> (__m256) in the AVX build (vec.h).
// mapElements       the per-element map: a head of single elements until the
//                   destination is aligned, a body of whole steps of vectors
//                   (aligned stores; loads aligned when every source allows),
//                   and a tail of single elements.  The split is computed by
//                   the kernel (alignedSplit covers the usual rules), so that
//                   the same map serves kernels with different head rules.
// blockDecided      the block-decided schedule: a block of registers runs the
//                   fast path, and when any lane of the block needs it the
//                   whole block is computed again on the exact path.
// paddedBlock       a partial block (fewer elements than the block holds) run
//                   through local buffers whose unused lanes hold a pad value.
//
// An element operation is a callable object.  For mapElements it takes one
// register per source, in the order the sources are passed, and returns the
// result register; it is called with __m128 for single elements (the value in
// lane 0, zeros above it) and for 128-bit bodies, and with __m256 for AVX
// bodies, so the result of an element never depends on the piece that
// computed it.  In-place use passes the destination as one of the sources:
// each register's sources are loaded before its result is stored there.

#include "build_traits.h"
#include "vec.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace VP_NS {
namespace shape {

// Single floats are moved with memcpy: the arrays may sit at any address.
inline float loadFloat(const float* p)
{
    float value;
    __builtin_memcpy(&value, p, sizeof value);
    return value;
}

inline void storeFloat(float* p, float value)
{
    __builtin_memcpy(p, &value, sizeof value);
}

// A value of any trivially copyable type (an integer, a double, a complex
// pair) at any address.
template <class T>
inline T loadAny(const T* p)
{
    T value;
    __builtin_memcpy(&value, p, sizeof value);
    return value;
}

template <class T>
inline void storeAny(T* p, T value)
{
    __builtin_memcpy(p, &value, sizeof value);
}

inline std::uintptr_t address(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

inline bool isAligned(const void* p, std::size_t bytes)
{
    return (address(p) & (bytes - 1)) == 0;
}

// The registers (vec.h), under the name the kernels of this library use.
using VP_NS::Vec;

// Lane arithmetic for operations written once for both register widths
// (__m128 everywhere, __m256 in the AVX build).
template <class V>
inline constexpr bool kWide = sizeof(V) == 32;

template <class V>
inline V broadcastTo(float value)
{
    return VecOf<V>::broadcast(value);
}

template <class V>
inline V add(V a, V b)
{
    return VecOf<V>::add(a, b);
}

template <class V>
inline V sub(V a, V b)
{
    return VecOf<V>::sub(a, b);
}

template <class V>
inline V mul(V a, V b)
{
    return VecOf<V>::mul(a, b);
}

template <class V>
inline V bitAnd(V a, V b)
{
    return VecOf<V>::bitAnd(a, b);
}

// ~a & b
template <class V>
inline V bitAndNot(V a, V b)
{
    return VecOf<V>::bitAndNot(a, b);
}

template <class V>
inline V bitOr(V a, V b)
{
    return VecOf<V>::bitOr(a, b);
}

// mask ? a : b, lane by lane, for masks of all ones or all zeros (no blend
// instruction, so it serves builds without SSE4.1).
template <class V>
inline V select(V mask, V a, V b)
{
    return bitOr(bitAnd(mask, a), bitAndNot(mask, b));
}

// One float into lane 0 of a register, zeros above it.  Moved as an integer
// (MOVD, SSE2): a compiler given SSE4.1 turns _mm_set_ss into INSERTPS, which
// code that must run on SSE2 processors cannot use.
inline __m128 loadOne(const float* p)
{
    std::uint32_t bits;
    __builtin_memcpy(&bits, p, sizeof bits);
    return _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(bits)));
}

// One element through the 128-bit form of the operation: lane 0 holds it.
template <class Op, class... Src>
inline void mapOne(const Op& op, float* dst, const Src*... src)
{
    const __m128 result = op(loadOne(src)...);
    storeFloat(dst, _mm_cvtss_f32(result));
}

// How a kernel splits its work: head single elements, then body elements in
// whole steps, then the rest as single elements.
struct Split
{
    std::int32_t head;
    std::int32_t body;
    bool alignedStores;  // the body's destination is aligned (the head saw to it)
};

// Every element single.
inline Split allSingle(std::int32_t len)
{
    return {len, 0, false};
}

// Elements before dst reaches a multiple of `alignment` bytes, or -1 when dst
// is not a multiple of 4 bytes and so never gets there.
inline std::int32_t headToAlignment(const float* dst, std::size_t alignment)
{
    const std::uintptr_t a = address(dst);
    if ((a & 3) != 0)
        return -1;
    return static_cast<std::int32_t>(((alignment - (a & (alignment - 1))) & (alignment - 1)) / sizeof(float));
}

// The usual split: a head to `alignment`, then whole steps of `step` elements,
// taken only when at least `minBody` elements follow the head; otherwise (and
// whenever dst is not a multiple of 4 bytes) every element is single.
inline Split alignedSplit(const float* dst, std::int32_t len, std::size_t alignment, std::int32_t step,
                          std::int32_t minBody)
{
    const std::int32_t head = headToAlignment(dst, alignment);
    if (head < 0 || len < head + minBody || len - head < step)
        return allSingle(len);
    return {head, (len - head) / step * step, true};
}

// True when the operation asks to be told before each body step (to prefetch).
template <class Op, class... Src>
concept HasBeforeStep = requires(const Op& op, float* dst, const Src*... src) { op.beforeStep(dst, src...); };

// True when the operation writes its body registers itself (a masked store
// that leaves unchanged elements unwritten, say): op.storeBody(dst, in...).
template <class Op, int W, class... Src>
concept HasBodyStore = requires(const Op& op, float* dst, const Src*... src) {
    op.storeBody(dst, Vec<W>::template load<false>(src)...);
};

template <int W, int Unroll, bool AlignedLoads, bool AlignedStores, class Op, class... Src>
inline void mapBody(const Op& op, float* dst, std::int32_t steps, const Src*... src)
{
    using V = Vec<W>;
    constexpr int stepFloats = W * Unroll;
    for (std::int32_t s = 0; s < steps; ++s) {
        if constexpr (HasBeforeStep<Op, Src...>)
            op.beforeStep(dst, src...);
        for (int k = 0; k < Unroll; ++k) {
            if constexpr (HasBodyStore<Op, W, Src...>)
                op.storeBody(dst + k * W, V::template load<AlignedLoads>(src + k * W)...);
            else
                V::template store<AlignedStores>(dst + k * W, op(V::template load<AlignedLoads>(src + k * W)...));
        }
        dst += stepFloats;
        ((src += stepFloats), ...);
    }
}

// dst[i] = op(src...[i]) for i < len, split as `split` says.  The body runs in
// steps of Unroll registers of W floats, so split.body must be a multiple of
// W * Unroll.
template <int W, int Unroll, class Op, class... Src>
inline void mapElements(const Op& op, const Split& split, float* dst, std::int32_t len, const Src*... src)
{
    constexpr std::size_t vectorBytes = sizeof(float) * W;
    std::int32_t i = 0;
    for (; i < split.head; ++i)
        mapOne(op, dst + i, (src + i)...);

    const std::int32_t steps = split.body / (W * Unroll);
    if (steps > 0) {
        float* d = dst + i;
        const bool loadsAligned = (isAligned(src + i, vectorBytes) && ...);
        if (split.alignedStores) {
            if (loadsAligned)
                mapBody<W, Unroll, true, true>(op, d, steps, (src + i)...);
            else
                mapBody<W, Unroll, false, true>(op, d, steps, (src + i)...);
        } else {
            if (loadsAligned)
                mapBody<W, Unroll, true, false>(op, d, steps, (src + i)...);
            else
                mapBody<W, Unroll, false, false>(op, d, steps, (src + i)...);
        }
        i += steps * W * Unroll;
    }

    for (; i < len; ++i)
        mapOne(op, dst + i, (src + i)...);
}

// One block of Vectors registers of W floats.  op.fast(out, in...) computes one
// register and returns true when any of its lanes needs the exact path; when
// any register of the block does, op.exact(out, in...) recomputes every
// register of the block (sources are loaded again: nothing has been stored
// yet) and its int results are or-ed into the block's result.  The result is 0
// when the fast path served.
template <int W, int Vectors, bool AlignedLoads, bool AlignedStores, class Op, class... Src>
inline int blockDecided(const Op& op, float* dst, const Src*... src)
{
    using V = Vec<W>;
    typename V::Type out[Vectors];
    bool exact = false;
    for (int k = 0; k < Vectors; ++k)
        exact |= op.fast(out[k], V::template load<AlignedLoads>(src + k * W)...);
    int flags = 0;
    if (exact) {
        for (int k = 0; k < Vectors; ++k)
            flags |= op.exact(out[k], V::template load<AlignedLoads>(src + k * W)...);
    }
    for (int k = 0; k < Vectors; ++k)
        V::template store<AlignedStores>(dst + k * W, out[k]);
    return flags;
}

// A piece of n elements (0 < n <= W * Vectors) run as one block of the
// schedule above, through local buffers whose lanes from n on hold `pad` in
// every source.  Only the n results are written.
template <int W, int Vectors, class Op, class... Src>
inline int paddedBlock(const Op& op, float pad, float* dst, std::int32_t n, const Src*... src)
{
    constexpr int lanes = W * Vectors;
    constexpr std::size_t sources = sizeof...(Src);
    alignas(32) float in[sources][lanes];
    alignas(32) float out[lanes];
    const float* given[sources] = {src...};
    for (std::size_t s = 0; s < sources; ++s) {
        for (int k = 0; k < lanes; ++k)
            in[s][k] = k < n ? loadFloat(given[s] + k) : pad;
    }
    const int flags = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return blockDecided<W, Vectors, true, true>(op, out, static_cast<const float*>(in[I])...);
    }(std::make_index_sequence<sources>{});
    for (std::int32_t k = 0; k < n; ++k)
        storeFloat(dst + k, out[k]);
    return flags;
}

}  // namespace shape
}  // namespace VP_NS

// ---- The per-element map for elements of any type, on 128-bit registers ----
//
// mapElements16 is mapElements for arrays of int16, int32, double or complex
// pairs: the operation names its register type as Op::Reg (__m128i, __m128 or
// __m128d) and maps one register per source to the result register.  A single
// element travels alone at the bottom of a register, zeros above it, so an
// element's result never depends on the piece that computed it.  The split
// counts elements; body steps hold Unroll registers of 16 / sizeof(T) elements.

namespace VP_NS {
namespace shape {

template <class R>
inline R fromBits(__m128i v);
template <>
inline __m128i fromBits<__m128i>(__m128i v)
{
    return v;
}
template <>
inline __m128 fromBits<__m128>(__m128i v)
{
    return _mm_castsi128_ps(v);
}
template <>
inline __m128d fromBits<__m128d>(__m128i v)
{
    return _mm_castsi128_pd(v);
}

inline __m128i toBits(__m128i v) { return v; }
inline __m128i toBits(__m128 v) { return _mm_castps_si128(v); }
inline __m128i toBits(__m128d v) { return _mm_castpd_si128(v); }

template <class R, bool Aligned>
inline R loadReg(const void* p)
{
    if constexpr (Aligned)
        return fromBits<R>(_mm_load_si128(static_cast<const __m128i*>(p)));
    else
        return fromBits<R>(_mm_loadu_si128(static_cast<const __m128i*>(p)));
}

template <bool Aligned, class R>
inline void storeReg(void* p, R v)
{
    if constexpr (Aligned)
        _mm_store_si128(static_cast<__m128i*>(p), toBits(v));
    else
        _mm_storeu_si128(static_cast<__m128i*>(p), toBits(v));
}

// The element at p alone at the bottom of a register.
template <class R, class T>
inline R loadAlone(const T* p)
{
    alignas(16) unsigned char bytes[16] = {};
    __builtin_memcpy(bytes, p, sizeof(T));
    return loadReg<R, true>(bytes);
}

template <class T, class R>
inline void storeBottom(T* p, R v)
{
    alignas(16) unsigned char bytes[16];
    storeReg<true>(bytes, v);
    __builtin_memcpy(p, bytes, sizeof(T));
}

// The split of the 128-bit kernels for elements of `bytes` bytes: single
// elements while dst has an address bit of value `bytes` to 8 set (for an
// element-aligned dst, until it is 16-byte aligned; otherwise until those bits
// are clear, and the body then stores unaligned), then whole steps of `step`
// elements, then single elements.
inline Split split16(const void* dst, std::size_t bytes, std::int32_t len, std::int32_t step)
{
    const std::uintptr_t a = address(dst);
    const auto head = static_cast<std::int32_t>(((16 - (a & (16 - bytes))) & 15) / bytes);
    if (len - head < step)
        return allSingle(len);
    return {head, (len - head) / step * step, ((a + head * bytes) & 15) == 0};
}

template <int Unroll, bool AlignedLoads, bool AlignedStores, class Op, class T, class... Src>
inline void mapBody16(const Op& op, T* dst, std::int32_t steps, const Src*... src)
{
    using R = typename Op::Reg;
    constexpr int perReg = static_cast<int>(16 / sizeof(T));
    for (std::int32_t s = 0; s < steps; ++s) {
        for (int k = 0; k < Unroll; ++k)
            storeReg<AlignedStores>(dst + k * perReg, op(loadReg<R, AlignedLoads>(src + k * perReg)...));
        dst += perReg * Unroll;
        ((src += perReg * Unroll), ...);
    }
}

// The body of the split from element i on: its whole steps of Unroll
// registers (aligned stores when the split says so, aligned loads when every
// source allows); i moves past them.
template <int Unroll, class Op, class T, class... Src>
inline void mapSteps16(const Op& op, const Split& split, T* dst, std::int32_t& i, const Src*... src)
{
    constexpr int stepElements = static_cast<int>(16 / sizeof(T)) * Unroll;
    const std::int32_t steps = split.body / stepElements;
    if (steps <= 0)
        return;
    T* d = dst + i;
    const bool loadsAligned = (isAligned(src + i, 16) && ...);
    if (split.alignedStores) {
        if (loadsAligned)
            mapBody16<Unroll, true, true>(op, d, steps, (src + i)...);
        else
            mapBody16<Unroll, false, true>(op, d, steps, (src + i)...);
    } else {
        mapBody16<Unroll, false, false>(op, d, steps, (src + i)...);
    }
    i += steps * stepElements;
}

template <int Unroll, class Op, class T, class... Src>
inline void mapElements16(const Op& op, const Split& split, T* dst, std::int32_t len, const Src*... src)
{
    using R = typename Op::Reg;
    std::int32_t i = 0;
    for (; i < split.head; ++i)
        storeBottom(dst + i, op(loadAlone<R>(src + i)...));

    mapSteps16<Unroll>(op, split, dst, i, src...);

    for (; i < len; ++i)
        storeBottom(dst + i, op(loadAlone<R>(src + i)...));
}

}  // namespace shape
}  // namespace VP_NS

// ---- The 128-bit element map with halving tails and in-place store skipping --
//
// mapElementsHalving16 is mapElements16 with the tail in halving groups: after
// the body's whole steps of Unroll registers, Unroll / 2 registers, Unroll / 4
// ..., one register, then part registers of 8, 4 and 2 bytes (the elements at
// the bottom, zeros above them) down to the single element; a group is taken
// when that many elements remain.  Each element is read once and written at
// most once, in increasing order.
//
// In place (the destination is the source), Skip says which pieces are not
// written back when none of their elements changes (results compared bit for
// bit with the elements read): none, whole body steps only, or every piece
// (body steps, tail groups and single elements).  The stored values are the
// same either way.

namespace VP_NS {
namespace shape {

enum class SkipUnchanged
{
    Never,
    BodySteps,
    Everywhere,
};

// `Bytes` bytes (16, 8, 4 or 2) at p at the bottom of a register, zeros above.
template <class R, int Bytes>
inline R loadPart(const void* p)
{
    if constexpr (Bytes == 16) {
        return loadReg<R, false>(p);
    } else if constexpr (Bytes == 8) {
        return fromBits<R>(_mm_loadl_epi64(static_cast<const __m128i*>(p)));
    } else if constexpr (Bytes == 4) {
        std::uint32_t bits;
        __builtin_memcpy(&bits, p, sizeof bits);
        return fromBits<R>(_mm_cvtsi32_si128(static_cast<int>(bits)));
    } else {
        static_assert(Bytes == 2);
        std::uint16_t bits;
        __builtin_memcpy(&bits, p, sizeof bits);
        return fromBits<R>(_mm_cvtsi32_si128(bits));
    }
}

template <int Bytes, class R>
inline void storePart(void* p, R v)
{
    if constexpr (Bytes == 16) {
        storeReg<false>(p, v);
    } else if constexpr (Bytes == 8) {
        _mm_storel_epi64(static_cast<__m128i*>(p), toBits(v));
    } else if constexpr (Bytes == 4) {
        const auto bits = static_cast<std::uint32_t>(_mm_cvtsi128_si32(toBits(v)));
        __builtin_memcpy(p, &bits, sizeof bits);
    } else {
        static_assert(Bytes == 2);
        const auto bits = static_cast<std::uint16_t>(_mm_cvtsi128_si32(toBits(v)));
        __builtin_memcpy(p, &bits, sizeof bits);
    }
}

// True when the low `Bytes` bytes of a and b are equal.
template <int Bytes, class R>
inline bool sameBits(R a, R b)
{
    const int equal = _mm_movemask_epi8(_mm_cmpeq_epi8(toBits(a), toBits(b)));
    constexpr int lowBytes = (1 << Bytes) - 1;
    return (equal & lowBytes) == lowBytes;
}

// Registers whose results are computed before any is stored, and stored only
// when one of them differs from its input under Skip (in place).
template <int Registers, int Bytes, bool Skip, class Op, class T, class... Src>
inline void mapGroup(const Op& op, T* dst, const Src*... src)
{
    using R = typename Op::Reg;
    constexpr int perReg = 16 / static_cast<int>(sizeof(T));
    R out[Registers];
    bool changed = !Skip;
    for (int k = 0; k < Registers; ++k) {
        if constexpr (Skip) {
            const R in = loadPart<R, Bytes>(dst + k * perReg);
            out[k] = op(loadPart<R, Bytes>(src + k * perReg)...);
            changed = changed || !sameBits<Bytes>(out[k], in);
        } else {
            out[k] = op(loadPart<R, Bytes>(src + k * perReg)...);
        }
    }
    if (changed) {
        for (int k = 0; k < Registers; ++k)
            storePart<Bytes>(dst + k * perReg, out[k]);
    }
}

// The halving groups of registers (Registers, Registers / 2, ... 1), then
// part registers while they hold at least one element.
template <int Registers, bool Skip, class Op, class T, class... Src>
inline void mapHalvingTail(const Op& op, T* dst, std::int32_t& i, std::int32_t len, const Src*... src)
{
    constexpr int perReg = 16 / static_cast<int>(sizeof(T));
    if constexpr (Registers >= 1) {
        if (len - i >= Registers * perReg) {
            mapGroup<Registers, 16, Skip>(op, dst + i, (src + i)...);
            i += Registers * perReg;
        }
        mapHalvingTail<Registers / 2, Skip>(op, dst, i, len, src...);
    } else {
        const auto part = [&]<int Bytes>() {
            if constexpr (Bytes >= static_cast<int>(sizeof(T))) {
                constexpr int n = Bytes / static_cast<int>(sizeof(T));
                if (len - i >= n) {
                    mapGroup<1, Bytes, Skip>(op, dst + i, (src + i)...);
                    i += n;
                }
            }
        };
        part.template operator()<8>();
        part.template operator()<4>();
        part.template operator()<2>();
    }
}

template <int Unroll, SkipUnchanged Skip, class Op, class T, class... Src>
inline void mapElementsHalving16(const Op& op, const Split& split, T* dst, std::int32_t len, const Src*... src)
{
    using R = typename Op::Reg;
    constexpr int stepElements = static_cast<int>(16 / sizeof(T)) * Unroll;
    constexpr bool skipSingles = Skip == SkipUnchanged::Everywhere;
    constexpr bool skipSteps = Skip != SkipUnchanged::Never;
    const auto single = [&](std::int32_t k) {
        const R result = op(loadAlone<R>(src + k)...);
        if (!skipSingles || !sameBits<sizeof(T)>(result, loadAlone<R>(dst + k)))
            storeBottom(dst + k, result);
    };
    std::int32_t i = 0;
    for (; i < split.head; ++i)
        single(i);

    if constexpr (skipSteps) {
        for (std::int32_t s = 0; s < split.body / stepElements; ++s, i += stepElements)
            mapGroup<Unroll, 16, true>(op, dst + i, (src + i)...);
    } else {
        mapSteps16<Unroll>(op, split, dst, i, src...);
    }

    mapHalvingTail<Unroll / 2, skipSingles>(op, dst, i, len, src...);
    for (; i < len; ++i)
        single(i);
}

}  // namespace shape
}  // namespace VP_NS
