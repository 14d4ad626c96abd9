/*
 * Hands out aligned heap blocks through three replaceable function pointers whose defaults sit on
 * posix_memalign and free. The throwing wrappers turn a null result from a hook into
 * std::bad_alloc, and the free wrappers just forward. A block must go back to the allocator it
 * came from, so the hooks belong together as a set. The float helpers bypass the hooks and go
 * through whatever KernelTable has installed.
 */
#include "foundation/AlignedAllocator.h"

#include "foundation/KernelTable.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

namespace {
constexpr std::size_t kMinAlignment = sizeof(void*);

std::size_t effectiveAlignment(std::size_t alignment)
{
    // posix_memalign needs a power-of-two multiple of sizeof(void*).
    return alignment < kMinAlignment ? kMinAlignment : alignment;
}
} // namespace

void* defaultAlignedMalloc(std::size_t bytes, std::size_t alignment)
{
    void* block = nullptr;
    // A zero-byte request still returns a unique block so that callers can
    // treat null strictly as failure.
    if (posix_memalign(&block, effectiveAlignment(alignment), bytes == 0 ? 1 : bytes) != 0)
        return nullptr;
    return block;
}

// Moves the data to a new block each time, since plain realloc does not promise the alignment.
// When it returns null for a non-null block, the old block is untouched and still belongs to the
// caller.
void* defaultAlignedRealloc(void* block, std::size_t bytes, std::size_t alignment)
{
    if (block == nullptr)
        return defaultAlignedMalloc(bytes, alignment);
    void* fresh = defaultAlignedMalloc(bytes, alignment);
    if (fresh == nullptr)
        return nullptr;
    // The usable size can exceed what was once requested, but copying the smaller size stays
    // inside both blocks: 104 usable bytes grown to 400 copy 104, shrunk to 40 copy 40.
    const std::size_t oldBytes = malloc_usable_size(block);
    std::memcpy(fresh, block, oldBytes < bytes ? oldBytes : bytes);
    std::free(block);
    return fresh;
}

void defaultAlignedFree(void* block)
{
    std::free(block);
}

AlignedAllocateHook allocateHook = &defaultAlignedMalloc;
AlignedReallocateHook reallocateHook = &defaultAlignedRealloc;
AlignedFreeHook freeHook = &defaultAlignedFree;

void* allocateAligned(std::size_t bytes, std::size_t alignment)
{
    void* block = allocateHook(bytes, alignment);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void* reallocateAligned(void* block, std::size_t bytes, std::size_t alignment)
{
    void* fresh = reallocateHook(block, bytes, alignment);
    if (fresh == nullptr)
        throw std::bad_alloc();
    return fresh;
}

void freeAligned(void* block)
{
    freeHook(block);
}

void freeAlignedNoThrow(void* block) noexcept
{
    freeHook(block);
}

float* allocateFloats(int count)
{
    return KernelTable::allocFloats(count);
}

void freeFloats(float* block)
{
    void* local = block;
    KernelTable::freeFloats(&local);
}
