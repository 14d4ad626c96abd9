// Stand-alone bit-reverse permutations, for the paths that split the
// reordering from the radix stages, on elements of 4, 8 or 16 bytes (the
// complex floats of the real FFT are the 8-byte case).  One 16-byte
// instruction sequence per element width serves all three builds; elements
// are moved whole, as bits, whatever their type.
//
// Block forms: element e = q (n/4) + 4j + c, with the quarter q and the
// element c inside a run of four both 2 bits wide, maps to
// (rev(c), rev(j), rev(q)), so block j (one run of four elements in each
// quarter) and block rev(j) exchange contents, each transposed with both
// indices 2-bit reversed.  The transpose is done in registers: every element
// is read once and written once.
//
// Pair form: element e = h (n/2) + 2k + l maps to (l, rev(k), h), so the four
// elements of k and the four elements of rev(k) exchange crosswise, driven by
// a list of the pairs and of the self-reversed k.

#include "FftBuild.h"
#include "FftInternal.h"

#include <cstddef>
#include <cstdint>

namespace VP_NS {
namespace {

using Byte = unsigned char;

inline __m128 load16(const Byte* p)
{
    return _mm_loadu_ps(reinterpret_cast<const float*>(p));
}

inline void store16(Byte* p, __m128 v)
{
    _mm_storeu_ps(reinterpret_cast<float*>(p), v);
}

// Halves of two registers.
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

// A 4 x 4 block of elements of E bytes: run q (elements q*n/4 + 4j ... + 3) as
// E/4 registers.
template <int E>
struct Block
{
    __m128 run[4][E / 4];
};

template <int E>
inline Block<E> loadBlock(const Byte* base, std::size_t quarterBytes)
{
    Block<E> b;
    #pragma GCC unroll 8
    for (int q = 0; q < 4; ++q) {
        #pragma GCC unroll 4
        for (int v = 0; v < E / 4; ++v)
            b.run[q][v] = load16(base + q * quarterBytes + 16 * v);
    }
    return b;
}

// Stores B'[r][c] = A[rev(c)][rev(r)].
template <int E>
inline void storeTransposed(const Block<E>& a, Byte* base, std::size_t quarterBytes)
{
    if constexpr (E == 4) {
        // Rows in the order A[rev(c)], transposed: row x holds A[rev(c)][x].
        __m128 t0 = a.run[0][0], t1 = a.run[2][0], t2 = a.run[1][0], t3 = a.run[3][0];
        _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
        const __m128 t[4] = {t0, t1, t2, t3};
        #pragma GCC unroll 4
        for (int r = 0; r < 4; ++r)
            store16(base + r * quarterBytes, t[reverse2(r)]);
    } else if constexpr (E == 8) {
        #pragma GCC unroll 4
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
            store16(base + r * quarterBytes, first);
            store16(base + r * quarterBytes + 16, second);
        }
    } else {
        static_assert(E == 16);
        #pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) {
            #pragma GCC unroll 4
            for (int c = 0; c < 4; ++c)
                store16(base + r * quarterBytes + 16 * c, a.run[reverse2(c)][reverse2(r)]);
        }
    }
}

// Eight elements: 3-bit reversal, the table is not read.  Every element is
// read before any is written, so src may be dst.
template <int E>
inline void permuteEight(const Byte* src, Byte* dst)
{
    Byte v[8 * E];
    __builtin_memcpy(v, src, sizeof v);
    constexpr int rev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    #pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        __builtin_memcpy(dst + E * k, v + E * rev3[k], E);
}

// The block forms.  The table gives, for block j, 8 rev(j) (8 times the index
// of its partner block).  In place, the blocks are visited from the last down
// and a partner below the current block is skipped (its pair is already
// done).  A copy of up to the gather threshold walks the source backwards and
// scatters its writes; a larger one gathers its reads and walks the
// destination forwards.  Below 8 elements nothing is done.
template <int E, bool InPlace>
void permuteBlocks(const Byte* src, Byte* dst, std::size_t n, const std::int32_t* table)
{
    UpperHalvesCleared clearUpperHalves;
    if (n == 8) {
        permuteEight<E>(src, dst);
        return;
    }
    constexpr std::size_t kGatherAbove = E == 4 ? 131072 : 65536;
    constexpr std::size_t kBlockBytes = 4 * E;
    const std::size_t blocks = n / 16;
    const std::size_t quarterBytes = n / 4 * E;
    const bool descending = InPlace || n <= kGatherAbove;
    for (std::size_t step = 0; step < blocks; ++step) {
        const std::size_t j = descending ? blocks - 1 - step : step;
        const std::size_t k = static_cast<std::size_t>(table[j]) >> 3;
        if constexpr (InPlace) {
            if (k < j)
                continue;
            const Block<E> a = loadBlock<E>(dst + kBlockBytes * j, quarterBytes);
            if (k == j) {
                storeTransposed(a, dst + kBlockBytes * j, quarterBytes);
                continue;
            }
            const Block<E> b = loadBlock<E>(dst + kBlockBytes * k, quarterBytes);
            storeTransposed(a, dst + kBlockBytes * k, quarterBytes);
            storeTransposed(b, dst + kBlockBytes * j, quarterBytes);
        } else if (descending) {
            storeTransposed(loadBlock<E>(src + kBlockBytes * j, quarterBytes), dst + kBlockBytes * k, quarterBytes);
        } else {
            storeTransposed(loadBlock<E>(src + kBlockBytes * k, quarterBytes), dst + kBlockBytes * j, quarterBytes);
        }
    }
}

// The four elements of k, (0, k, 0), (0, k, 1), (1, k, 0), (1, k, 1): the
// pair at element 2k (top) and the pair at element n/2 + 2k (bottom).
template <int E>
struct Quad
{
    __m128 top[E == 4 ? 1 : E / 8];
    __m128 bottom[E == 4 ? 1 : E / 8];
};

template <int E>
inline Quad<E> loadQuad(const Byte* data, std::size_t halfBytes, std::size_t pairBytes)
{
    Quad<E> q;
    if constexpr (E == 4) {
        q.top[0] = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + pairBytes)));
        q.bottom[0] = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + halfBytes + pairBytes)));
    } else {
        #pragma GCC unroll 2
        for (int v = 0; v < E / 8; ++v) {
            q.top[v] = load16(data + pairBytes + 16 * v);
            q.bottom[v] = load16(data + halfBytes + pairBytes + 16 * v);
        }
    }
    return q;
}

// Stores new (h, ., l) = old (l, ., h).
template <int E>
inline void storeCrossed(const Quad<E>& q, Byte* data, std::size_t halfBytes, std::size_t pairBytes)
{
    if constexpr (E == 4) {
        const __m128i x = _mm_unpacklo_epi32(_mm_castps_si128(q.top[0]), _mm_castps_si128(q.bottom[0]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(data + pairBytes), x);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(data + halfBytes + pairBytes), _mm_unpackhi_epi64(x, x));
    } else if constexpr (E == 8) {
        store16(data + pairBytes, lowHalves(q.top[0], q.bottom[0]));
        store16(data + halfBytes + pairBytes, highHalves(q.top[0], q.bottom[0]));
    } else {
        store16(data + pairBytes, q.top[0]);
        store16(data + pairBytes + 16, q.bottom[0]);
        store16(data + halfBytes + pairBytes, q.top[1]);
        store16(data + halfBytes + pairBytes + 16, q.bottom[1]);
    }
}

// The pair form, in place (src = dst) or into a separate destination.  The
// list holds n/4 + 1 entries: the pairs (4k, 4 rev(k)) with k < rev(k), a 0
// (k = 0, its own reversal), the other self-reversed 4k, and a final 0.  The
// walk is bounded by the list's length as well as by its zeros.  In place,
// fewer than 4 elements stay as they are; a copy of fewer than 8 is written
// directly.
template <int E>
void permutePairs(const Byte* src, Byte* dst, std::size_t n, const std::int32_t* pairList)
{
    UpperHalvesCleared clearUpperHalves;
    if (src != dst && n < 8) {
        constexpr int order4[4] = {0, 2, 1, 3};
        for (std::size_t i = 0; i < n; ++i)
            __builtin_memcpy(dst + E * i, src + E * (n == 4 ? order4[i] : i), E);
        return;
    }
    if (n < 4)
        return;
    const std::size_t halfBytes = n / 2 * E;
    // A list entry 4k is the offset of element 2k in units of E/2 bytes.
    const auto pairAt = [](std::int32_t entry) { return static_cast<std::size_t>(entry) * (E / 2); };
    const std::size_t entries = n / 4 + 1;
    std::size_t i = 0;
    for (; i + 1 < entries && pairList[i] != 0; i += 2) {
        const std::size_t k = pairAt(pairList[i]);
        const std::size_t c = pairAt(pairList[i + 1]);
        const Quad<E> a = loadQuad<E>(src, halfBytes, k);
        const Quad<E> b = loadQuad<E>(src, halfBytes, c);
        storeCrossed(a, dst, halfBytes, c);
        storeCrossed(b, dst, halfBytes, k);
    }
    storeCrossed(loadQuad<E>(src, halfBytes, 0), dst, halfBytes, 0);
    for (++i; i < entries && pairList[i] != 0; ++i) {
        const std::size_t k = pairAt(pairList[i]);
        storeCrossed(loadQuad<E>(src, halfBytes, k), dst, halfBytes, k);
    }
}

template <class T>
const Byte* bytes(const T* p)
{
    return reinterpret_cast<const Byte*>(p);
}

template <class T>
Byte* bytes(T* p)
{
    return reinterpret_cast<Byte*>(p);
}

std::size_t elements(std::int64_t count)
{
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

}  // namespace

// Complex floats (8 bytes), the forms the large-order path calls.
void fftBitReversePermuteInPlace(float* data, std::uint32_t n, const std::int32_t* table)
{
    permuteBlocks<8, true>(bytes(data), bytes(data), n, table);
}

void fftBitReversePermuteCopy(const float* src, float* dst, std::uint32_t n, const std::int32_t* table)
{
    permuteBlocks<8, false>(bytes(src), bytes(dst), n, table);
}

void fftBitReversePermutePairs(float* data, std::uint32_t n, const std::int32_t* pairList)
{
    permutePairs<8>(bytes(data), bytes(data), n, pairList);
}

// The other element widths, from the group table.
void fftBitReverseInPlaceF32(float* data, std::int64_t count, const std::int32_t* table)
{
    permuteBlocks<4, true>(bytes(data), bytes(data), elements(count), table);
}

void fftBitReverseF32(const float* src, float* dst, std::int64_t count, const std::int32_t* table)
{
    permuteBlocks<4, false>(bytes(src), bytes(dst), elements(count), table);
}

void fftBitReverseInPlaceF64(double* data, std::int64_t count, const std::int32_t* table)
{
    permuteBlocks<8, true>(bytes(data), bytes(data), elements(count), table);
}

void fftBitReverseF64(const double* src, double* dst, std::int64_t count, const std::int32_t* table)
{
    permuteBlocks<8, false>(bytes(src), bytes(dst), elements(count), table);
}

void fftBitReverseInPlaceFc64(VpComplexF64* data, std::int64_t count, const std::int32_t* table)
{
    permuteBlocks<16, true>(bytes(data), bytes(data), elements(count), table);
}

void fftBitReverseFc64(const VpComplexF64* src, VpComplexF64* dst, std::int64_t count, const std::int32_t* table)
{
    permuteBlocks<16, false>(bytes(src), bytes(dst), elements(count), table);
}

// ... and from the swap table.
void fftBitReverseSwapInPlaceS32(std::int32_t* data, std::int64_t count, const std::int32_t* table)
{
    permutePairs<4>(bytes(data), bytes(data), elements(count), table);
}

void fftBitReverseSwapInPlaceF32(float* data, std::int64_t count, const std::int32_t* table)
{
    permutePairs<4>(bytes(data), bytes(data), elements(count), table);
}

void fftBitReverseSwapS32(const std::int32_t* src, std::int32_t* dst, std::int64_t count, const std::int32_t* table)
{
    permutePairs<4>(bytes(src), bytes(dst), elements(count), table);
}

void fftBitReverseSwapInPlaceSc32(VpComplexS32* data, std::int64_t count, const std::int32_t* table)
{
    permutePairs<8>(bytes(data), bytes(data), elements(count), table);
}

void fftBitReverseSwapSc32(const VpComplexS32* src, VpComplexS32* dst, std::int64_t count, const std::int32_t* table)
{
    permutePairs<8>(bytes(src), bytes(dst), elements(count), table);
}

void fftBitReverseSwapInPlaceF64(double* data, std::int64_t count, const std::int32_t* table)
{
    permutePairs<8>(bytes(data), bytes(data), elements(count), table);
}

void fftBitReverseSwapInPlaceFc64(VpComplexF64* data, std::int64_t count, const std::int32_t* table)
{
    permutePairs<16>(bytes(data), bytes(data), elements(count), table);
}

}  // namespace VP_NS
