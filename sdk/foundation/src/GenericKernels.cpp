// The generic kernel level: plain loops over 32-bit floats, one IEEE operation
// at a time. This is what runs on a processor without SSE3, and the reference
// the processor-specific levels are compared against. Reductions accumulate in
// one float in ascending index order; that order is part of the result.

#include "foundation/AlignedAllocator.h"
#include "foundation/KernelTable.h"
#include "GenericKernels.h"
#include "FourFloats.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace generic {

namespace {

using namespace fourfloats;
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kMinusInvTwoPi = -0.15915494f;
// The max and min searches start from these finite values, so inputs at or beyond them cannot win:
// a block holding only -2e37 reports -1e37 at index 0.
constexpr float kReductionFloor = -1e37f;
constexpr float kReductionCeiling = 1e37f;

template <std::size_t Alignment>
float* allocFloatsAligned(int count)
{
    // Widened before the multiplication: a negative count asks for an
    // impossible block and fails with std::bad_alloc.
    const auto bytes = static_cast<std::size_t>(static_cast<std::int64_t>(count)) * 4u;
    return static_cast<float*>(allocateAligned(bytes, Alignment));
}

// Works on the bits, so negative zero and NaN lose their sign too. memcpy is the well-defined way
// to reinterpret the float.
float clearSign(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= 0x7fffffffu;
    std::memcpy(&x, &bits, sizeof bits);
    return x;
}

// Toggling the bit also turns 0 into -0, which subtracting from zero would not do.
float flipSign(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits ^= 0x80000000u;
    std::memcpy(&x, &bits, sizeof bits);
    return x;
}
} // namespace

float* allocFloats8(int count) { return allocFloatsAligned<8>(count); }
float* allocFloats16(int count) { return allocFloatsAligned<16>(count); }
float* allocFloats32(int count) { return allocFloatsAligned<32>(count); }

// Clearing the caller's pointer makes a second call on the same slot harmless.
void freeFloats(void** slot)
{
    if (*slot != nullptr)
        freeAligned(*slot);
    *slot = nullptr;
}

void setZero(float* dst, int n)
{
    // A negative count would become a huge size in the cast, so it is stopped here.
    if (n > 0)
        std::memset(dst, 0, static_cast<std::size_t>(n) * sizeof(float));
}

// The strict comparison keeps the first of equal maxima and passes over NaN: {1, 5, 5} gives 5 at
// index 1. An empty block gives the floor value and index 0.
void maxWithIndex(const float* src, float* maxOut, int* indexOut, int n)
{
    *indexOut = 0;
    *maxOut = kReductionFloor;
    for (int i = 0; i < n; ++i)
        if (src[i] > *maxOut) {
            *maxOut = src[i];
            *indexOut = i;
        }
}

// Mirrors maxWithIndex: {4, 2, 2} gives 2 at index 1, and an empty block gives the ceiling value.
void minWithIndex(const float* src, float* minOut, int* indexOut, int n)
{
    *indexOut = 0;
    *minOut = kReductionCeiling;
    for (int i = 0; i < n; ++i)
        if (src[i] < *minOut) {
            *minOut = src[i];
            *indexOut = i;
        }
}

// n must be positive; 0 divides zero by zero and yields NaN.
void mean(const float* src, float* out, int n)
{
    float s = 0.0f;
    for (int i = 0; i < n; ++i)
        s += src[i];
    *out = s / static_cast<float>(n);
}

// Takes one pass for the mean and a second for the squared deviations, then divides by n - 1. {1,
// 3} has mean 2 and squares adding up to 2, giving about 1.414. At least two elements are needed,
// as one gives 0 / 0.
void stdDev(const float* src, float* out, int n)
{
    float s = 0.0f;
    for (int i = 0; i < n; ++i)
        s += src[i];
    const float m = s / static_cast<float>(n);
    float q = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float d = src[i] - m;
        q += d * d;
    }
    *out = std::sqrt(q / static_cast<float>(n - 1));
}

// Divides by n, not n - 1, and does not remove the mean: {3, 4} gives the root of 25 / 2, about
// 3.536.
void rms(const float* src, float* out, int n)
{
    float q = 0.0f;
    for (int i = 0; i < n; ++i)
        q += src[i] * src[i];
    *out = std::sqrt(q / static_cast<float>(n));
}

void maxEvery(float* dst, const float* src, int n)
{
    // A comparison with NaN is false, so src is taken whenever either side is NaN.
    for (int i = 0; i < n; ++i)
        dst[i] = dst[i] > src[i] ? dst[i] : src[i];
}

// dst[i] = op(dst[i], src[i]) in index order. Four elements at a time give
// the same values unless src starts inside dst's range below dst: then an
// element would be read before the write of the earlier index it reads.
template <typename Op>
void elementwise(float* dst, const float* src, int n, Op op)
{
    int i = 0;
    // Adding with dst = src + 1 over five ones must build the running sum 1, 2, 3, 4, 5, where
    // each step reads the one before. That case goes to the single-element loop, which otherwise
    // handles only the last 0 to 3 elements.
    if (!(src < dst && dst < src + n))
        for (; i + 4 <= n; i += 4)
            store4(dst + i, op(load4(dst + i), load4(src + i)));
    for (; i < n; ++i)
        dst[i] = op(dst[i], src[i]);
}

// dst[i] = op(dst[i], value), four elements at a time.
template <typename Op>
void elementwiseScalar(float* dst, float value, int n, Op op)
{
    const Float4 values = splat4(value);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        store4(dst + i, op(load4(dst + i), values));
    for (; i < n; ++i)
        dst[i] = op(dst[i], value);
}

void add(float* dst, const float* src, int n)
{
    // The generic lambda is instantiated twice, for Float4 in the main loop and for float in the
    // tail, so both use the same formula.
    elementwise(dst, src, n, [](auto d, auto s) { return s + d; });
}

void addScalar(float* dst, float value, int n)
{
    elementwiseScalar(dst, value, n, [](auto d, auto v) { return d + v; });
}

void subtract(float* dst, const float* src, int n)
{
    elementwise(dst, src, n, [](auto d, auto s) { return d - s; });
}

void multiply(float* dst, const float* src, int n)
{
    elementwise(dst, src, n, [](auto d, auto s) { return d * s; });
}

void multiplyScalar(float* dst, float value, int n)
{
    elementwiseScalar(dst, value, n, [](auto d, auto v) { return d * v; });
}

void divide(float* dst, const float* src, int n)
{
    // Zero divisors are not caught: they follow IEEE rules and give an infinity or NaN.
    for (int i = 0; i < n; ++i)
        dst[i] = dst[i] / src[i];
}

void addProduct(float* dst, const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i) {
        const float p = a[i] * b[i];
        dst[i] = p + dst[i];
    }
}

void abs(float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = clearSign(dst[i]);
}

void exp(float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = std::exp(dst[i]);
}

void sqrt(float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = std::sqrt(dst[i]);
}

void lnWithFloor(float* dst, float level, float value, int n)
{
    for (int i = 0; i < n; ++i) {
        // The replacement happens before the logarithm, so value is on the linear scale. With
        // level and value both 1e-10, an input of 0 becomes about -23.03. An element equal to
        // level is kept.
        if (level > dst[i])
            dst[i] = value;
        dst[i] = std::log(dst[i]);
    }
}

void dotProduct(const float* a, const float* b, float* out, int n)
{
    float s = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float p = a[i] * b[i];
        s = p + s;
    }
    *out = s;
}

// Elements equal to level and NaN stay as they are: level 2 and value 0 turn {1, 2, 3} into {0, 2,
// 3}.
void thresholdBelow(float* dst, float level, float value, int n)
{
    for (int i = 0; i < n; ++i)
        if (level > dst[i])
            dst[i] = value;
}

// The upper counterpart, also strict: level 2 and value 0 turn {1, 2, 3} into {1, 2, 0}.
void thresholdAbove(float* dst, float level, float value, int n)
{
    for (int i = 0; i < n; ++i)
        if (dst[i] > level)
            dst[i] = value;
}

// Bins 0 and h of a real signal's spectrum have no imaginary part, so their real parts share the
// first pair. im starts at bin 1, hence the k - 1. For fftSize 8 the order is re0, re4, re1,
// im[0], re2, im[1], re3, im[2].
void packFromSplit(float* packed, const float* re, const float* im, int fftSize)
{
    const int h = fftSize >> 1;
    packed[0] = re[0];
    packed[1] = re[h];
    for (int k = 1; k < h; ++k) {
        packed[2 * k] = re[k];
        packed[2 * k + 1] = im[k - 1];
    }
}

// Reverses packFromSplit; re needs h + 1 elements and im h - 1. re must not be the packed array
// itself, since the first loop step would overwrite packed[1] before it is read for re[h].
void unpackToSplit(float* re, float* im, const float* packed, int fftSize)
{
    const int h = fftSize >> 1;
    for (int k = 1; k < h; ++k) {
        re[k] = packed[2 * k];
        im[k - 1] = packed[2 * k + 1];
    }
    re[0] = packed[0];
    re[h] = packed[1];
}

void complexAdd(float* dst, const float* src, int numComplex)
{
    // Interleaved values add float by float, so this calls whichever add is installed in the
    // table, which need not be the generic one.
    KernelTable::add(dst, src, 2 * numComplex);
}

void packedMultiply(float* dst, const float* src, int numPairs)
{
    if (numPairs <= 0)
        return;
    // The first pair holds two independent real values, so each is multiplied on its own.
    dst[0] = dst[0] * src[0];
    dst[1] = src[1] * dst[1];
    for (int k = 1; k < numPairs; ++k) {
        // All four parts are read before either result is stored, so dst may equal src. For
        // example, 1 + 2i times 3 + 4i gives 3 - 8 = -5 and 6 + 4 = 10.
        const float dr = dst[2 * k], di = dst[2 * k + 1];
        const float sr = src[2 * k], si = src[2 * k + 1];
        const float a = dr * sr, b = di * si;
        const float c = sr * di, d = dr * si;
        dst[2 * k] = a - b;
        dst[2 * k + 1] = c + d;
    }
}

void noOperation() {}

void packedPhase(float* dst, const float* packed, int numPairs)
{
    if (numPairs <= 0)
        return;
    // The first output is the constant kPi whatever the first pair contains.
    dst[0] = kPi;
    for (int k = 1; k < numPairs; ++k) {
        const float re = packed[2 * k], im = packed[2 * k + 1];
        // A zero real part with a nonzero imaginary part gives +kHalfPi for either sign of im.
        // When both are zero, atan2 decides from the signs of the zeros.
        dst[k] = (re == 0.0f && !(im == 0.0f)) ? kHalfPi : std::atan2(im, re);
    }
}

// Accumulates into dst and treats the first pair as two real products, like packedMultiply. With a
// = 1 + 2i, b = 3 + 4i and 10 + 10i already in dst, the result is 5 + 20i.
void packedMultiplyAdd(float* dst, const float* a, const float* b, int numPairs)
{
    if (numPairs <= 0)
        return;
    {
        const float p0 = a[0] * b[0];
        dst[0] = p0 + dst[0];
        const float p1 = a[1] * b[1];
        dst[1] = p1 + dst[1];
    }
    for (int k = 1; k < numPairs; ++k) {
        const float ar = a[2 * k], ai = a[2 * k + 1];
        const float br = b[2 * k], bi = b[2 * k + 1];
        const float x = br * ar, y = ai * bi;
        const float re = x - y;
        const float u = br * ai, v = ar * bi;
        const float im = u + v;
        dst[2 * k] = re + dst[2 * k];
        dst[2 * k + 1] = im + dst[2 * k + 1];
    }
}

void packedMagnitude(float* dst, const float* packed, int numPairs)
{
    if (numPairs <= 0)
        return;
    // Ascending order keeps the in-place call safe: output k never lands on an
    // input that is still to be read.
    dst[0] = clearSign(packed[0]);
    // Writes one value per pair, so 3 and 4 give 5. packed[1], the real value of the highest bin,
    // has no output of its own.
    for (int k = 1; k < numPairs; ++k) {
        const float re = packed[2 * k], im = packed[2 * k + 1];
        const float rr = re * re, ii = im * im;
        dst[k] = std::sqrt(rr + ii);
    }
}

void packedConjugate(float* packed, int numFloats)
{
    // The length counts floats, not pairs. Starting at pair 1 spares the two real values at the
    // front: 8 floats have indices 3, 5 and 7 flipped.
    const int pairs = numFloats >> 1;
    for (int k = 1; k < pairs; ++k)
        packed[2 * k + 1] = flipSign(packed[2 * k + 1]);
}

void wrapPhase(float* dst, const float* src, int n)
{
    for (int i = 0; i < n; ++i) {
        // Brings each phase into the range from -pi, exclusive, to pi, up to rounding. For 4, y is
        // 7.1416, the scaled value -1.137 floors to -2, and 7.1416 - 12.5664 + 3.1416 gives
        // -2.283, which is 4 minus one full turn.
        const float y = src[i] + kPi;
        const float turns = std::floor(y * kMinusInvTwoPi);
        const float shifted = turns * kTwoPi;
        const float partial = shifted + y;
        dst[i] = partial + kPi;
    }
}

void sinCos(float* sinOut, float* cosOut, const float* src, int n)
{
    for (int i = 0; i < n; ++i) {
        // src[i] is read again after this store, so sinOut must not be the same array as src,
        // while cosOut may be.
        sinOut[i] = std::sin(src[i]);
        cosOut[i] = std::cos(src[i]);
    }
}

} // namespace generic

int installGenericKernels()
{
    // Blocks are aligned to only 8 bytes, which is enough because load4 and store4 work unaligned.
    // allocFloats and freeFloats have to change together, since a block is released by whichever
    // freeFloats is installed at that time.
    KernelTable::allocFloats = &generic::allocFloats8;
    KernelTable::freeFloats = &generic::freeFloats;
    KernelTable::setZero = &generic::setZero;
    KernelTable::maxWithIndex = &generic::maxWithIndex;
    KernelTable::minWithIndex = &generic::minWithIndex;
    KernelTable::mean = &generic::mean;
    KernelTable::stdDev = &generic::stdDev;
    KernelTable::rms = &generic::rms;
    KernelTable::maxEvery = &generic::maxEvery;
    KernelTable::add = &generic::add;
    KernelTable::addScalar = &generic::addScalar;
    KernelTable::subtract = &generic::subtract;
    KernelTable::multiply = &generic::multiply;
    KernelTable::multiplyScalar = &generic::multiplyScalar;
    KernelTable::divide = &generic::divide;
    KernelTable::addProduct = &generic::addProduct;
    KernelTable::abs = &generic::abs;
    KernelTable::exp = &generic::exp;
    KernelTable::sqrt = &generic::sqrt;
    KernelTable::lnWithFloor = &generic::lnWithFloor;
    KernelTable::dotProduct = &generic::dotProduct;
    KernelTable::thresholdBelow = &generic::thresholdBelow;
    KernelTable::thresholdAbove = &generic::thresholdAbove;
    KernelTable::packFromSplit = &generic::packFromSplit;
    KernelTable::unpackToSplit = &generic::unpackToSplit;
    KernelTable::complexAdd = &generic::complexAdd;
    KernelTable::packedMultiply = &generic::packedMultiply;
    KernelTable::noOperation = &generic::noOperation;
    KernelTable::packedPhase = &generic::packedPhase;
    KernelTable::packedMultiplyAdd = &generic::packedMultiplyAdd;
    KernelTable::packedMagnitude = &generic::packedMagnitude;
    KernelTable::packedConjugate = &generic::packedConjugate;
    KernelTable::wrapPhase = &generic::wrapPhase;
    KernelTable::sinCos = &generic::sinCos;
    // These two also form a pair: the generic fftDestroy accepts only CvorskfFFTGen objects, the
    // class its fftCreate builds.
    KernelTable::fftCreate = &generic::fftCreate;
    KernelTable::fftDestroy = &generic::fftDestroy;
    return 0;
}
