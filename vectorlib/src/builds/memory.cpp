// Clears and copies, compiled once per processor build.  The AVX build clears
// with 32-byte stores and copies with vector moves below 32 KiB and string
// moves above; the SSE builds share one clear and have a copy kernel each.
// Counts are carried in 64 bits inside, so that a float clear's byte count
// (4 len) never wraps.

#include "build_traits.h"

#include "vectorlib/cpu_features.h"
#include "vectorlib/memory.h"

#include <cstddef>
#include <cstdint>

namespace VP_NS {
namespace {

using Byte = unsigned char;
using Count = std::int64_t;

constexpr Count KiB = 1024;
constexpr Count MiB = 1024 * KiB;

inline std::uintptr_t addressOf(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

// ---- fixed-size moves and clears (any alignment unless Aligned) ----------

template <std::size_t N, bool Aligned = false>
inline void move(Byte* d, const Byte* s)
{
    if constexpr (N >= 32 && BuildTraits::avx) {
        for (std::size_t k = 0; k < N; k += 32) {
            const __m256 v = _mm256_loadu_ps(reinterpret_cast<const float*>(s + k));
            if constexpr (Aligned)
                _mm256_store_ps(reinterpret_cast<float*>(d + k), v);
            else
                _mm256_storeu_ps(reinterpret_cast<float*>(d + k), v);
        }
    } else if constexpr (N >= 16) {
        for (std::size_t k = 0; k < N; k += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
            if constexpr (Aligned)
                _mm_store_si128(reinterpret_cast<__m128i*>(d + k), v);
            else
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), v);
        }
    } else {
        __builtin_memcpy(d, s, N);
    }
}

template <std::size_t N, bool Aligned = false>
inline void clear(Byte* d)
{
    if constexpr (N >= 32 && BuildTraits::avx) {
        for (std::size_t k = 0; k < N; k += 32) {
            if constexpr (Aligned)
                _mm256_store_ps(reinterpret_cast<float*>(d + k), _mm256_setzero_ps());
            else
                _mm256_storeu_ps(reinterpret_cast<float*>(d + k), _mm256_setzero_ps());
        }
    } else if constexpr (N >= 16) {
        for (std::size_t k = 0; k < N; k += 16) {
            if constexpr (Aligned)
                _mm_store_ps(reinterpret_cast<float*>(d + k), _mm_setzero_ps());
            else
                _mm_storeu_ps(reinterpret_cast<float*>(d + k), _mm_setzero_ps());
        }
    } else {
        __builtin_memset(d, 0, N);
    }
}

// Pieces of Largest, Largest/2, ..., 1 bytes, forward, each when the count
// has the matching bit (count < 2 Largest).
template <std::size_t Largest>
inline void copyPiecesForward(Byte* d, const Byte* s, Count n)
{
    if (n & Largest) {
        move<Largest>(d, s);
        d += Largest;
        s += Largest;
    }
    if constexpr (Largest > 1)
        copyPiecesForward<Largest / 2>(d, s, n);
}

// Pieces of Smallest, 2 Smallest, ..., 32 bytes taken off the end of the
// range as the bits of the count ask; `end` moves down past them.
template <std::size_t Smallest>
inline void copyPiecesFromEnd(Byte* d, const Byte* s, Count n, Count& end)
{
    if (n & Smallest) {
        end -= Smallest;
        move<Smallest>(d + end, s + end);
    }
    if constexpr (Smallest < 32)
        copyPiecesFromEnd<Smallest * 2>(d, s, n, end);
}

template <std::size_t Largest>
inline void clearPieces(Byte* d, Count n)
{
    if (n & Largest) {
        clear<Largest>(d);
        d += Largest;
    }
    if constexpr (Largest > 1)
        clearPieces<Largest / 2>(d, n);
}

// Ensures the reads of the streaming copies' read-ahead are made.
inline void touch(const Byte* p)
{
    (void)*static_cast<const volatile Byte*>(p);
}

// ---- the SSE builds' cache size ------------------------------------------

// Byte-coded leaf-2 cache descriptors of 512 KiB and more, largest first: a
// size code with high nibble m and low nibble e means m * 2^(e + 18) bytes.
constexpr Byte kDescriptorCodes[] = {
    0xEC, 0xC3,  // 24 MiB
    0xEB, 0x93,  // 18 MiB
    0x4D, 0x16,  // 16 MiB
    0xEA, 0xC2, 0x4C, 0xC2,  // 12 MiB
    0xE4, 0x15, 0xDE, 0x15, 0x4B, 0x15, 0x47, 0x15,  // 8 MiB
    0x4E, 0xC1, 0x4A, 0xC1,  // 6 MiB
    0xE3, 0x14, 0xDD, 0x14, 0xD8, 0x14, 0x49, 0x14, 0x29, 0x14, 0x46, 0x14,  // 4 MiB
    0x48, 0xC0,  // 3 MiB
    0xE2, 0x13, 0xDC, 0x13, 0xD7, 0x13, 0xD2, 0x13, 0x25, 0x13, 0x7D, 0x13, 0x85, 0x13, 0x45, 0x13,  // 2 MiB
    0xD6, 0x12, 0xD1, 0x12, 0x23, 0x12, 0x87, 0x12, 0x7C, 0x12, 0x78, 0x12, 0x84, 0x12, 0x44, 0x12,  // 1 MiB
    0xD0, 0x11, 0x22, 0x11, 0x7B, 0x11, 0x80, 0x11, 0x86, 0x11, 0x3E, 0x11, 0x7F, 0x11, 0x83, 0x11, 0x43, 0x11,  // 512 KiB
    0x00,
};
constexpr std::size_t kDescriptorCount = (sizeof kDescriptorCodes - 1) / 2;

struct DecodedDescriptors
{
    VpCacheDescriptorSize entries[kDescriptorCount + 1];
};

constexpr DecodedDescriptors decodeDescriptors()
{
    DecodedDescriptors out{};
    for (std::size_t i = 0; i < kDescriptorCount; ++i) {
        const Byte code = kDescriptorCodes[2 * i + 1];
        out.entries[i] = {kDescriptorCodes[2 * i], static_cast<std::int32_t>((code >> 4) << ((code & 15) + 18))};
    }
    out.entries[kDescriptorCount] = {0, 0};
    return out;
}

constexpr DecodedDescriptors kDescriptorSizes = decodeDescriptors();
static_assert(kDescriptorCount == 43);

// The leaf-2 cache size (-1 when none is found; only "GenuineIntel"
// processors are asked), optionally divided by the cores that share it.
// Asked of the processor on every call.
Count leaf2CacheBytes(bool perCore)
{
    if (vpIsGenuineIntel() == 0)
        return -1;
    const std::int32_t bytes = vpCacheSizeFromDescriptors(kDescriptorSizes.entries);
    if (bytes < 0)
        return -1;
    std::uint32_t sharing = 1;
    if (perCore && vpCpuidMaxLeaf() >= 4) {
        std::int32_t regs[4];
        vpCpuid(regs, 4, 0);
        sharing = ((static_cast<std::uint32_t>(regs[0]) >> 26) & 63) + 1;
    }
    return static_cast<std::uint32_t>(bytes) / sharing;
}

// ---- AVX build ---------------------------------------------------------------

Byte* zeroNoStreamAvx(Byte* d, Count n)
{
    if (n < 256) {
        clearPieces<128>(d, n);
        return d;
    }
    Byte* p = d;
    if ((addressOf(p) & 31) != 0) {
        clear<32>(p);
        const Count step = 32 - static_cast<Count>(addressOf(p) & 31);
        p += step;
        n -= step;
    }
    if (n < 32 * KiB) {
        for (; n >= 256; n -= 256, p += 256)
            clear<256, true>(p);
        clearPieces<128>(p, n);
        return d;
    }
    if ((n & 63) != 0) {
        clear<64>(p + n - 64);
        n &= ~Count{63};
    }
    for (Byte* q = p + n; q > p; q -= 64)
        clear<64, true>(q - 64);
    return d;
}

void streamingZeroAvx(Byte* d, Count n)
{
    if ((addressOf(d) & 63) != 0) {
        clear<64>(d);
        const Count step = 64 - static_cast<Count>(addressOf(d) & 63);
        d += step;
        n -= step;
    }
    if constexpr (BuildTraits::avx) {
        for (; n >= 64; n -= 64, d += 64) {
            _mm256_stream_ps(reinterpret_cast<float*>(d), _mm256_setzero_ps());
            _mm256_stream_ps(reinterpret_cast<float*>(d + 32), _mm256_setzero_ps());
        }
        if (n & 32) {
            _mm256_stream_ps(reinterpret_cast<float*>(d), _mm256_setzero_ps());
            d += 32;
        }
    }
    if (n & 16) {
        _mm_stream_ps(reinterpret_cast<float*>(d), _mm_setzero_ps());
        d += 16;
    }
    clearPieces<8>(d, n);
    _mm_sfence();
}

Byte* zeroAvx(Byte* d, Count n)
{
    if (n > 2 * MiB) {
        std::int32_t cacheBytes = 0;
        if (vpGetLargestCacheSize(&cacheBytes) == vpOk && cacheBytes > 0 && n > cacheBytes) {
            streamingZeroAvx(d, n);
            return d;
        }
    }
    return zeroNoStreamAvx(d, n);
}

void copyUnrolledAvx(Byte* d, const Byte* s, Count n)
{
    if (n < 256) {
        copyPiecesForward<128>(d, s, n);
        return;
    }
    move<32>(d, s);
    const Count step = 32 - static_cast<Count>(addressOf(d) & 31);
    d += step;
    s += step;
    n -= step;
    if (n < 16 * KiB) {
        for (; n >= 256; n -= 256, d += 256, s += 256)
            move<256, true>(d, s);
        copyPiecesForward<128>(d, s, n);
        return;
    }
    if ((n & 63) != 0) {
        move<64>(d + n - 64, s + n - 64);
        n &= ~Count{63};
    }
    for (Count off = n - 64; off >= 0; off -= 64)
        move<64, true>(d + off, s + off);
}

// String moves of `Unit` bytes (1, 2, 4 or 8).
template <int Unit>
inline void repeatMove(Byte*& d, const Byte*& s, std::uint64_t units)
{
    if constexpr (Unit == 8)
        asm volatile("rep movsq" : "+D"(d), "+S"(s), "+c"(units) : : "memory");
    else if constexpr (Unit == 4)
        asm volatile("rep movsl" : "+D"(d), "+S"(s), "+c"(units) : : "memory");
    else if constexpr (Unit == 2)
        asm volatile("rep movsw" : "+D"(d), "+S"(s), "+c"(units) : : "memory");
    else
        asm volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(units) : : "memory");
}

template <int Unit>
void copyInUnits(Byte* d, const Byte* s, Count n)
{
    // Single moves bring dst to a multiple of Unit ...
    Count head = static_cast<Count>((Unit - (addressOf(d) & (Unit - 1))) & (Unit - 1));
    if (head > n)
        head = n;
    copyPiecesForward<4>(d, s, head);
    d += head;
    s += head;
    n -= head;
    // ... then string moves, then the rest.
    repeatMove<Unit>(d, s, static_cast<std::uint64_t>(n / Unit));
    copyPiecesForward<4>(d, s, n % Unit);
}

void copyBulkAvx(Byte* d, const Byte* s, Count n)
{
    // The direction flag is cleared for the copy and put back afterwards.  The
    // flags are read below the red zone, which a leaf function may be using.
    std::uint64_t flags;
    asm volatile("lea -128(%%rsp), %%rsp\n\tpushfq\n\tpopq %0\n\tlea 128(%%rsp), %%rsp\n\tcld"
                 : "=r"(flags)
                 :
                 : "memory", "cc");
    const std::uintptr_t differ = addressOf(s) ^ addressOf(d);
    if ((differ & 7) == 0)
        copyInUnits<8>(d, s, n);
    else if ((differ & 3) == 0)
        copyInUnits<4>(d, s, n);
    else if ((differ & 1) == 0)
        copyInUnits<2>(d, s, n);
    else
        copyInUnits<1>(d, s, n);
    if ((flags & 0x400) != 0)
        asm volatile("std" : : : "memory", "cc");
}

// ---- SSE builds ----------------------------------------------------------------

// Below 16 bytes: overlapping 8- or 4-byte stores at both ends, or single bytes.
void zeroSmallSse(Byte* d, Count n)
{
    if (n >= 8) {
        clear<8>(d);
        clear<8>(d + n - 8);
    } else if (n >= 4) {
        clear<4>(d);
        clear<4>(d + n - 4);
    } else {
        for (Count i = 0; i < n; ++i)
            d[i] = 0;
    }
}

void streamingZeroSse(Byte* d, Count n)
{
    for (; n >= 16; n -= 16, d += 16)
        _mm_stream_ps(reinterpret_cast<float*>(d), _mm_setzero_ps());
    _mm_sfence();
    zeroSmallSse(d, n);
}

// Stores of 1, 2, 4 and 8 bytes, by the bits of the distance, bring dst to a
// multiple of 16 (n >= 16).
inline void alignForSse(Byte*& p, Count& n)
{
    if ((addressOf(p) & 15) != 0) {
        const Count step = 16 - static_cast<Count>(addressOf(p) & 15);
        clearPieces<8>(p, step);
        p += step;
        n -= step;
    }
}

Byte* zeroSse(Byte* d, Count n)
{
    if (n < 16) {
        zeroSmallSse(d, n);
        return d;
    }
    Byte* p = d;
    alignForSse(p, n);
    if (n >= 64) {
        const Count cacheBytes = n > 512 * KiB ? leaf2CacheBytes(false) : -1;
        if (cacheBytes >= 0 && n >= cacheBytes) {
            streamingZeroSse(p, n);
            return d;
        }
        for (; n >= 64; n -= 64, p += 64)
            clear<64, true>(p);
    }
    for (; n >= 16; n -= 16, p += 16)
        clear<16, true>(p);
    zeroSmallSse(p, n);
    return d;
}

// Below 64 bytes, SSE4.1 form: 32, 16, 8, 4 forward, then up to three single
// bytes at the end.
void copySmallSse41(Byte* d, const Byte* s, Count n)
{
    copyPiecesForward<32>(d, s, n & ~Count{3});
    for (Count i = n - 1; i >= (n & ~Count{3}); --i)
        d[i] = s[i];
}

// Below 64 bytes, SSE3 form: single bytes from the end below 8; otherwise the
// last 8 bytes, then 8-byte moves ending on 8-byte boundaries of dst from the
// end towards the start, and the first 8 bytes when those did not reach it.
void copySmallSse3(Byte* d, const Byte* s, Count n)
{
    if (n < 8) {
        for (Count i = n - 1; i >= 0; --i)
            d[i] = s[i];
        return;
    }
    move<8>(d + n - 8, s + n - 8);
    Count end = static_cast<Count>(((addressOf(d) + static_cast<std::uintptr_t>(n)) & ~std::uintptr_t{7}) -
                                   addressOf(d));
    for (; end >= 8; end -= 8)
        move<8>(d + end - 8, s + end - 8);
    if (end != 0)
        move<8>(d, s);
}

inline void copySmallSse(Byte* d, const Byte* s, Count n)
{
    if constexpr (BuildTraits::id == BuildId::Sse3)
        copySmallSse3(d, s, n);
    else
        copySmallSse41(d, s, n);
}

// Streaming copy to a 16-byte-aligned dst: each 256 KiB block of the source is
// read ahead one byte per `Line` bytes, then copied with non-temporal stores;
// the last part below 256 KiB is read ahead from its end.
template <Count Line>
void streamingCopySse(Byte* d, const Byte* s, Count n)
{
    constexpr Count block = 256 * KiB;
    auto copyStreaming = [&](Count bytes) {
        for (; bytes >= 16; bytes -= 16, n -= 16, d += 16, s += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    };
    while (n >= block) {
        for (Count off = 0; off < block; off += Line)
            touch(s + off);
        copyStreaming(block);
    }
    for (Count off = n - 1; off >= 0; off -= Line)
        touch(s + off);
    copyStreaming(n);
    _mm_sfence();
    copySmallSse(d, s, n);
}

inline void streamingCopyOfBuild(Byte* d, const Byte* s, Count n)
{
    if constexpr (BuildTraits::id == BuildId::Sse3)
        streamingCopySse<128>(d, s, n);
    else
        streamingCopySse<64>(d, s, n);
}

// 64-byte blocks with aligned stores to a 16-byte-aligned dst, forward.
template <bool AlignedLoads>
inline void copyBlocksForward(Byte*& d, const Byte*& s, Count& n)
{
    for (; n >= 64; n -= 64, d += 64, s += 64) {
        for (int k = 0; k < 64; k += 16) {
            __m128i v;
            if constexpr (AlignedLoads)
                v = _mm_load_si128(reinterpret_cast<const __m128i*>(s + k));
            else if constexpr (BuildTraits::id == BuildId::Sse3)
                v = _mm_lddqu_si128(reinterpret_cast<const __m128i*>(s + k));
            else
                v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
            _mm_store_si128(reinterpret_cast<__m128i*>(d + k), v);
        }
    }
}

void copyKernelSse(Byte* d, const Byte* s, Count n)
{
    if (n < 64) {
        copySmallSse(d, s, n);
        return;
    }
    if ((addressOf(d) & 15) != 0) {
        move<16>(d, s);
        const Count step = 16 - static_cast<Count>(addressOf(d) & 15);
        d += step;
        s += step;
        n -= step;
        if (n < 64) {
            copySmallSse(d, s, n);
            return;
        }
    }
    constexpr bool sse3 = BuildTraits::id == BuildId::Sse3;
    if (n >= (sse3 ? 512 * KiB : MiB)) {
        const Count cacheBytes = leaf2CacheBytes(sse3);
        if (cacheBytes >= 0 && n >= cacheBytes / 2) {
            streamingCopyOfBuild(d, s, n);
            return;
        }
    }
    const bool sourceAligned = (addressOf(s) & 15) == 0;
    if (sse3 || !sourceAligned) {
        if (sourceAligned)
            copyBlocksForward<true>(d, s, n);
        else
            copyBlocksForward<false>(d, s, n);
        for (; n >= 16; n -= 16, d += 16, s += 16)
            move<16, true>(d, s);
        copySmallSse(d, s, n);
        return;
    }

    // Both aligned (SSE4.1 form): the direction follows the distance of the
    // two addresses within a page, which keeps loads from waiting on recent
    // stores to the same page offset.
    const Count diff = static_cast<Count>(addressOf(s) & 4095) - static_cast<Count>(addressOf(d) & 4095);
    if ((diff > 0 && diff <= 160) || diff < -3936) {
        copyBlocksForward<true>(d, s, n);
        copyPiecesForward<32>(d, s, n);
        return;
    }
    // From the end: the odd pieces off the end first, then 64-byte blocks
    // towards the start.
    Count end = n;
    copyPiecesFromEnd<1>(d, s, n, end);
    for (; end >= 64; end -= 64)
        move<64, true>(d + end - 64, s + end - 64);
}

}  // namespace

VpStatus vpZeroF32(float* dst, std::int32_t len) noexcept
{
    if (dst == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    UpperHalvesCleared clearUpperHalves;
    const Count bytes = Count{4} * len;
    Byte* d = reinterpret_cast<Byte*>(dst);
    if constexpr (BuildTraits::avx) {
        if (bytes <= 2 * MiB)
            zeroNoStreamAvx(d, bytes);
        else
            zeroAvx(d, bytes);
    } else {
        zeroSse(d, bytes);
    }
    return vpOk;
}

// The unchecked byte routines do nothing for a count below 1: their pieces
// are chosen by the count's bits, which for a negative count would write
// far outside the range.

void* vpZeroBytes(void* dst, std::int32_t nBytes) noexcept
{
    if (nBytes <= 0)
        return dst;
    UpperHalvesCleared clearUpperHalves;
    if constexpr (BuildTraits::avx)
        return zeroAvx(static_cast<Byte*>(dst), nBytes);
    else
        return zeroSse(static_cast<Byte*>(dst), nBytes);
}

VpStatus vpCopyBytes(const void* src, void* dst, std::int32_t nBytes) noexcept
{
    if (src == nullptr || dst == nullptr)
        return vpErrNullPointer;
    if (nBytes <= 0)
        return vpErrLength;
    UpperHalvesCleared clearUpperHalves;
    if constexpr (BuildTraits::avx) {
        if (nBytes < 32 * KiB)
            copyUnrolledAvx(static_cast<Byte*>(dst), static_cast<const Byte*>(src), nBytes);
        else
            copyBulkAvx(static_cast<Byte*>(dst), static_cast<const Byte*>(src), nBytes);
    } else {
        copyKernelSse(static_cast<Byte*>(dst), static_cast<const Byte*>(src), nBytes);
    }
    return vpOk;
}

namespace vpMemoryDetail {

void streamingZero(void* dst, std::int64_t nBytes) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    if constexpr (BuildTraits::avx)
        streamingZeroAvx(static_cast<Byte*>(dst), nBytes);
    else {
        Byte* p = static_cast<Byte*>(dst);
        Count n = nBytes;
        alignForSse(p, n);
        streamingZeroSse(p, n);
    }
}

}  // namespace vpMemoryDetail

#if defined(VP_BUILD_AVX)

void* vpZeroBytesNoStream(void* dst, std::int32_t nBytes) noexcept
{
    if (nBytes <= 0)
        return dst;
    UpperHalvesCleared clearUpperHalves;
    return zeroNoStreamAvx(static_cast<Byte*>(dst), nBytes);
}

void* vpCopyBytesUnrolled(const void* src, void* dst, std::int32_t nBytes) noexcept
{
    if (nBytes <= 0)
        return dst;
    UpperHalvesCleared clearUpperHalves;
    copyUnrolledAvx(static_cast<Byte*>(dst), static_cast<const Byte*>(src), nBytes);
    return dst;
}

void* vpCopyBytesBulk(const void* src, void* dst, std::int32_t nBytes) noexcept
{
    if (nBytes <= 0)
        return dst;
    copyBulkAvx(static_cast<Byte*>(dst), static_cast<const Byte*>(src), nBytes);
    return dst;
}

#else

void* vpCopyBytesKernel(const void* src, void* dst, std::int32_t nBytes) noexcept
{
    if (nBytes > 0)
        copyKernelSse(static_cast<Byte*>(dst), static_cast<const Byte*>(src), nBytes);
    return dst;
}

namespace vpMemoryDetail {

void streamingCopy(const void* src, void* dst, std::int64_t nBytes) noexcept
{
    streamingCopyOfBuild(static_cast<Byte*>(dst), static_cast<const Byte*>(src), nBytes);
}

const VpCacheDescriptorSize* descriptorCodeTable() noexcept
{
    return kDescriptorSizes.entries;
}

}  // namespace vpMemoryDetail

#endif

}  // namespace VP_NS
