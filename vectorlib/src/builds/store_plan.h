#pragma once

// The AVX build's store plan for writing one repeating pattern over a byte
// range with ordinary stores, shared by the clears and the value fills:
//
//   below 256 bytes   pieces of 128, 64, 32, 16, 8, ... down to the element
//                     size, from the start, one for each bit of the count;
//   from 256 bytes    one unaligned 32-byte store at the start to reach a
//                     32-byte boundary, then
//                       below 32 KiB: 256-byte steps of aligned 32-byte
//                       stores and the rest in pieces as above;
//                       from 32 KiB: two unaligned 32-byte stores covering
//                       the last 64 bytes when the count is not a multiple
//                       of 64, then 64-byte steps of aligned 16-byte stores
//                       from the end towards the start.
//
// The pattern repeats every element (1, 2 or 4 bytes) and every store starts
// a whole number of elements from the start, so each byte gets its own value.
// Nothing outside [d, d + n) is written; n is a multiple of the element size.

#include "build_traits.h"

#include <cstddef>
#include <cstdint>

namespace VP_NS {
namespace {  // one copy per source: templates here would otherwise be emitted
             // as weak symbols whose names start with their return type
namespace storePlan {

template <std::size_t N, bool Aligned = false>
inline void put(unsigned char* d, __m256 pattern)
{
    if constexpr (N >= 32) {
        for (std::size_t k = 0; k < N; k += 32) {
            if constexpr (Aligned)
                _mm256_store_ps(reinterpret_cast<float*>(d + k), pattern);
            else
                _mm256_storeu_ps(reinterpret_cast<float*>(d + k), pattern);
        }
    } else if constexpr (N >= 16) {
        for (std::size_t k = 0; k < N; k += 16) {
            if constexpr (Aligned)
                _mm_store_ps(reinterpret_cast<float*>(d + k), _mm256_castps256_ps128(pattern));
            else
                _mm_storeu_ps(reinterpret_cast<float*>(d + k), _mm256_castps256_ps128(pattern));
        }
    } else {
        alignas(32) unsigned char bytes[32];
        _mm256_store_ps(reinterpret_cast<float*>(bytes), pattern);
        __builtin_memcpy(d, bytes, N);
    }
}

// One piece per bit of n from Largest down to Smallest, from the start.
template <std::size_t Largest, std::size_t Smallest>
inline void pieces(unsigned char* d, std::int64_t n, __m256 pattern)
{
    if (n & Largest) {
        put<Largest>(d, pattern);
        d += Largest;
    }
    if constexpr (Largest > Smallest)
        pieces<Largest / 2, Smallest>(d, n, pattern);
}

template <std::size_t Element>
inline void fill(unsigned char* d, std::int64_t n, __m256 pattern)
{
    if (n < 256) {
        pieces<128, Element>(d, n, pattern);
        return;
    }
    const std::uintptr_t misaligned = reinterpret_cast<std::uintptr_t>(d) & 31;
    if (misaligned != 0) {
        put<32>(d, pattern);
        d += 32 - misaligned;
        n -= static_cast<std::int64_t>(32 - misaligned);
    }
    if (n < 32768) {
        for (; n >= 256; n -= 256, d += 256)
            put<256, true>(d, pattern);
        pieces<128, Element>(d, n, pattern);
        return;
    }
    if ((n & 63) != 0) {
        put<64>(d + n - 64, pattern);
        n &= ~std::int64_t{63};
    }
    for (unsigned char* q = d + n; q > d; q -= 64)
        put<64, true>(q - 64, pattern);
}

}  // namespace storePlan
}  // namespace
}  // namespace VP_NS
