/*
 * Exercises the aligned heap functions, whose work goes through replaceable global hooks. It
 * checks the alignment of small and empty requests, the exception raised when a hook returns null,
 * and how many bytes a reallocation carries over. The hooks are shared by the whole process, so a
 * test that swaps them has to put them back.
 */
#include "foundation/AlignedAllocator.h"
#include "foundation/KernelTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <malloc.h>
#include <new>

namespace {

void* failingAllocate(std::size_t, std::size_t) { return nullptr; }
void* failingReallocate(void*, std::size_t, std::size_t) { return nullptr; }

// Member initialisers take the snapshot, so declare the guard before assigning any hook. Its
// destructor also runs when a fatal assertion returns early from the test.
struct HookGuard
{
    AlignedAllocateHook a = allocateHook;
    AlignedReallocateHook r = reallocateHook;
    AlignedFreeHook f = freeHook;
    ~HookGuard()
    {
        allocateHook = a;
        reallocateHook = r;
        freeHook = f;
    }
};

bool aligned(const void* p, std::size_t a) { return reinterpret_cast<std::uintptr_t>(p) % a == 0; }

} // namespace

TEST(AlignedAllocator, HonoursAlignmentAndZeroBytes)
{
    for (std::size_t alignment : {8u, 16u, 32u, 64u}) {
        for (std::size_t bytes : {0u, 1u, 4u, 1000u}) {
            void* p = allocateAligned(bytes, alignment);
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(aligned(p, alignment)) << alignment;
            freeAligned(p);
        }
    }
    freeAligned(nullptr);
    freeAlignedNoThrow(nullptr);
}

TEST(AlignedAllocator, FailingHooksThrowAndKeepTheOldBlock)
{
    HookGuard guard;
    // Allocated while the normal hooks are still installed, since the failing ones could not
    // provide a block to preserve.
    void* old = allocateAligned(16, 16);
    std::memset(old, 0x5a, 16);

    allocateHook = &failingAllocate;
    reallocateHook = &failingReallocate;
    EXPECT_THROW(allocateAligned(64, 16), std::bad_alloc);
    EXPECT_THROW(allocateFloats(4), std::bad_alloc);
    // Throwing instead of returning null matters here: the caller's pointer is not overwritten, so
    // the block stays reachable.
    EXPECT_THROW(reallocateAligned(old, 1 << 20, 16), std::bad_alloc);

    // The old block is still the caller's and still holds its contents.
    const auto* bytes = static_cast<unsigned char*>(old);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bytes[i], 0x5a);
    freeAligned(old);
}

TEST(AlignedAllocator, ReallocationCopiesExactlyTheSharedBytes)
{
    const struct
    {
        std::size_t from, to, alignment;
    } cases[] = {
        // Shrinking inside one heap chunk (20 and 13 bytes both get 24 usable
        // ones): a copy of the old length would stay inside the new block,
        // where the check below sees it instead of a crash.
        {20, 13, 16},
        {16, 16384, 32},
        {1000, 4096, 32},
        {4096, 1000, 16},
        {16384, 8, 32},
    };
    unsigned char seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " bytes");
        // The seed takes the values 1, 41, 81, 121 and 161, so no two cases expect the same byte
        // at the same index and leftovers of an earlier case cannot pass for this one.
        const auto pattern = [&](std::size_t i) { return static_cast<unsigned char>(i * 7 + seed); };
        auto* p = static_cast<unsigned char*>(allocateAligned(c.from, c.alignment));
        for (std::size_t i = 0; i < c.from; ++i)
            p[i] = pattern(i);
        p = static_cast<unsigned char*>(reallocateAligned(p, c.to, c.alignment));
        EXPECT_TRUE(aligned(p, c.alignment));
        const std::size_t shared = std::min(c.from, c.to);
        for (std::size_t i = 0; i < shared; ++i)
            ASSERT_EQ(p[i], pattern(i)) << i;
        // Bytes past the new size, up to the block's usable end (none under
        // the sanitizers), must not all carry the old contents.
        const std::size_t end = std::min(c.from, malloc_usable_size(p));
        // For 20 -> 13 with 24 usable bytes, end is 20 and bytes 13 to 19 are compared. Single
        // bytes may match by chance, so only a complete match fails, and the margin demands at
        // least five of them. Growing cases never get here.
        if (end > c.to + 4) {
            std::size_t copied = 0;
            for (std::size_t i = c.to; i < end; ++i)
                copied += p[i] == pattern(i) ? 1 : 0;
            ASSERT_LT(copied, end - c.to) << "bytes past the new size were copied";
        }
        freeAligned(p);
        seed = static_cast<unsigned char>(seed + 40);
    }
}

TEST(AlignedAllocator, NegativeFloatCountFails)
{
    EXPECT_THROW(allocateFloats(-1), std::bad_alloc);
}

TEST(AlignedAllocator, FreeSlotClearsAndToleratesNull)
{
    void* slot = nullptr;
    // Takes the address of the slot so that it can reset the pointer itself; the first call finds
    // it already null.
    KernelTable::freeFloats(&slot);
    EXPECT_EQ(slot, nullptr);
    slot = allocateFloats(8);
    KernelTable::freeFloats(&slot);
    EXPECT_EQ(slot, nullptr);
}
