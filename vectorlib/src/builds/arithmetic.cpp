// Adding and multiplying, compiled once per processor build.  In the SSE4.1
// build this file must compile to SSE and SSE2 instructions only, because the
// SSE3 kernel level calls these operations of that build; the instruction-set
// test checks its object file.  Keep other operations out of this file.

#include "build_traits.h"
#include "elementwise.h"

#include "vectorlib/arithmetic.h"
#include "vectorlib/dispatch.h"
#include "vectorlib/memory.h"

#include <cstdint>

namespace VP_NS {
namespace {

using shape::Split;

// The split of the SSE arithmetic kernel: fewer than 11 elements run single;
// otherwise a head to 16-byte alignment (none when dst is not a multiple of 4
// bytes, whose body then stores unaligned) and whole steps of 8.
Split sseArithmeticSplit(const float* dst, std::int32_t len)
{
    if (len < 11)
        return shape::allSingle(len);
    const std::int32_t head = shape::headToAlignment(dst, 16);
    if (head < 0)
        return {0, len / 8 * 8, false};
    return {head, (len - head) / 8 * 8, true};
}

// Runs `op` over the array with the build's arithmetic kernel: 16 elements a
// step on 256-bit registers in the AVX build, 8 a step on 128-bit registers in
// the SSE builds.
template <class Op, class... Src>
void arithmeticMap(const Op& op, float* dst, std::int32_t len, const Src*... src)
{
    if constexpr (BuildTraits::avx)
        shape::mapElements<8, 2>(op, shape::alignedSplit(dst, len, 32, 16, 16), dst, len, src...);
    else
        shape::mapElements<4, 2>(op, sseArithmeticSplit(dst, len), dst, len, src...);
}

// The SSE kernel prefetches the source of the two-array forms 64 bytes ahead,
// and srcDst of the scalar forms 32 bytes ahead (non-temporal hint) when the
// body covers more than 262,144 elements.
struct ScalarPrefetch
{
    bool enabled;
    template <class... Src>
    void beforeStep(float* dst, const Src*...) const
    {
        if constexpr (!BuildTraits::avx) {
            if (enabled)
                _mm_prefetch(reinterpret_cast<const char*>(dst + 8), _MM_HINT_NTA);
        }
    }
};

bool largeBody(std::int32_t len)
{
    return len > 262144;
}

struct SourcePrefetch
{
    void beforeStep(float*, const float* src, const float*) const
    {
        if constexpr (!BuildTraits::avx)
            _mm_prefetch(reinterpret_cast<const char*>(src + 16), _MM_HINT_T0);
    }
};

struct AddScalar : ScalarPrefetch
{
    float value;
    template <class V>
    V operator()(V x) const
    {
        return shape::add(shape::broadcastTo<V>(value), x);
    }
};

struct MulScalar : ScalarPrefetch
{
    float value;
    template <class V>
    V operator()(V x) const
    {
        return shape::mul(shape::broadcastTo<V>(value), x);
    }
};

struct Add : SourcePrefetch
{
    template <class V>
    V operator()(V s, V d) const
    {
        return shape::add(s, d);
    }
};

struct Sub : SourcePrefetch
{
    template <class V>
    V operator()(V s, V d) const
    {
        return shape::sub(d, s);
    }
};

struct Mul : SourcePrefetch
{
    template <class V>
    V operator()(V s, V d) const
    {
        return shape::mul(s, d);
    }
};

// The product is rounded before the addition: separate multiply and add
// instructions (the builds have no FMA, and contraction is off).
struct AddProduct
{
    bool prefetch;
    template <class V>
    V operator()(V a, V b, V d) const
    {
        return shape::add(shape::mul(a, b), d);
    }
    void beforeStep(float* d, const float* a, const float* b, const float*) const
    {
        if (prefetch) {
            _mm_prefetch(reinterpret_cast<const char*>(a) + 256, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(b) + 256, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(d) + 256, _MM_HINT_T0);
        }
    }
};

// The out-of-place forms take (src1, src2) and write src2 - src1 for Sub.
// Above this many blocks of eight the SSE kernel streams its stores past the
// caches.
constexpr std::int32_t kStreamingBlocks = 10922;

// `Op` with non-temporal body stores (the body's destination is 16-byte
// aligned whenever it is used).
template <class Op>
struct Streamed : Op
{
    void storeBody(float* d, __m128 a, __m128 b) const { _mm_stream_ps(d, (*this)(a, b)); }
};

// The SSE kernel of the out-of-place forms: the split of the in-place
// arithmetic with 128-bit steps of eight, streamed when the body is long.
template <class Op>
void sseTwoSourceKernel(const Op& op, const float* src1, const float* src2, float* dst, std::int32_t len)
{
    const Split split = sseArithmeticSplit(dst, len);
    if (split.alignedStores && split.body / 8 > kStreamingBlocks) {
        shape::mapElements<4, 2>(Streamed<Op>{op}, split, dst, len, src1, src2);
        _mm_sfence();  // the streamed results are visible before the call returns
        return;
    }
    shape::mapElements<4, 2>(op, split, dst, len, src1, src2);
}

// The AVX-encoded entries' own loop (128-bit VEX instructions): a single head
// to 32-byte alignment of dst, unaligned steps of eight, single tail; every
// element single when dst is not a multiple of 4 bytes or fewer than eight
// elements follow the head.
template <class Op>
void vexTwoSourceLoop(const Op& op, const float* src1, const float* src2, float* dst, std::int32_t len)
{
    const std::int32_t head = shape::headToAlignment(dst, 32);
    const Split split = head < 0 || len < head + 8 ? shape::allSingle(len) : Split{head, (len - head) / 8 * 8, false};
    shape::mapElements<4, 2>(op, split, dst, len, src1, src2);
}

template <class Op>
VpStatus twoSourceEntry(const Op& op, const float* src1, const float* src2, float* dst, std::int32_t len)
{
    if (src1 == nullptr || src2 == nullptr || dst == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    UpperHalvesCleared clearUpperHalves;
    if constexpr (BuildTraits::avx)
        vexTwoSourceLoop(op, src1, src2, dst, len);
    else
        sseTwoSourceKernel(op, src1, src2, dst, len);
    return vpOk;
}

// A complex array of len elements as a float array of 2 len elements.  The
// doubling wraps in unsigned arithmetic, so from 2^30 elements on the float
// entry sees a length that is not positive and refuses it.
std::int32_t floatsOfComplex(std::int32_t len)
{
    return static_cast<std::int32_t>(2u * static_cast<std::uint32_t>(len));
}

}  // namespace

void vpAddKernelF32(const float* src1, const float* src2, float* dst, std::int32_t len) noexcept
{
    sseTwoSourceKernel(Add{}, src1, src2, dst, len);
}

void vpSubKernelF32(const float* src1, const float* src2, float* dst, std::int32_t len) noexcept
{
    sseTwoSourceKernel(Sub{}, src1, src2, dst, len);
}

VpStatus vpAddF32(const float* src1, const float* src2, float* dst, std::int32_t len) noexcept
{
    return twoSourceEntry(Add{}, src1, src2, dst, len);
}

VpStatus vpSubF32(const float* src1, const float* src2, float* dst, std::int32_t len) noexcept
{
    return twoSourceEntry(Sub{}, src1, src2, dst, len);
}

VpStatus vpAddFc32(const VpComplexF32* src1, const VpComplexF32* src2, VpComplexF32* dst, std::int32_t len) noexcept
{
    if (len <= 0)
        return vpErrLength;
    return vpAddF32(reinterpret_cast<const float*>(src1), reinterpret_cast<const float*>(src2),
                    reinterpret_cast<float*>(dst), floatsOfComplex(len));
}

VpStatus vpSubFc32(const VpComplexF32* src1, const VpComplexF32* src2, VpComplexF32* dst, std::int32_t len) noexcept
{
    if (len <= 0)
        return vpErrLength;
    return vpSubF32(reinterpret_cast<const float*>(src1), reinterpret_cast<const float*>(src2),
                    reinterpret_cast<float*>(dst), floatsOfComplex(len));
}

VpStatus vpMulScalarInPlaceF32(float value, float* srcDst, std::int32_t len) noexcept
{
    if (srcDst == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    if (value == 1.0f)
        return vpOk;
    if (value == 0.0f)
        return vpZeroF32(srcDst, len);
    UpperHalvesCleared clearUpperHalves;
    arithmeticMap(MulScalar{{largeBody(len)}, value}, srcDst, len, static_cast<const float*>(srcDst));
    return vpOk;
}

#if !defined(VP_BUILD_SSE3)

VpStatus vpAddScalarInPlaceF32(float value, float* srcDst, std::int32_t len) noexcept
{
    if (srcDst == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    if (value == 0.0f)
        return vpOk;
    UpperHalvesCleared clearUpperHalves;
    arithmeticMap(AddScalar{{largeBody(len)}, value}, srcDst, len, static_cast<const float*>(srcDst));
    return vpOk;
}

VpStatus vpAddInPlaceF32(const float* src, float* srcDst, std::int32_t len) noexcept
{
    if (src == nullptr || srcDst == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    UpperHalvesCleared clearUpperHalves;
    arithmeticMap(Add{}, srcDst, len, src, static_cast<const float*>(srcDst));
    return vpOk;
}

VpStatus vpSubInPlaceF32(const float* src, float* srcDst, std::int32_t len) noexcept
{
    if (src == nullptr || srcDst == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    UpperHalvesCleared clearUpperHalves;
    arithmeticMap(Sub{}, srcDst, len, src, static_cast<const float*>(srcDst));
    return vpOk;
}

VpStatus vpMulInPlaceF32(const float* src, float* srcDst, std::int32_t len) noexcept
{
    if (src == nullptr || srcDst == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    UpperHalvesCleared clearUpperHalves;
    arithmeticMap(Mul{}, srcDst, len, src, static_cast<const float*>(srcDst));
    return vpOk;
}

VpStatus vpAddProductF32(const float* src1, const float* src2, float* srcDst, std::int32_t len) noexcept
{
    if (src1 == nullptr || src2 == nullptr || srcDst == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    UpperHalvesCleared clearUpperHalves;
    if constexpr (BuildTraits::avx) {
        // Prefetching pays once the three arrays outgrow the first-level cache.
        const AddProduct op{12 * static_cast<std::int64_t>(len) > 32768};
        shape::mapElements<8, 4>(op, shape::alignedSplit(srcDst, len, 32, 32, 32), srcDst, len, src1, src2,
                                 static_cast<const float*>(srcDst));
    } else {
        shape::mapElements<4, 2>(AddProduct{false}, shape::alignedSplit(srcDst, len, 16, 8, 8), srcDst, len, src1,
                                 src2, static_cast<const float*>(srcDst));
    }
    return vpOk;
}

#endif

}  // namespace VP_NS
