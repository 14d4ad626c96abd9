// The drivers of the large-order path: the complex transform of 2^m values,
// m above the radix kernels' reach, as a bit reversal followed by one or two
// levels of sub-transforms and column-block combination.  Compiled once per
// build; the forward and inverse drivers are one procedure over the
// direction's radix kernel, block passes and scale flag.
//
// A level of order L is 2^s rows of d = 2^(L-s) values.  Its rows, given in
// bit-reversed order, are transformed first (by the level below, through the
// direction's step, or by the radix kernel for bit-reversed input, which
// leaves split blocks); then the last s decimation-in-time stages run one
// column block of w columns at a time in the work buffer, with the level's
// twiddles read strictly in sequence.  Only the top level writes interleaved
// pairs back.
//
// Offsets are 64-bit throughout: at orders 28 and 29 the arrays span more
// than 2^31 bytes.

#include "FftBuild.h"

#include "FftLarge.h"
#include "vectorlib/arithmetic.h"
#include "vectorlib/memory.h"

#include <cstddef>

namespace VP_NS {
namespace {

constexpr std::size_t pow2(std::int32_t k)
{
    return std::size_t{1} << k;
}

struct Direction
{
    void (*radix)(float*, std::uint32_t, const float*, float*, std::int32_t);
    void (*radix8)(float*, std::int32_t, std::int32_t, const float*);
    void (*radix4)(float*, std::int32_t, std::int32_t, const float*);
    void (*step)(const VpRealFftSpec*, float*, std::int32_t, std::int32_t, std::uint8_t*);
    bool scaled;
};

Direction forwardOf(const VpRealFftSpec* spec)
{
    return {fftRadixForwardBitReversed, fftBlockPassRadix8Forward, fftBlockPassRadix4Forward,
            fftRealForwardLargeStep, spec->scaleForward != 0};
}

Direction inverseOf(const VpRealFftSpec* spec)
{
    return {fftRadixInverseBitReversed, fftBlockPassRadix8Inverse, fftBlockPassRadix4Inverse,
            fftRealInverseLargeStep, spec->scaleInverse != 0};
}

// ---- bit reversal --------------------------------------------------------

// The 2^m values as 64 rows of R = 2^(m-6) values; block i is the 64 x 64
// sub-grid at column 64 i, and its partner lies at column table[i].  Moving a
// block: gather, reverse the 12 bits of its 4096 values with the pair list,
// scatter at the partner's place.
class BlockedReversal
{
public:
    BlockedReversal(std::int32_t m, const std::int32_t* table, float* work)
        : table_(table), pairList_(table + pow2(m - 12)), blocks_(pow2(m - 12)),
          stride_(static_cast<std::int32_t>(pow2(m - 6))), first_(work), second_(work + 2 * 4096)
    {
    }

    void inPlace(float* data) const
    {
        for (std::size_t i = 0; i < blocks_; ++i) {
            const std::size_t own = 64 * i;
            const auto partner = static_cast<std::size_t>(table_[i]);
            if (own > partner)
                continue;  // exchanged at the partner's index
            load(data + 2 * own, first_);
            if (own == partner) {
                store(data + 2 * own, first_);
                continue;
            }
            load(data + 2 * partner, second_);
            store(data + 2 * partner, first_);
            store(data + 2 * own, second_);
        }
    }

    void copy(const float* src, float* dst) const
    {
        for (std::size_t i = 0; i < blocks_; ++i) {
            load(src + 2 * static_cast<std::size_t>(table_[i]), first_);
            store(dst + 2 * 64 * i, first_);
        }
    }

private:
    void load(const float* at, float* half) const
    {
        fftBlockGather(at, half, stride_, 64, 64);
        fftBitReversePermutePairs(half, 4096, pairList_);
    }

    void store(float* at, const float* half) const { fftBlockScatter(at, half, stride_, 64, 64, 0); }

    const std::int32_t* table_;
    const std::int32_t* pairList_;
    std::size_t blocks_;
    std::int32_t stride_;
    float* first_;
    float* second_;
};

// Copies 8 * 2^m bytes in pieces that the byte copy's length can hold.
void copyValues(const float* src, float* dst, std::int32_t m)
{
    const std::size_t bytes = 8 * pow2(m);
    const std::size_t piece = kFftReversalCopyBytes;
    for (std::size_t done = 0; done < bytes; done += piece) {
        const std::size_t left = bytes - done;
        const auto length = static_cast<std::int32_t>(left < piece ? left : piece);
        static_cast<void>(vpCopyBytes(reinterpret_cast<const std::uint8_t*>(src) + done,
                                      reinterpret_cast<std::uint8_t*>(dst) + done, length));
    }
}

// dst[e] = src[rev_m(e)].
void bitReverse(const float* src, float* dst, std::int32_t m, const std::int32_t* table, float* work)
{
    const auto n = static_cast<std::uint32_t>(pow2(m));
    if (m < kFftFirstBlockedReversal) {
        if (src == dst) {
            fftBitReversePermuteInPlace(dst, n, table);
        } else if (m >= kFftFirstCopiedPlainReversal) {
            copyValues(src, dst, m);
            fftBitReversePermuteInPlace(dst, n, table);
        } else {
            fftBitReversePermuteCopy(src, dst, n, table);
        }
        return;
    }
    const BlockedReversal reversal(m, table, work);
    if (src == dst) {
        reversal.inPlace(dst);
    } else if (m >= kFftFirstCopiedReversal) {
        copyValues(src, dst, m);
        reversal.inPlace(dst);
    } else {
        reversal.copy(src, dst);
    }
}

// ---- levels --------------------------------------------------------------

// Transforms in place the 2^L values at data, given in bit-reversed order as
// interleaved pairs; leaves them in natural order, as split blocks below the
// top level (depth 0) and as interleaved pairs at it.  The drivers run it at
// the top, the steps below.
void runLevel(const Direction& dir, const VpRealFftSpec* spec, float* data, std::int32_t L,
              std::int32_t depth, std::uint8_t* workBytes)
{
    float* const work = reinterpret_cast<float*>(workBytes);
    const FftLevelShape shape = fftLargeLevel(L);
    const std::int32_t s = shape.split;
    const std::int32_t rowOrder = L - s;
    const std::size_t d = pow2(rowOrder);
    const std::size_t n = pow2(s);
    const std::size_t w = pow2(shape.blockOrder - s);

    for (std::size_t i = 0; i < n; ++i) {
        float* const row = data + 2 * i * d;
        if (rowOrder > kFftLargeBaseOrder) {
            dir.step(spec, row, rowOrder, depth + 1, workBytes);
        } else {
            dir.radix(row, static_cast<std::uint32_t>(d), spec->twiddles, work, 0);
            // Each base transform is scaled while it is still in cache.
            if (dir.scaled)
                static_cast<void>(vpMulScalarInPlaceF32(spec->scale, row, static_cast<std::int32_t>(2 * d)));
        }
    }

    const float* tw = spec->levelTwiddles[depth];
    const auto stride = static_cast<std::int32_t>(d);
    const auto rows = static_cast<std::int32_t>(n);
    const auto cols = static_cast<std::int32_t>(w);
    for (std::size_t c0 = 0; c0 < d; c0 += w) {
        fftBlockGather(data + 2 * c0, work, stride, rows, cols);
        std::size_t span = w;
        std::size_t groups = n;
        for (std::int32_t left = s; left > 0;) {
            const std::int32_t radix = fftLevelStageRadix(left);
            left -= radix == 4 ? 2 : 3;
            groups /= radix;
            const auto o = static_cast<std::int32_t>(span);
            const auto g = static_cast<std::int32_t>(groups);
            if (radix == 8) {
                dir.radix8(work, o, g, tw);
                tw += 2 * 7 * span;
            } else {
                dir.radix4(work, o, g, tw);
                tw += 2 * (groups > 1 ? 3 : 1) * span;
            }
            span *= radix;
        }
        fftBlockScatter(data + 2 * c0, work, stride, rows, cols, depth == 0 ? 1 : 0);
    }
}

void runTransform(const Direction& dir, const VpRealFftSpec* spec, const float* src, float* dst,
                  std::int32_t m, std::uint8_t* work)
{
    bitReverse(src, dst, m, spec->bitReverseTable, reinterpret_cast<float*>(work));
    runLevel(dir, spec, dst, m, 0, work);
}

}  // namespace

void fftRealForwardLarge(const VpRealFftSpec* spec, const float* src, float* dst, std::int32_t m,
                         std::uint8_t* work)
{
    runTransform(forwardOf(spec), spec, src, dst, m, work);
}

void fftRealInverseLarge(const VpRealFftSpec* spec, const float* src, float* dst, std::int32_t m,
                         std::uint8_t* work)
{
    runTransform(inverseOf(spec), spec, src, dst, m, work);
}

void fftRealForwardLargeStep(const VpRealFftSpec* spec, float* data, std::int32_t L, std::int32_t depth,
                             std::uint8_t* work)
{
    runLevel(forwardOf(spec), spec, data, L, depth, work);
}

void fftRealInverseLargeStep(const VpRealFftSpec* spec, float* data, std::int32_t L, std::int32_t depth,
                             std::uint8_t* work)
{
    runLevel(inverseOf(spec), spec, data, L, depth, work);
}

}  // namespace VP_NS
