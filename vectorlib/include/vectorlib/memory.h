#pragma once

// Allocation, clears and copies.
//
// vpMalloc returns a 32-byte-aligned block (null for a size of 0 or less, or
// when the allocator fails); vpFree releases it (null is ignored).  Both go
// through vpAllocatorHooks and serve every build.
//
// The clears and copies exist in each build.  Ranges larger than the
// processor's cache are written with non-temporal (streaming) stores and a
// store fence; smaller ranges with ordinary stores, so the data stays cached:
//   AVX build     clears above 2 MiB and above the largest cache size;
//                 copies never stream (string moves from 32 KiB on).
//   SSE builds    clears above 512 KiB of at least the leaf-2 cache size;
//                 copies of at least half that size (SSE4.1 from 1 MiB on,
//                 SSE3 from 512 KiB on and per core).
// The cache size is asked of "GenuineIntel" processors only; elsewhere
// nothing streams.
//
// vpZeroF32 and vpCopyBytes check their arguments (null -> vpErrNullPointer,
// then a length below 1 -> vpErrLength, nothing written); the byte routines
// returning void* trust their callers: the count is at least 1 and source and
// destination do not overlap.

#include "vectorlib/builds.h"
#include "vectorlib/cpu_features.h"

#include <cstddef>

struct VpAllocatorHooks
{
    void* (*allocate)(std::size_t);
    void* (*allocateZeroed)(std::size_t, std::size_t);
    void* (*reallocate)(void*, std::size_t);
    void (*release)(void*);
};

// Initially the C library's malloc, calloc, realloc and free.
extern VpAllocatorHooks vpAllocatorHooks;

void* vpMalloc(std::int32_t nBytes) noexcept;
void vpFree(void* p) noexcept;

VP_DECLARE_IN_BUILDS(
    VpStatus vpZeroF32(float* dst, std::int32_t len) noexcept;
    void* vpZeroBytes(void* dst, std::int32_t nBytes) noexcept;
    VpStatus vpCopyBytes(const void* src, void* dst, std::int32_t nBytes) noexcept;
)

namespace vpAvx {
// Clears with ordinary stores, whatever the size.
void* vpZeroBytesNoStream(void* dst, std::int32_t nBytes) noexcept;
// The copies behind vpCopyBytes: vector moves below 32 KiB, string moves from
// 32 KiB on.
void* vpCopyBytesUnrolled(const void* src, void* dst, std::int32_t nBytes) noexcept;
void* vpCopyBytesBulk(const void* src, void* dst, std::int32_t nBytes) noexcept;
}  // namespace vpAvx

namespace vpSse41 {
void* vpCopyBytesKernel(const void* src, void* dst, std::int32_t nBytes) noexcept;
}
namespace vpSse3 {
void* vpCopyBytesKernel(const void* src, void* dst, std::int32_t nBytes) noexcept;
}

// The streaming loops themselves, reachable without the cache-size decision so
// that tests can check the bytes they write on any processor.  nBytes >= 64;
// the copy's destination must be 16-byte aligned.
VP_DECLARE_IN_BUILDS(
    namespace vpMemoryDetail {
    void streamingZero(void* dst, std::int64_t nBytes) noexcept;
    }
)

#define VP_DECLARE_SSE_MEMORY_DETAIL                                                    \
    namespace vpMemoryDetail {                                                          \
    void streamingCopy(const void* src, void* dst, std::int64_t nBytes) noexcept;       \
    /* The byte-coded cache table of the clears and copies, decoded. */                 \
    const VpCacheDescriptorSize* descriptorCodeTable() noexcept;                        \
    }
namespace vpSse41 { VP_DECLARE_SSE_MEMORY_DETAIL }
namespace vpSse3 { VP_DECLARE_SSE_MEMORY_DETAIL }
#undef VP_DECLARE_SSE_MEMORY_DETAIL
