#pragma once

#include <cstddef>

// Aligned allocation for every sample, spectrum and work buffer of the
// foundation and the engines. All requests go through three replaceable hooks
// so tests (and embedders) can substitute the platform allocator.

using AlignedAllocateHook = void* (*)(std::size_t bytes, std::size_t alignment);
using AlignedReallocateHook = void* (*)(void* block, std::size_t bytes, std::size_t alignment);
using AlignedFreeHook = void (*)(void* block);

extern AlignedAllocateHook allocateHook;
extern AlignedReallocateHook reallocateHook;
extern AlignedFreeHook freeHook;

// Platform defaults: posix_memalign/free. A 0-byte request yields a valid,
// freeable block rather than a failure.
void* defaultAlignedMalloc(std::size_t bytes, std::size_t alignment);
// Moves the contents into a new block with the requested alignment; on failure
// returns null and leaves the old block untouched.
void* defaultAlignedRealloc(void* block, std::size_t bytes, std::size_t alignment);
void defaultAlignedFree(void* block);

// Throw std::bad_alloc when the hook returns null. `alignment` is a power of two.
void* allocateAligned(std::size_t bytes, std::size_t alignment);
void* reallocateAligned(void* block, std::size_t bytes, std::size_t alignment);
void freeAligned(void* block);
void freeAlignedNoThrow(void* block) noexcept;

// Float buffers aligned for the installed kernel level (through the kernel table).
float* allocateFloats(int count);
// Frees the block; the caller's pointer is left as it is.
void freeFloats(float* block);
