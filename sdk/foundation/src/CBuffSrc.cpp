/*
 * Buffers multi-channel floats in one power-of-two ring per channel, plus one block of caller
 * input that is read in place. After init has built the rings, setInput moves the unread rest of
 * the previous block into them and then notes the new channel pointers. peek and advance treat the
 * ring contents followed by the pending block as one stream, oldest first. The caller's samples
 * must therefore stay valid until they are read, flushed or dropped.
 */
#include "foundation/CBuffSrc.h"

#include "foundation/AlignedAllocator.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t kAlignment = 8;
constexpr int kLargestCapacity = 1 << 30;

template <typename T>
T** allocatePointers(int n)
{
    auto** array = static_cast<T**>(allocateAligned(static_cast<std::size_t>(n) * sizeof(T*), kAlignment));
    // The null entries let releaseMemory run over a partly filled ring array, because destroyRing
    // skips null.
    std::fill_n(array, n, nullptr);
    return array;
}

// Rounds up by doubling: 1000 gives 1024 and 1024 stays 1024. init refuses anything above 1 << 30,
// so the shift cannot overflow.
int powerOfTwoAtLeast(int n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

CRingBuffer* createRing(int requestedCapacity)
{
    auto* ring = new (allocateAligned(sizeof(CRingBuffer), kAlignment)) CRingBuffer;
    ring->capacity = powerOfTwoAtLeast(requestedCapacity);
    // With a power-of-two capacity, a bitwise and does the wrapping: capacity 8 gives mask 7, and
    // position 9 becomes 1.
    ring->mask = ring->capacity - 1;
    try {
        ring->data = static_cast<float*>(
            allocateAligned(static_cast<std::size_t>(ring->capacity) * sizeof(float), kAlignment));
    } catch (...) {
        // The ring is not in the rings array yet, so the cleanup in init could not reach it.
        freeAligned(ring);
        throw;
    }
    return ring;
}

void destroyRing(CRingBuffer* ring)
{
    if (ring == nullptr)
        return;
    freeAlignedNoThrow(ring->data);
    freeAlignedNoThrow(ring);
}

// Copies n samples of a ring starting at `from` into dst, wrapping at the end.
void copyOut(const CRingBuffer& ring, int from, float* dst, int n)
{
    // With capacity 8, from 6 and n 5, two samples come from the end and three from the start.
    // Without a wrap the second copy has length zero.
    const int first = std::min(n, ring.capacity - from);
    std::memcpy(dst, ring.data + from, static_cast<std::size_t>(first) * sizeof(float));
    std::memcpy(dst + first, ring.data, static_cast<std::size_t>(n - first) * sizeof(float));
}

// Appends n samples at the ring's write position, wrapping at the end.
void copyIn(CRingBuffer& ring, const float* src, int n)
{
    // There is no check for free space here; flushPending makes sure beforehand that unread
    // samples are not overwritten.
    const int first = std::min(n, ring.capacity - ring.write);
    std::memcpy(ring.data + ring.write, src, static_cast<std::size_t>(first) * sizeof(float));
    std::memcpy(ring.data, src + first, static_cast<std::size_t>(n - first) * sizeof(float));
    ring.write = (ring.write + n) & ring.mask;
}

} // namespace

CBuffSrc::~CBuffSrc()
{
    releaseMemory();
}

bool CBuffSrc::init(int newNumChannels, int capacity, int initialFill, bool clear)
{
    if (newNumChannels < 1 || capacity < 1 || capacity > kLargestCapacity)
        return false;

    if (newNumChannels != numChannels || capacity != ringCapacity) {
        releaseMemory();
        try {
            numChannels = newNumChannels;
            ringCapacity = capacity;
            pendingInput = allocatePointers<const float>(numChannels);
            rings = allocatePointers<CRingBuffer>(numChannels);
            for (int c = 0; c < numChannels; ++c)
                rings[c] = createRing(capacity);
        } catch (...) {
            // No half-built source: every ring exists or none does.
            releaseMemory();
            throw;
        }
    }

    for (int c = 0; c < numChannels; ++c) {
        CRingBuffer& ring = *rings[c];
        if (clear)
            std::fill_n(ring.data, ring.capacity, 0.0f);
        ring.read = 0;
        // The stream starts with initialFill frames counted as stored, which are silence when
        // clear is set. A fill equal to the ring size is masked to 0.
        ring.write = initialFill & ring.mask;
    }
    return true;
}

// Copies only the channel pointers, not the samples. A false result leaves the earlier block
// pending, so the caller can read some frames and try again.
bool CBuffSrc::setInput(const float* const* channels, int numFrames)
{
    if (channels == nullptr || rings == nullptr || numFrames < 0)
        return false;
    // Replacing a block whose rest could not be kept would lose that rest.
    if (!flushPending())
        return false;
    std::copy_n(channels, numChannels, pendingInput);
    pendingCount = numFrames;
    return true;
}

bool CBuffSrc::peek(float* const* out, int numFrames) const
{
    if (rings == nullptr || numFrames < 0)
        return false;
    if (numFrames == 0)
        return true;
    // Stored frames are older, so they go first: with 3 stored and 10 pending, a request for 5
    // takes 3 from the rings and 2 from the block. A request that cannot be met in full fails
    // before out is written.
    const int fromRings = std::min(numFrames, getNumStored());
    const int fromPending = std::min(pendingUnread(), numFrames - fromRings);
    if (fromRings + fromPending < numFrames)
        return false;
    for (int c = 0; c < numChannels; ++c) {
        const CRingBuffer& ring = *rings[c];
        copyOut(ring, ring.read, out[c], fromRings);
        if (fromPending > 0)
            std::memcpy(out[c] + fromRings, pendingInput[c] + pendingRead,
                        static_cast<std::size_t>(fromPending) * sizeof(float));
    }
    return true;
}

bool CBuffSrc::advance(int numFrames)
{
    if (rings == nullptr || numFrames < 0)
        return false;
    const int stored = getNumStored();
    if (numFrames > stored + pendingUnread())
        return false;
    const int fromRings = std::min(numFrames, stored);
    for (int c = 0; c < numChannels; ++c)
        rings[c]->read = (rings[c]->read + fromRings) & rings[c]->mask;
    // Whatever the rings could not cover is skipped in the caller's block by moving the read
    // offset.
    pendingRead += numFrames - fromRings;
    return true;
}

bool CBuffSrc::flushPending()
{
    if (pendingCount == 0) {
        dropPending();
        return true;
    }
    if (rings == nullptr)
        return false;
    const int unread = pendingUnread();
    const int total = getNumStored() + unread;
    // The requested capacity can be smaller than the ring, and a completely full ring would have
    // equal read and write positions, just like an empty one. Capacity 1000 uses a ring of 1024
    // and holds 1000 frames; capacity 1024 holds only 1023.
    if (total > ringCapacity || total >= rings[0]->capacity)
        return false;
    for (int c = 0; c < numChannels; ++c)
        copyIn(*rings[c], pendingInput[c] + pendingRead, unread);
    dropPending();
    return true;
}

// Drains the rings only. Pending input is not included unless flushPending has moved it into the
// rings first.
int CBuffSrc::readAvailable(float* const* out)
{
    const int stored = getNumStored();
    if (stored > 0) {
        peek(out, stored);
        advance(stored);
    }
    return stored;
}

void CBuffSrc::releaseMemory()
{
    // The caller's last block may already be gone: never read it here.
    dropPending();
    if (rings != nullptr)
        for (int c = 0; c < numChannels; ++c)
            destroyRing(rings[c]);
    freeAlignedNoThrow(rings);
    freeAlignedNoThrow(pendingInput);
    rings = nullptr;
    pendingInput = nullptr;
    // The counts are reset last, because dropPending and the ring loop need the old channel count.
    numChannels = 0;
    ringCapacity = 0;
}

void CBuffSrc::dropPending()
{
    if (pendingInput != nullptr)
        std::fill_n(pendingInput, numChannels, nullptr);
    pendingRead = 0;
    pendingCount = 0;
}
