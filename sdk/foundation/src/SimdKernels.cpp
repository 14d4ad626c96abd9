// The processor-specific kernel levels. Most slots are thin wrappers over one
// processor build of the vector primitives: they reorder the arguments into
// the primitives' order (sources, destination, count, modifiers), add fixed
// hints and drop the status. Every wrapper is written once, as a template
// over a small description of its level; the install function is the same
// template for levels 6, 5, 4 and 3.

#include "foundation/AlignedAllocator.h"
#include "foundation/CvorskfFFT.h"
#include "foundation/KernelTable.h"
#include "GenericKernels.h"

#include "vectorlib/vectorlib.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <typeinfo>

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kMinusInvTwoPi = -0.15915494f;

// The entry points of one processor build, named once per build.
#define FOUNDATION_BUILD_API(NS)                                          \
    static constexpr auto zero = &NS::vpZeroF32;                          \
    static constexpr auto maxIndex = &NS::vpMaxIndexF32;                  \
    static constexpr auto minIndex = &NS::vpMinIndexF32;                  \
    static constexpr auto mean = &NS::vpMeanF32;                          \
    static constexpr auto stdDev = &NS::vpStdDevF32;                      \
    static constexpr auto normL2 = &NS::vpNormL2F32;                      \
    static constexpr auto elementwiseMax = &NS::vpElementwiseMaxInPlaceF32; \
    static constexpr auto mulScalar = &NS::vpMulScalarInPlaceF32;         \
    static constexpr auto div = &NS::vpDivInPlaceF32;                     \
    static constexpr auto abs = &NS::vpAbsInPlaceF32;                     \
    static constexpr auto exp = &NS::vpExpInPlaceF32;                     \
    static constexpr auto sqrt = &NS::vpSqrtInPlaceF32;                   \
    static constexpr auto ln = &NS::vpLnInPlaceF32;                       \
    static constexpr auto dot = &NS::vpDotProductF32;                     \
    static constexpr auto thresholdBelow = &NS::vpThresholdBelowInPlaceF32; \
    static constexpr auto thresholdAbove = &NS::vpThresholdAboveInPlaceF32; \
    static constexpr auto mulPacked = &NS::vpMulPackedSpectrumInPlaceF32; \
    static constexpr auto phase = &NS::vpPhaseFc32;                       \
    static constexpr auto magnitude = &NS::vpMagnitudeFc32;               \
    static constexpr auto sinCos = &NS::vpSinCosF32;                      \
    static constexpr auto fftGetSize = &NS::vpRealFftGetSize;             \
    static constexpr auto fftInit = &NS::vpRealFftInit;                   \
    static constexpr auto fftForward = &NS::vpRealFftForward;             \
    static constexpr auto fftInverse = &NS::vpRealFftInverse;

// The element-wise arithmetic that the SSE3 build leaves to the SSE4.1 build
// (its forms need nothing beyond SSE2).
#define FOUNDATION_ARITHMETIC_API(NS)                                     \
    static constexpr auto add = &NS::vpAddInPlaceF32;                     \
    static constexpr auto addScalar = &NS::vpAddScalarInPlaceF32;         \
    static constexpr auto sub = &NS::vpSubInPlaceF32;                     \
    static constexpr auto mul = &NS::vpMulInPlaceF32;                     \
    static constexpr auto addProduct = &NS::vpAddProductF32;

struct AvxBuild { FOUNDATION_BUILD_API(vpAvx) };
struct Sse41Build { FOUNDATION_BUILD_API(vpSse41) };
struct Sse3Build { FOUNDATION_BUILD_API(vpSse3) };
struct AvxArithmetic { FOUNDATION_ARITHMETIC_API(vpAvx) };
struct Sse41Arithmetic { FOUNDATION_ARITHMETIC_API(vpSse41) };

#undef FOUNDATION_BUILD_API
#undef FOUNDATION_ARITHMETIC_API

} // namespace

// Which build each FFT class runs on and how its engine buffers are aligned.
struct FftBuildAvx
{
    using Ops = AvxBuild;
    static constexpr std::size_t alignment = 32;
};
struct FftBuildSse4
{
    using Ops = Sse41Build;
    static constexpr std::size_t alignment = 16;
};
struct FftBuildSse3
{
    using Ops = Sse3Build;
    static constexpr std::size_t alignment = 16;
};
// The SSE2 level runs the SSE3 class's code under a type of its own.
struct FftBuildSse2 : FftBuildSse3
{
};

namespace {

// One kernel level: the build of most slots, the build of the
// element-wise arithmetic, the float alignment, the width of the phase
// wrapping loop and the FFT class.
struct AvxLevel
{
    using Ops = AvxBuild;
    using Arithmetic = AvxArithmetic;
    static constexpr int wrapWidth = 8;
    static constexpr auto allocFloats = &generic::allocFloats32;
    using Fft = CvorskfFFTAVX;
};
struct Sse4Level
{
    using Ops = Sse41Build;
    using Arithmetic = Sse41Arithmetic;
    static constexpr int wrapWidth = 4;
    static constexpr auto allocFloats = &generic::allocFloats16;
    using Fft = CvorskfFFTSSE4;
};
struct Sse3Level
{
    using Ops = Sse3Build;
    using Arithmetic = Sse41Arithmetic;
    static constexpr int wrapWidth = 4;
    static constexpr auto allocFloats = &generic::allocFloats16;
    using Fft = CvorskfFFTSSE3;
};

template <class L> void setZero(float* dst, int n) { L::Ops::zero(dst, n); }

// The reductions: with nothing to reduce the primitives write nothing, so the
// generic level's values are written instead of leaving the outputs stale.
template <class L> void maxWithIndex(const float* src, float* maxOut, int* indexOut, int n)
{
    if (n <= 0)
        return generic::maxWithIndex(src, maxOut, indexOut, n);
    L::Ops::maxIndex(src, n, maxOut, indexOut);
}
template <class L> void minWithIndex(const float* src, float* minOut, int* indexOut, int n)
{
    if (n <= 0)
        return generic::minWithIndex(src, minOut, indexOut, n);
    L::Ops::minIndex(src, n, minOut, indexOut);
}
template <class L> void mean(const float* src, float* out, int n)
{
    if (n <= 0)
        return generic::mean(src, out, n);
    L::Ops::mean(src, n, out, 1);
}
template <class L> void stdDev(const float* src, float* out, int n)
{
    if (n <= 0)
        return generic::stdDev(src, out, n);
    L::Ops::stdDev(src, n, out, 1);
}
template <class L> void rms(const float* src, float* out, int n)
{
    if (n <= 0)
        return generic::rms(src, out, n);
    L::Ops::normL2(src, n, out);
    *out = *out / std::sqrt(static_cast<float>(n));
}
template <class L> void dotProduct(const float* a, const float* b, float* out, int n)
{
    if (n <= 0)
        return generic::dotProduct(a, b, out, n);
    L::Ops::dot(a, b, n, out);
}

template <class L> void maxEvery(float* dst, const float* src, int n) { L::Ops::elementwiseMax(src, dst, n); }
template <class L> void add(float* dst, const float* src, int n) { L::Arithmetic::add(src, dst, n); }
template <class L> void addScalar(float* dst, float value, int n) { L::Arithmetic::addScalar(value, dst, n); }
template <class L> void subtract(float* dst, const float* src, int n) { L::Arithmetic::sub(src, dst, n); }
template <class L> void multiply(float* dst, const float* src, int n) { L::Arithmetic::mul(src, dst, n); }
template <class L> void multiplyScalar(float* dst, float value, int n) { L::Ops::mulScalar(value, dst, n); }
template <class L> void divide(float* dst, const float* src, int n) { L::Ops::div(src, dst, n); }
template <class L> void addProduct(float* dst, const float* a, const float* b, int n)
{
    L::Arithmetic::addProduct(a, b, dst, n);
}
template <class L> void abs(float* dst, int n) { L::Ops::abs(dst, n); }
template <class L> void exp(float* dst, int n) { L::Ops::exp(dst, n); }
template <class L> void sqrt(float* dst, int n) { L::Ops::sqrt(dst, n); }
template <class L> void lnWithFloor(float* dst, float level, float value, int n)
{
    L::Ops::thresholdBelow(dst, n, level, value);
    L::Ops::ln(dst, n);
}
template <class L> void thresholdBelow(float* dst, float level, float value, int n)
{
    L::Ops::thresholdBelow(dst, n, level, value);
}
template <class L> void thresholdAbove(float* dst, float level, float value, int n)
{
    L::Ops::thresholdAbove(dst, n, level, value);
}
template <class L> void packedMultiply(float* dst, const float* src, int numPairs)
{
    L::Ops::mulPacked(src, dst, 2 * numPairs);
}
template <class L> void sinCos(float* sinOut, float* cosOut, const float* src, int n)
{
    L::Ops::sinCos(src, sinOut, cosOut, n);
}

const VpComplexF32* asComplex(const float* p) { return reinterpret_cast<const VpComplexF32*>(p); }

// Pair 0 holds DC and Nyquist as two reals; its magnitude is |DC|, computed
// apart so that the source array is never written (it may be truly constant
// or read by other threads). In place, output k lands below the floats of
// pair k + 1 that are still to be read.
template <class L> void packedMagnitude(float* dst, const float* packed, int numPairs)
{
    if (numPairs <= 0)
        return;
    const VpComplexF32 dc{packed[0], 0.0f};
    L::Ops::magnitude(&dc, dst, 1);
    if (numPairs > 1)
        L::Ops::magnitude(asComplex(packed + 2), dst + 1, numPairs - 1);
}

// The phase of pair 0 is pi by convention, whatever DC and Nyquist hold.
template <class L> void packedPhase(float* dst, const float* packed, int numPairs)
{
    if (numPairs <= 0)
        return;
    dst[0] = kPi;
    if (numPairs > 1)
        L::Ops::phase(asComplex(packed + 2), dst + 1, numPairs - 1);
}

// The generic formula, Width elements at a time; in the vector body floor is
// truncation minus one for negative values (so an exact negative integer
// turns one lower than floorf would), the remaining elements use floorf.
template <int Width> void wrapPhaseBody(float* dst, const float* src, int n)
{
    static_assert(Width % 4 == 0);
    const __m128 pi = _mm_set1_ps(kPi);
    const __m128 twoPi = _mm_set1_ps(kTwoPi);
    const __m128 scale = _mm_set1_ps(kMinusInvTwoPi);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 zero = _mm_setzero_ps();
    const int body = n > 0 ? n - n % Width : 0;
    for (int i = 0; i < body; i += 4) {
        const __m128 y = _mm_add_ps(_mm_loadu_ps(src + i), pi);
        const __m128 v = _mm_mul_ps(y, scale);
        const __m128 truncated = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
        const __m128 turns = _mm_sub_ps(truncated, _mm_and_ps(_mm_cmplt_ps(v, zero), one));
        const __m128 partial = _mm_add_ps(_mm_mul_ps(turns, twoPi), y);
        _mm_storeu_ps(dst + i, _mm_add_ps(partial, pi));
    }
    for (int i = body; i < n; ++i) {
        const float y = src[i] + kPi;
        const float turns = std::floor(y * kMinusInvTwoPi);
        const float shifted = turns * kTwoPi;
        const float partial = shifted + y;
        dst[i] = partial + kPi;
    }
}
template <class L> void wrapPhase(float* dst, const float* src, int n) { wrapPhaseBody<L::wrapWidth>(dst, src, n); }

template <class Fft> int fftCreate(CvorskfFFT_If** out, int frameSize, int zeroPadFactor, int windowType)
{
    *out = nullptr;
    const int fftSize = validatedFftSize(frameSize, zeroPadFactor);
    if (fftSize == 0)
        return kFoundationInvalidParameter;
    // A partly built object is destroyed before std::bad_alloc propagates.
    std::unique_ptr<Fft> fft(new Fft(fftSize, frameSize, windowType));
    fft->init();
    // An engine the kernels refused to set up would fail every transform
    // silently; nothing is handed out instead.
    if (!fft->engineReady())
        return kFoundationInvalidParameter;
    *out = fft.release();
    return kFoundationOk;
}

template <class Fft> int fftDestroy(CvorskfFFT_If** slot)
{
    if (*slot == nullptr || typeid(**slot) != typeid(Fft))
        return kFoundationInvalidParameter;
    delete *slot;
    *slot = nullptr;
    return kFoundationOk;
}

// One function for every processor-specific level: pair 0 as two reals, pair
// 1 alone, then two pairs at a time. The products and sums are those of the
// generic form, so the results agree to the bit.
void simdPackedMultiplyAdd(float* dst, const float* a, const float* b, int numPairs)
{
    if (numPairs <= 0)
        return;
    dst[0] = a[0] * b[0] + dst[0];
    dst[1] = a[1] * b[1] + dst[1];
    if (numPairs > 1) {
        const float ar = a[2], ai = a[3], br = b[2], bi = b[3];
        dst[2] = (ar * br - ai * bi) + dst[2];
        dst[3] = (ai * br + ar * bi) + dst[3];
    }
    const __m128 negateEven = _mm_castsi128_ps(_mm_set_epi32(0, int(0x80000000u), 0, int(0x80000000u)));
    int k = 2;
    for (; k + 1 < numPairs; k += 2) {
        const __m128 va = _mm_loadu_ps(a + 2 * k);
        const __m128 vb = _mm_loadu_ps(b + 2 * k);
        const __m128 bRe = _mm_shuffle_ps(vb, vb, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 bIm = _mm_shuffle_ps(vb, vb, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128 aSwapped = _mm_shuffle_ps(va, va, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 direct = _mm_mul_ps(va, bRe);                                   // ar br, ai br
        const __m128 crossed = _mm_xor_ps(_mm_mul_ps(aSwapped, bIm), negateEven);    // -ai bi, ar bi
        const __m128 product = _mm_add_ps(direct, crossed);
        _mm_storeu_ps(dst + 2 * k, _mm_add_ps(product, _mm_loadu_ps(dst + 2 * k)));
    }
    for (; k < numPairs; ++k) {
        const float ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
        dst[2 * k] = (ar * br - ai * bi) + dst[2 * k];
        dst[2 * k + 1] = (ai * br + ar * bi) + dst[2 * k + 1];
    }
}

// The SSE2 level passes the SSE3 level's kernels with a FFT class of its own.
template <class L, class Fft = typename L::Fft> int install(int level)
{
    KernelTable::allocFloats = L::allocFloats;
    KernelTable::freeFloats = &generic::freeFloats;
    KernelTable::setZero = &setZero<L>;
    KernelTable::maxWithIndex = &maxWithIndex<L>;
    KernelTable::minWithIndex = &minWithIndex<L>;
    KernelTable::mean = &mean<L>;
    KernelTable::stdDev = &stdDev<L>;
    KernelTable::rms = &rms<L>;
    KernelTable::maxEvery = &maxEvery<L>;
    KernelTable::add = &add<L>;
    KernelTable::addScalar = &addScalar<L>;
    KernelTable::subtract = &subtract<L>;
    KernelTable::multiply = &multiply<L>;
    KernelTable::multiplyScalar = &multiplyScalar<L>;
    KernelTable::divide = &divide<L>;
    KernelTable::addProduct = &addProduct<L>;
    KernelTable::abs = &abs<L>;
    KernelTable::exp = &exp<L>;
    KernelTable::sqrt = &sqrt<L>;
    KernelTable::lnWithFloor = &lnWithFloor<L>;
    KernelTable::dotProduct = &dotProduct<L>;
    KernelTable::thresholdBelow = &thresholdBelow<L>;
    KernelTable::thresholdAbove = &thresholdAbove<L>;
    KernelTable::packFromSplit = &generic::packFromSplit;
    KernelTable::unpackToSplit = &generic::unpackToSplit;
    KernelTable::complexAdd = &generic::complexAdd;
    KernelTable::packedMultiply = &packedMultiply<L>;
    KernelTable::noOperation = &generic::noOperation;
    KernelTable::packedPhase = &packedPhase<L>;
    KernelTable::packedMultiplyAdd = &simdPackedMultiplyAdd;
    KernelTable::packedMagnitude = &packedMagnitude<L>;
    KernelTable::packedConjugate = &generic::packedConjugate;
    KernelTable::wrapPhase = &wrapPhase<L>;
    KernelTable::sinCos = &sinCos<L>;
    KernelTable::fftCreate = &fftCreate<Fft>;
    KernelTable::fftDestroy = &fftDestroy<Fft>;
    return level;
}

} // namespace

int installAvxKernels() { return install<AvxLevel>(6); }
int installSse4Kernels() { return install<Sse4Level>(5); }
int installSse3Kernels() { return install<Sse3Level>(4); }
int installSse2Kernels() { return install<Sse3Level, CvorskfFFTSSE2>(3); }

template <class Build>
CvorskfFFTSimd<Build>::CvorskfFFTSimd(int fftSize_, int frameSize_, int windowType_)
    : CvorskfFFT_If(fftSize_, frameSize_, windowType_)
{
}

template <class Build> CvorskfFFTSimd<Build>::~CvorskfFFTSimd()
{
    releaseEngine();
    void* slot = scratch;
    KernelTable::freeFloats(&slot);
    scratch = nullptr;
}

template <class Build> void CvorskfFFTSimd<Build>::allocateEngine()
{
    scratch = KernelTable::allocFloats(fftSize);
    KernelTable::setZero(scratch, fftSize);
    initEngine();
}

template <class Build> int CvorskfFFTSimd<Build>::initEngine()
{
    using Ops = typename Build::Ops;
    releaseEngine();
    const int order = getOrder(fftSize);
    std::int32_t specBytes = 0, initBytes = 0, workBytes = 0;
    VpStatus status = Ops::fftGetSize(order, 8, 1, &specBytes, &initBytes, &workBytes);
    if (status != vpOk)
        return status;
    auto allocate = [](std::int32_t bytes) {
        return static_cast<unsigned char*>(allocateAligned(static_cast<std::size_t>(bytes), Build::alignment));
    };
    workBuffer = allocate(workBytes);
    initBuffer = allocate(initBytes);
    specMemory = allocate(specBytes);
    VpRealFftSpec* built = nullptr;
    status = Ops::fftInit(&built, order, 8, 1, specMemory, initBuffer);
    if (status != vpOk) {
        releaseEngine();
        return status;
    }
    spec = built;
    return 0;
}

template <class Build> void CvorskfFFTSimd<Build>::releaseEngine()
{
    freeAligned(workBuffer);
    freeAligned(initBuffer);
    freeAligned(specMemory);
    workBuffer = initBuffer = specMemory = nullptr;
    spec = nullptr;
}

template <class Build> void CvorskfFFTSimd<Build>::forward(float* packedOut, const float* frame)
{
    std::memmove(scratch, frame, sizeof(float) * static_cast<std::size_t>(frameSize));
    KernelTable::setZero(scratch + frameSize, fftSize - frameSize);
    if (windowType != kRectangular)
        KernelTable::multiply(scratch, window, frameSize);
    Build::Ops::fftForward(scratch, packedOut, spec, workBuffer);
}

template <class Build> void CvorskfFFTSimd<Build>::inverse(float* frameOut, const float* packedIn)
{
    Build::Ops::fftInverse(packedIn, scratch, spec, workBuffer);
    std::memmove(frameOut, scratch, sizeof(float) * static_cast<std::size_t>(frameSize));
}

template class CvorskfFFTSimd<FftBuildAvx>;
template class CvorskfFFTSimd<FftBuildSse4>;
template class CvorskfFFTSimd<FftBuildSse3>;
template class CvorskfFFTSimd<FftBuildSse2>;
