#pragma once

// The radix-4/radix-8 decimation-in-time engine of the complex FFT inside the
// real transform, shared by every form of the radix stages of a build (the
// live stages, the split-array twins and the column stages).  Forward and
// inverse are one engine: the inverse conjugates every twiddle and turns every
// rotation the other way, which makes it, bit for bit, the conjugate of the
// forward transform of the conjugated input.
//
// The engine is put together from three replaceable parts:
//   - a first pass (radix 4, no twiddles) that reads the caller's input and
//     writes the working buffer as split blocks: NaturalFirstPass folds the
//     bit reversal into its reads, AdjacentFirstPass takes input that is
//     already bit-reversed; both take the loads of the input as a policy
//     (interleaved pairs, split arrays, columns of rows);
//   - the twiddled passes, in place in the working buffer;
//   - a last pass whose stores are a policy (interleaved pairs, split blocks,
//     split arrays).
// Whatever the policies, every value goes through the same arithmetic in the
// same order, so all forms of a build agree bit for bit.
//
// Working-buffer layout between passes: split blocks of 4 values after the
// first pass in the SSE builds; in the AVX build the first pass already
// arranges two groups of 16 values side by side (group g in the low 128-bit
// halves, g + 1 in the high halves) so that the radix-4 pass at span 4 runs on
// 256-bit registers and leaves split blocks of 8 behind it.
//
// Build sources include this after build_config.h; everything here has
// internal linkage.

#include "FftInternal.h"
#include "FftVectors.h"

#include <cstddef>
#include <cstdint>

namespace VP_NS {
namespace {

using fft::Vec4;
using fft::WideVec;

// One unit in the last place above the float nearest sqrt(1/2).
constexpr float kSqrtHalf = __builtin_bit_cast(float, 0x3F3504F4u);

constexpr int bitReverse3(int j)
{
    return ((j & 1) << 2) | (j & 2) | ((j >> 2) & 1);
}

// rev_r(j) for the slots of a radix-R butterfly (R = 4 or 8).
template <int R>
constexpr int slotWeight(int j)
{
    return R == 4 ? (((j & 1) << 1) | ((j >> 1) & 1)) : bitReverse3(j);
}

inline bool alignedTo(const void* p, std::uintptr_t bytes)
{
    return (reinterpret_cast<std::uintptr_t>(p) & (bytes - 1)) == 0;
}

template <class V, bool Inverse>
struct Arith
{
    using T = typename V::Type;

    // x * w for the forward direction, x * conj(w) for the inverse, with w
    // given by its stored real part and negated sine.
    [[gnu::always_inline]] static void twiddle(T& re, T& im, T wr, T wi)
    {
        if constexpr (!Inverse) {
            const T r = V::sub(V::mul(re, wr), V::mul(im, wi));
            im = V::add(V::mul(im, wr), V::mul(re, wi));
            re = r;
        } else {
            const T r = V::add(V::mul(re, wr), V::mul(im, wi));
            im = V::sub(V::mul(im, wr), V::mul(re, wi));
            re = r;
        }
    }

    // a + i*d when PlusI, else a - i*d.
    template <bool PlusI>
    [[gnu::always_inline]] static void addQuarterTurn(T are, T aim, T dre, T dim, T& ore, T& oim)
    {
        if constexpr (PlusI) {
            ore = V::sub(are, dim);
            oim = V::add(aim, dre);
        } else {
            ore = V::add(are, dim);
            oim = V::sub(aim, dre);
        }
    }

    // a - i*d forward, a + i*d inverse (the quarter turn of the direction),
    // and the opposite turn.
    [[gnu::always_inline]] static void turnSub(T are, T aim, T dre, T dim, T& ore, T& oim)
    {
        addQuarterTurn<Inverse>(are, aim, dre, dim, ore, oim);
    }

    [[gnu::always_inline]] static void turnAdd(T are, T aim, T dre, T dim, T& ore, T& oim)
    {
        addQuarterTurn<!Inverse>(are, aim, dre, dim, ore, oim);
    }

    // Radix-4 butterfly: inputs in slot order (weights 0, 2, 1, 3), outputs
    // Y0 ... Y3 in place.
    [[gnu::always_inline]] static void radix4(T (&re)[4], T (&im)[4])
    {
        const T ur = V::add(re[0], re[1]), ui = V::add(im[0], im[1]);
        const T vr = V::sub(re[0], re[1]), vi = V::sub(im[0], im[1]);
        const T sr = V::add(re[2], re[3]), si = V::add(im[2], im[3]);
        const T dr = V::sub(re[2], re[3]), di = V::sub(im[2], im[3]);
        re[0] = V::add(ur, sr);
        im[0] = V::add(ui, si);
        re[2] = V::sub(ur, sr);
        im[2] = V::sub(ui, si);
        turnSub(vr, vi, dr, di, re[1], im[1]);
        turnAdd(vr, vi, dr, di, re[3], im[3]);
    }

    // Radix-8 butterfly: inputs in slot order (weights 0, 4, 2, 6, 1, 5, 3, 7),
    // outputs Y0 ... Y7 in place.
    [[gnu::always_inline]] static void radix8(T (&re)[8], T (&im)[8])
    {
        T ur[8], ui[8];
        #pragma GCC unroll 8
        for (int j = 0; j < 8; j += 2) {
            ur[j] = V::add(re[j], re[j + 1]);
            ui[j] = V::add(im[j], im[j + 1]);
            ur[j + 1] = V::sub(re[j], re[j + 1]);
            ui[j + 1] = V::sub(im[j], im[j + 1]);
        }
        T vr[8], vi[8];
        #pragma GCC unroll 8
        for (int h = 0; h < 8; h += 4) {
            vr[h] = V::add(ur[h], ur[h + 2]);
            vi[h] = V::add(ui[h], ui[h + 2]);
            vr[h + 2] = V::sub(ur[h], ur[h + 2]);
            vi[h + 2] = V::sub(ui[h], ui[h + 2]);
            turnSub(ur[h + 1], ui[h + 1], ur[h + 3], ui[h + 3], vr[h + 1], vi[h + 1]);
            turnAdd(ur[h + 1], ui[h + 1], ur[h + 3], ui[h + 3], vr[h + 3], vi[h + 3]);
        }
        const T c = V::broadcast(kSqrtHalf);
        const T nc = V::broadcast(-kSqrtHalf);
        // w1 * v5 with w1 = c(1 - i) forward, c(1 + i) inverse.
        const T p5 = V::mul(c, vr[5]), q5 = V::mul(c, vi[5]);
        const T w5r = Inverse ? V::sub(p5, q5) : V::add(p5, q5);
        const T w5i = Inverse ? V::add(p5, q5) : V::sub(q5, p5);
        // w3 * v7 with w3 = -c(1 + i) forward, -c(1 - i) inverse.
        const T p7 = V::mul(nc, vr[7]), q7 = V::mul(nc, vi[7]);
        const T w7r = Inverse ? V::add(p7, q7) : V::sub(p7, q7);
        const T w7i = Inverse ? V::sub(q7, p7) : V::add(p7, q7);

        re[0] = V::add(vr[0], vr[4]);
        im[0] = V::add(vi[0], vi[4]);
        re[4] = V::sub(vr[0], vr[4]);
        im[4] = V::sub(vi[0], vi[4]);
        turnSub(vr[2], vi[2], vr[6], vi[6], re[2], im[2]);
        turnAdd(vr[2], vi[2], vr[6], vi[6], re[6], im[6]);
        re[1] = V::add(vr[1], w5r);
        im[1] = V::add(vi[1], w5i);
        re[5] = V::sub(vr[1], w5r);
        im[5] = V::sub(vi[1], w5i);
        re[3] = V::add(vr[3], w7r);
        im[3] = V::add(vi[3], w7i);
        re[7] = V::sub(vr[3], w7r);
        im[7] = V::sub(vi[3], w7i);
    }

    // Twiddles the slots of one run of V positions from its part of a table
    // section (for each weight 1 ... R-1: V cosines, V negated sines), then
    // combines them.
    template <int R>
    [[gnu::always_inline]] static void twiddledButterfly(T (&re)[R], T (&im)[R], const float* tw)
    {
        #pragma GCC unroll 8
        for (int j = 1; j < R; ++j) {
            const float* t = tw + 2 * (slotWeight<R>(j) - 1) * V::width;
            twiddle(re[j], im[j], V::load(t), V::load(t + V::width));
        }
        if constexpr (R == 4)
            radix4(re, im);
        else
            radix8(re, im);
    }
};

// ---------------------------------------------------------------------------
// First pass: radix 4 at span 1, no twiddles.  Four values of the transform
// (lanes of Vec4) are combined at once; their results are transposed into one
// split block each and stored where the block belongs.

// Float offset of split block b (4 values) in the working buffer as the
// second pass expects it.
inline std::size_t firstPassBlockOffset(std::size_t b)
{
    if constexpr (kFftAvx) {
        // Units of two groups of 16 values: block j of group g at j*8 + (g&1)*4,
        // real parts in the first 32 floats of the unit, imaginary parts after.
        return (b >> 3) * 64 + (b & 3) * 8 + ((b >> 2) & 1) * 4;
    } else {
        return b * 8;
    }
}

inline constexpr std::size_t kFirstPassImagOffset = kFftAvx ? 32 : 4;

// Which of the W consecutive values a load puts in lane l of 128-bit half h:
// the order of V::loadPairs (interleaved input), or the values in order
// (a plain load of split input).
template <class V>
struct PairLanes
{
    static constexpr int offset(int l, int h) { return V::pairLane(l, h); }
};

struct InOrderLanes
{
    static constexpr int offset(int l, int h) { return 4 * h + l; }
};

// x in slot order (weights 0, 2, 1, 3), one transform per lane; stores the
// 4-point results of the lane holding value offset o (Lanes) as block
// blocks[o].
template <class V, bool Inverse, class Lanes>
[[gnu::always_inline]] inline void firstButterflyStore(typename V::Type (&re)[4], typename V::Type (&im)[4], float* work,
                                                       const std::size_t (&blocks)[V::width])
{
    Arith<V, Inverse>::radix4(re, im);
    V::transpose4(re[0], re[1], re[2], re[3]);
    V::transpose4(im[0], im[1], im[2], im[3]);
    #pragma GCC unroll 8
    for (int l = 0; l < 4; ++l) {
        #pragma GCC unroll 8
        for (int h = 0; h < V::halves; ++h) {
            float* block = work + firstPassBlockOffset(blocks[Lanes::offset(l, h)]);
            V::storeHalf(block, re[l], h);
            V::storeHalf(block + kFirstPassImagOffset, im[l], h);
        }
    }
}

// Quarter loads of the natural-order first pass: `width` consecutive complex
// values from value `value` on, as lanes in the order Lanes gives, for each
// of `columns` transforms run side by side.  Interleaved pairs and two split
// arrays hold one.
template <class V>
struct InterleavedQuarterLoad
{
    static constexpr int columns = 1;
    using Lanes = PairLanes<V>;
    const float* src;

    void operator()(std::size_t value, typename V::Type (&re)[1], typename V::Type (&im)[1]) const
    {
        V::loadPairs(src + 2 * value, re[0], im[0]);
    }
};

template <class V>
struct SplitQuarterLoad
{
    static constexpr int columns = 1;
    using Lanes = InOrderLanes;
    const float* srcRe;
    const float* srcIm;

    void operator()(std::size_t value, typename V::Type (&re)[1], typename V::Type (&im)[1]) const
    {
        re[0] = V::loadu(srcRe + value);
        im[0] = V::loadu(srcIm + value);
    }
};

constexpr int reverseLowBits(int x, int bits)
{
    int r = 0;
    for (int b = 0; b < bits; ++b)
        r |= ((x >> b) & 1) << (bits - 1 - b);
    return r;
}

// Input in natural order: the transform of block b takes z[r], z[r + n/4],
// z[r + n/2], z[r + 3n/4] with r = rev(b), the bit-reverse table giving
// 2 rev(r) for r < n/4.  V::width consecutive r are loaded as lanes; the block
// of r + o lies rev(o) n / (4 width) after the block of r (o below the width,
// reversed over its log2(width) bits).  Runs over the whole array.  With
// several columns, column c's blocks go to work + c * columnFloats.
template <class V, class QuarterLoad>
struct NaturalFirstPass
{
    QuarterLoad load;
    const std::int32_t* bitReverseTable;
    std::size_t n;
    std::size_t columnFloats = 0;

    template <bool Inverse>
    void run(float* work) const
    {
        using T = typename V::Type;
        constexpr int W = V::width;
        constexpr int C = QuarterLoad::columns;
        constexpr int bits = W == 8 ? 3 : 2;
        const std::size_t quarter = n / 4;
        const std::size_t step = n / (4 * W);
        // Slot order of the butterfly: weights 0, 2, 1, 3.
        const std::size_t slotQuarter[4] = {0, 2, 1, 3};
        for (std::size_t r = 0; r < quarter; r += W) {
            T re[C][4], im[C][4];
            #pragma GCC unroll 4
            for (int s = 0; s < 4; ++s) {
                T qr[C], qi[C];
                load(r + slotQuarter[s] * quarter, qr, qi);
                #pragma GCC unroll 4
                for (int c = 0; c < C; ++c) {
                    re[c][s] = qr[c];
                    im[c][s] = qi[c];
                }
            }
            const std::size_t b = static_cast<std::size_t>(bitReverseTable[r]) >> 1;
            std::size_t blocks[W];
            #pragma GCC unroll 8
            for (int o = 0; o < W; ++o)
                blocks[o] = b + static_cast<std::size_t>(reverseLowBits(o, bits)) * step;
            #pragma GCC unroll 4
            for (int c = 0; c < C; ++c)
                firstButterflyStore<V, Inverse, typename QuarterLoad::Lanes>(re[c], im[c], work + c * columnFloats, blocks);
        }
    }
};

// Four consecutive complex values of bit-reversed input as Vec4 lanes: from
// interleaved pairs, or from two split arrays.
struct InterleavedRunLoad
{
    const float* data;
    void operator()(std::size_t value, __m128& re, __m128& im) const
    {
        const float* p = data + 2 * value;
        Vec4::deinterleave(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), re, im);
    }
};

struct SplitRunLoad
{
    const float* re;
    const float* im;
    void operator()(std::size_t value, __m128& r, __m128& i) const
    {
        r = _mm_loadu_ps(re + value);
        i = _mm_loadu_ps(im + value);
    }
};

// Input already bit-reversed: block b is the 4-point transform of the four
// adjacent values 4b ... 4b+3.  Works on units of 32 values (8 blocks),
// loading a whole unit before storing, so that data may be the working buffer.
template <class RunLoad>
struct AdjacentFirstPass
{
    RunLoad load;

    template <bool Inverse>
    void run(float* work, std::size_t fromValue, std::size_t toValue) const
    {
        for (std::size_t unit = fromValue; unit < toValue; unit += 32) {
            __m128 re[2][4], im[2][4];
            #pragma GCC unroll 8
            for (int h = 0; h < 2; ++h) {
                #pragma GCC unroll 8
                for (int l = 0; l < 4; ++l)
                    load(unit + 16 * h + 4 * l, re[h][l], im[h][l]);
                Vec4::transpose4(re[h][0], re[h][1], re[h][2], re[h][3]);
                Vec4::transpose4(im[h][0], im[h][1], im[h][2], im[h][3]);
            }
            #pragma GCC unroll 8
            for (int h = 0; h < 2; ++h) {
                const std::size_t b = unit / 4 + 4 * h;
                const std::size_t blocks[4] = {b, b + 1, b + 2, b + 3};
                firstButterflyStore<Vec4, Inverse, InOrderLanes>(re[h], im[h], work, blocks);
            }
        }
    }
};

// ---------------------------------------------------------------------------
// Twiddled passes.

// Where the R sub-transforms of a run lie: in the bit-reversed order of their
// residues (as the passes leave them), or in natural order of residue (as
// separately computed sub-transforms are laid out).
enum class SubTransforms
{
    BitReversed,
    Natural,
};

// A radix-R pass at span L over `values` values of split blocks of V read from
// buf, at the butterfly positions p < positions of each run (positions = span
// for a whole pass); the results go to store(c, re, im) for the V values from
// c on.  Every input of a butterfly is loaded before any of its outputs is
// stored, so the store may target buf itself.
template <class V, bool Inverse, int R, SubTransforms Order = SubTransforms::BitReversed, class Store>
void radixPass(const float* buf, std::size_t values, std::size_t span, std::size_t positions, const float* tw,
               const Store& store)
{
    using T = typename V::Type;
    constexpr int W = V::width;
    for (std::size_t g = 0; g < values; g += R * span) {
        const float* t = tw;
        for (std::size_t p = 0; p < positions; p += W, t += 2 * (R - 1) * W) {
            const float* base = buf + 2 * (g + p);
            T re[R], im[R];
            #pragma GCC unroll 8
            for (int j = 0; j < R; ++j) {
                const std::size_t at = Order == SubTransforms::BitReversed ? j : slotWeight<R>(j);
                re[j] = V::load(base + 2 * at * span);
                im[j] = V::load(base + 2 * at * span + W);
            }
            Arith<V, Inverse>::template twiddledButterfly<R>(re, im, t);
            #pragma GCC unroll 8
            for (int k = 0; k < R; ++k)
                store(g + k * span + p, re[k], im[k]);
        }
    }
}

// The AVX build's radix-4 pass at span 4: two groups of 16 values per step,
// one in each 128-bit half; the 24-float section is loaded once for the pass.
// It leaves split blocks of 8.
template <bool Inverse>
void avxSpanFourPass(float* buf, std::size_t values, const float* tw)
{
#if defined(__AVX__)
    using V = fft::Vec8;
    using A = Arith<V, Inverse>;
    __m256 wr[3], wi[3];
    for (int k = 0; k < 3; ++k) {
        wr[k] = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(tw + 8 * k));
        wi[k] = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(tw + 8 * k + 4));
    }
    for (std::size_t unit = 0; unit < values; unit += 32) {
        float* base = buf + 2 * unit;
        __m256 re[4], im[4];
        #pragma GCC unroll 8
        for (int j = 0; j < 4; ++j) {
            re[j] = V::load(base + 8 * j);
            im[j] = V::load(base + 32 + 8 * j);
        }
        #pragma GCC unroll 8
        for (int j = 1; j < 4; ++j) {
            const int w = slotWeight<4>(j) - 1;
            A::twiddle(re[j], im[j], wr[w], wi[w]);
        }
        A::radix4(re, im);
        // Group g: values 0-7 (Y0, Y1) and 8-15 (Y2, Y3); group g+1 likewise
        // from the high halves.
        for (int half = 0; half < 2; ++half) {
            const int sel = half == 0 ? 0x20 : 0x31;
            float* out = base + 32 * half;
            V::store(out, _mm256_permute2f128_ps(re[0], re[1], sel));
            V::store(out + 8, _mm256_permute2f128_ps(im[0], im[1], sel));
            V::store(out + 16, _mm256_permute2f128_ps(re[2], re[3], sel));
            V::store(out + 24, _mm256_permute2f128_ps(im[2], im[3], sel));
        }
    }
#else
    (void)buf;
    (void)values;
    (void)tw;
#endif
}

// Last-pass stores: V consecutive values c ... c+V-1 given as registers.
template <class V>
struct InterleavedStore
{
    float* dst;
    void operator()(std::size_t c, typename V::Type re, typename V::Type im) const
    {
        V::storeInterleaved(dst + 2 * c, re, im);
    }
};

// Split blocks of V at any address, or aligned (the stores of the passes
// between the first and the last, in the working buffer).
template <class V, bool Aligned = false>
struct SplitStore
{
    float* dst;
    void operator()(std::size_t c, typename V::Type re, typename V::Type im) const
    {
        V::template store<Aligned>(dst + 2 * c, re);
        V::template store<Aligned>(dst + 2 * c + V::width, im);
    }
};

template <class V>
using WorkingStore = SplitStore<V, true>;

// Two arrays, the real parts and the imaginary parts, at any address.
template <class V>
struct SplitArraysStore
{
    float* re;
    float* im;
    void operator()(std::size_t c, typename V::Type r, typename V::Type i) const
    {
        V::storeu(re + c, r);
        V::storeu(im + c, i);
    }
};

// ---------------------------------------------------------------------------
// Pass plan and driver.

struct Pass
{
    int radix;
    std::size_t span;
    const float* twiddles;  // the pass's section
};

struct Plan
{
    Pass passes[20];  // the passes after the first
    int count = 0;
};

inline Plan makePlan(std::size_t n, const float* twiddles)
{
    int m = 0;
    while ((std::size_t{1} << m) < n)
        ++m;
    Plan plan;
    int done = 2;
    while (done < m) {
        const int radix = fftPassRadix(m, done);
        const std::size_t span = std::size_t{1} << done;
        plan.passes[plan.count++] = Pass{radix, span, twiddles};
        twiddles += 2 * (radix - 1) * span;
        done += radix == 8 ? 3 : 2;
    }
    return plan;
}

// Runs one twiddled pass (not the last) over `values` values at buf.
template <bool Inverse>
void runMiddlePass(const Pass& pass, float* buf, std::size_t values)
{
    if (kFftAvx && pass.span == 4) {
        avxSpanFourPass<Inverse>(buf, values, pass.twiddles);
        return;
    }
    const WorkingStore<WideVec> store{buf};
    if (pass.radix == 4)
        radixPass<WideVec, Inverse, 4>(buf, values, pass.span, pass.span, pass.twiddles, store);
    else
        radixPass<WideVec, Inverse, 8>(buf, values, pass.span, pass.span, pass.twiddles, store);
}

template <bool Inverse, class Store>
void runLastPass(const Pass& pass, const float* buf, std::size_t n, const Store& store)
{
    // One group of n values.
    if (pass.radix == 4)
        radixPass<WideVec, Inverse, 4>(buf, n, n / 4, n / 4, pass.twiddles, store);
    else
        radixPass<WideVec, Inverse, 8>(buf, n, n / 8, n / 8, pass.twiddles, store);
}

// The passes of the plan from passes[next] on over n values at buf, the last
// one into store.
template <bool Inverse, class Store>
void runPassesFrom(const Plan& plan, int next, float* buf, std::size_t n, const Store& store)
{
    const int last = plan.count - 1;
    for (; next < last; ++next)
        runMiddlePass<Inverse>(plan.passes[next], buf, n);
    runLastPass<Inverse>(plan.passes[last], buf, n, store);
}

// The stage engine.  firstWhole(work) runs the first pass over the whole
// array; firstBlock(work, from, to) runs it on the values [from, to) only and
// is used instead when the passes run block by block (the first pass of
// bit-reversed input is local to each block).  store receives the results of
// the last pass.
template <bool Inverse, bool FirstPerBlock, class FirstWhole, class FirstBlock, class Store>
void runStages(std::size_t n, const float* twiddles, float* work, const FirstWhole& firstWhole,
               const FirstBlock& firstBlock, const Store& store)
{
    const Plan plan = makePlan(n, twiddles);
    const int last = plan.count - 1;
    int next = 0;
    if (kFftCacheBlocking && n > kFftCacheBlockValues) {
        int inBlock = 0;
        while (inBlock < last
               && static_cast<std::size_t>(plan.passes[inBlock].radix) * plan.passes[inBlock].span
                      <= kFftCacheBlockValues)
            ++inBlock;
        if (!FirstPerBlock)
            firstWhole(work);
        for (std::size_t from = 0; from < n; from += kFftCacheBlockValues) {
            if (FirstPerBlock)
                firstBlock(work, from, from + kFftCacheBlockValues);
            for (int i = 0; i < inBlock; ++i)
                runMiddlePass<Inverse>(plan.passes[i], work + 2 * from, kFftCacheBlockValues);
        }
        next = inBlock;
    } else if (FirstPerBlock) {
        firstBlock(work, std::size_t{0}, n);
    } else {
        firstWhole(work);
    }
    runPassesFrom<Inverse>(plan, next, work, n, store);
}

}  // namespace
}  // namespace VP_NS
