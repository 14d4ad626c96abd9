#include "foundation/AlignedAllocator.h"
#include "foundation/KernelTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

void* failingAllocate(std::size_t, std::size_t) { return nullptr; }
void* failingReallocate(void*, std::size_t, std::size_t) { return nullptr; }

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
    void* old = allocateAligned(16, 16);
    std::memset(old, 0x5a, 16);

    allocateHook = &failingAllocate;
    reallocateHook = &failingReallocate;
    EXPECT_THROW(allocateAligned(64, 16), std::bad_alloc);
    EXPECT_THROW(allocateFloats(4), std::bad_alloc);
    EXPECT_THROW(reallocateAligned(old, 1 << 20, 16), std::bad_alloc);

    // The old block is still the caller's and still holds its contents.
    const auto* bytes = static_cast<unsigned char*>(old);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bytes[i], 0x5a);
    freeAligned(old);
}

TEST(AlignedAllocator, ReallocationKeepsContentsAndAlignment)
{
    auto* p = static_cast<float*>(allocateAligned(4 * sizeof(float), 32));
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<float>(i + 1);
    p = static_cast<float*>(reallocateAligned(p, 4096 * sizeof(float), 32));
    EXPECT_TRUE(aligned(p, 32));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p[i], static_cast<float>(i + 1));
    p = static_cast<float*>(reallocateAligned(p, 2 * sizeof(float), 32));
    EXPECT_EQ(p[1], 2.0f);
    freeAligned(p);
}

TEST(AlignedAllocator, NegativeFloatCountFails)
{
    EXPECT_THROW(allocateFloats(-1), std::bad_alloc);
}

TEST(AlignedAllocator, FreeSlotClearsAndToleratesNull)
{
    void* slot = nullptr;
    KernelTable::freeFloats(&slot);
    EXPECT_EQ(slot, nullptr);
    slot = allocateFloats(8);
    KernelTable::freeFloats(&slot);
    EXPECT_EQ(slot, nullptr);
}
