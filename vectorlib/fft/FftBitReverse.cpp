// Stand-alone bit-reverse permutations of n interleaved complex values, for
// the paths that split the reordering from the radix stages.  One 16-byte
// instruction sequence serves all three builds.
//
// Block forms: value e = q (n/4) + 4j + c, with the quarter q and the value c
// inside a run of four both 2 bits wide, maps to (rev(c), rev(j), rev(q)), so
// block j (one run of four values in each quarter) and block rev(j) exchange
// contents, each transposed with both indices 2-bit reversed.  The transpose
// works on the 8-byte halves of 16-byte registers: every value is read once
// and written once.
//
// Pair form: value e = h (n/2) + 2k + l maps to (l, rev(k), h), so the four
// values of k and the four values of rev(k) exchange crosswise, driven by a
// list of the pairs and of the self-reversed k.

#include "FftBuild.h"
#include "FftInternal.h"

#include <cstddef>
#include <cstdint>

namespace VP_NS {
namespace {

// Halves of two registers of two complex values each.
inline __m128 lowHalves(__m128 x, __m128 y)
{
    return _mm_movelh_ps(x, y);
}

inline __m128 highHalves(__m128 x, __m128 y)
{
    return _mm_movehl_ps(y, x);
}

constexpr int reverse2(int x)
{
    return ((x & 1) << 1) | (x >> 1);
}

// A 4 x 4 block: run q (values q*n/4 + 4j ... + 3) as two registers.
struct Block
{
    __m128 run[4][2];
};

inline Block loadBlock(const float* base, std::size_t quarterFloats)
{
    Block b;
    #pragma GCC unroll 8
    for (int q = 0; q < 4; ++q) {
        b.run[q][0] = _mm_loadu_ps(base + q * quarterFloats);
        b.run[q][1] = _mm_loadu_ps(base + q * quarterFloats + 4);
    }
    return b;
}

// Stores B'[r][c] = A[rev(c)][rev(r)].
inline void storeTransposed(const Block& a, float* base, std::size_t quarterFloats)
{
    #pragma GCC unroll 8
    for (int r = 0; r < 4; ++r) {
        const int rr = reverse2(r);
        const int v = rr >> 1;
        __m128 first, second;  // (A[0][rr], A[2][rr]) and (A[1][rr], A[3][rr])
        if (rr & 1) {
            first = highHalves(a.run[0][v], a.run[2][v]);
            second = highHalves(a.run[1][v], a.run[3][v]);
        } else {
            first = lowHalves(a.run[0][v], a.run[2][v]);
            second = lowHalves(a.run[1][v], a.run[3][v]);
        }
        _mm_storeu_ps(base + r * quarterFloats, first);
        _mm_storeu_ps(base + r * quarterFloats + 4, second);
    }
}

// Eight values: 3-bit reversal, the table is not read.
inline void permuteEight(const float* src, float* dst)
{
    std::uint64_t v[8];
    __builtin_memcpy(v, src, sizeof v);
    constexpr int rev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    #pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        __builtin_memcpy(dst + 2 * k, &v[rev3[k]], sizeof(std::uint64_t));
}

// The block forms.  The table gives, for block j, the float offset 8 rev(j)
// of its partner.  In place, the blocks are visited from the last down and a
// partner below the current block is skipped (its pair is already done).  A
// copy of up to 65536 values walks the source backwards and scatters its
// writes; a larger one gathers its reads and walks the destination forwards.
template <bool InPlace>
void permuteBlocks(const float* src, float* dst, std::size_t n, const std::int32_t* table)
{
    UpperHalvesCleared clearUpperHalves;
    if (n == 8) {
        permuteEight(src, dst);
        return;
    }
    const std::size_t blocks = n / 16;
    const std::size_t quarterFloats = n / 2;
    const bool descending = InPlace || n <= 65536;
    for (std::size_t step = 0; step < blocks; ++step) {
        const std::size_t j = descending ? blocks - 1 - step : step;
        const std::size_t k = static_cast<std::size_t>(table[j]) >> 3;
        if constexpr (InPlace) {
            if (k < j)
                continue;
            const Block a = loadBlock(dst + 8 * j, quarterFloats);
            if (k == j) {
                storeTransposed(a, dst + 8 * j, quarterFloats);
                continue;
            }
            const Block b = loadBlock(dst + 8 * k, quarterFloats);
            storeTransposed(a, dst + 8 * k, quarterFloats);
            storeTransposed(b, dst + 8 * j, quarterFloats);
        } else {
            storeTransposed(loadBlock(src + 8 * j, quarterFloats), dst + 8 * k, quarterFloats);
        }
    }
}

// The four values of k, (0, k, 0), (0, k, 1), (1, k, 0), (1, k, 1), as two
// registers at floats 4k and n + 4k.
struct Quad
{
    __m128 top;
    __m128 bottom;
};

inline Quad loadQuad(const float* data, std::size_t n, std::size_t offset)
{
    return Quad{_mm_loadu_ps(data + offset), _mm_loadu_ps(data + n + offset)};
}

// Stores new (h, ., l) = old (l, ., h).
inline void storeCrossed(const Quad& q, float* data, std::size_t n, std::size_t offset)
{
    _mm_storeu_ps(data + offset, lowHalves(q.top, q.bottom));
    _mm_storeu_ps(data + n + offset, highHalves(q.top, q.bottom));
}

}  // namespace

void fftBitReversePermuteInPlace(float* data, std::uint32_t n, const std::int32_t* table)
{
    permuteBlocks<true>(data, data, n, table);
}

void fftBitReversePermuteCopy(const float* src, float* dst, std::uint32_t n, const std::int32_t* table)
{
    permuteBlocks<false>(src, dst, n, table);
}

// The pair list holds n/4 + 1 entries: the pairs (4k, 4 rev(k)) with
// k < rev(k), a 0 (k = 0, its own reversal), the other self-reversed 4k, and a
// final 0.  The walk is bounded by the list's length as well as by its zeros.
void fftBitReversePermutePairs(float* data, std::uint32_t n, const std::int32_t* pairList)
{
    UpperHalvesCleared clearUpperHalves;
    if (n < 4)
        return;
    const std::size_t entries = std::size_t{n} / 4 + 1;
    std::size_t i = 0;
    for (; i + 1 < entries && pairList[i] != 0; i += 2) {
        const auto k = static_cast<std::size_t>(pairList[i]);
        const auto c = static_cast<std::size_t>(pairList[i + 1]);
        const Quad a = loadQuad(data, n, k);
        const Quad b = loadQuad(data, n, c);
        storeCrossed(a, data, n, c);
        storeCrossed(b, data, n, k);
    }
    storeCrossed(loadQuad(data, n, 0), data, n, 0);
    for (++i; i < entries && pairList[i] != 0; ++i) {
        const auto k = static_cast<std::size_t>(pairList[i]);
        storeCrossed(loadQuad(data, n, k), data, n, k);
    }
}

}  // namespace VP_NS
