/*
 * Replaces the global allocation operators with malloc and free, and makes one chosen allocation
 * fail. A test arms a size threshold; the first request that reaches it resets the threshold and
 * throws, and later requests succeed again.
 */
#include "FailingAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> failThreshold{0}; // 0: disarmed
}

// A minBytes of 0 arms nothing, since zero is the disarmed value.
void failNextAllocationOfAtLeast(std::size_t minBytes)
{
    failThreshold = minBytes;
}

void disarmAllocationFailure()
{
    failThreshold = 0;
}

// Every unaligned form of the global operators is replaced together, so that
// each block goes back to the allocator it came from.
namespace {
void* allocateOrThrow(std::size_t bytes)
{
    // The exchange succeeds only while the threshold is unchanged, so when several threads
    // allocate at once just one of them takes the failure.
    std::size_t threshold = failThreshold.load();
    if (threshold != 0 && bytes >= threshold && failThreshold.compare_exchange_strong(threshold, 0))
        throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhaustion, so an empty request takes one
    // byte.
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes))
        return p;
    throw std::bad_alloc();
}

void* allocateOrNull(std::size_t bytes) noexcept
{
    try {
        return allocateOrThrow(bytes);
    } catch (...) {
        return nullptr;
    }
}
} // namespace

void* operator new(std::size_t bytes) { return allocateOrThrow(bytes); }
void* operator new[](std::size_t bytes) { return allocateOrThrow(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocateOrNull(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return allocateOrNull(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
