/*
 * Checks how a kernel level is chosen and installed, rather than what the kernels compute. Made-up
 * processor descriptions go through selectKernelLevel, a plain mapping from features and cap to a
 * level, and through initKernelTableWithFeatures, which installs slots into the one table shared
 * by the process. A lowered level stays lowered until the table is reset, so a test that changes
 * it resets before each fresh start and restores it at the end. The other tests look at the table
 * as start-up left it, including under an emulated processor.
 */
#include "foundation/AlignedAllocator.h"
#include "foundation/KernelTable.h"
#include "foundation/KernelTableTesting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr unsigned kSse3 = 1u << 0, kSse42 = 1u << 20, kOsxsave = 1u << 27, kAvx = 1u << 28;
// This bit belongs to EDX of CPUID leaf 1, the four above to ECX, so they go into different
// arguments of features.
constexpr unsigned kSse2 = 1u << 26;

ProcessorFeatures features(unsigned ecx, unsigned edx, unsigned long long mask, unsigned long long xcr0)
{
    ProcessorFeatures f;
    f.leaf1Ecx = ecx;
    f.leaf1Edx = edx;
    f.featureMask = mask;
    f.xcr0 = xcr0;
    return f;
}

// AVX needs more than its CPUID bit: the operating system must save the wide registers, which bits
// 1 and 2 of xcr0 report. The value 0x7 has both set.
const ProcessorFeatures kAvxMachine = features(kSse3 | kSse42 | kOsxsave | kAvx, kSse2, 3ull << 8, 0x7);
const ProcessorFeatures kSse42Machine = features(kSse3 | kSse42, kSse2, 0, 0);
const ProcessorFeatures kSse3Machine = features(kSse3, kSse2, 0, 0);
const ProcessorFeatures kSse2Machine = features(0, kSse2, 0, 0);

// Restores the table on each way out of a test, including the return of a failed ASSERT.
struct Restore
{
    ~Restore()
    {
        restoreKernelTableForTesting();
    }
};

} // namespace

TEST(KernelLevelSelection, FollowsProcessorAndCap)
{
    struct Case
    {
        const char* what;
        ProcessorFeatures f;
        int cap;
        int level;
    };
    // xcr0 of 0x3 lacks bit 2, the AVX state, so the processor bit alone must not select level 6.
    // The fallback is level 5, not 0, since SSE4.2 is still there.
    const ProcessorFeatures avxWithoutOsSupport = features(kSse3 | kSse42 | kOsxsave | kAvx, kSse2, 1ull << 8, 0x3);
    const ProcessorFeatures avxMaskMissing = features(kSse3 | kSse42 | kOsxsave | kAvx, kSse2, 0, 0x7);
    // A negative cap means no cap, and one above the processor's level changes nothing. Caps 3 to
    // 5 lower the level to themselves, and below 3 only the generic level 0 is left. SSE2 without
    // SSE3 gets 0 even with cap 3.
    const Case cases[] = {
        {"avx, no cap", kAvxMachine, -1, 6},
        {"avx, other negative cap", kAvxMachine, -7, 6},
        {"avx, cap 7", kAvxMachine, 7, 6},
        {"avx, cap 5", kAvxMachine, 5, 5},
        {"avx, cap 4", kAvxMachine, 4, 4},
        {"avx, cap 3", kAvxMachine, 3, 3},
        {"avx, cap 2", kAvxMachine, 2, 0},
        {"avx, cap 0", kAvxMachine, 0, 0},
        {"avx state not saved by OS", avxWithoutOsSupport, -1, 5},
        {"avx bits missing from the mask", avxMaskMissing, -1, 5},
        {"sse4.2", kSse42Machine, -1, 5},
        {"sse3", kSse3Machine, -1, 4},
        {"sse3 capped at 3", kSse3Machine, 3, 3},
        {"sse2 only", kSse2Machine, -1, 0},
        {"sse2 only, cap 3", kSse2Machine, 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(selectKernelLevel(c.f, c.cap), c.level) << c.what;
}

TEST(KernelTable, IsSetUpBeforeMainWithEverySlot)
{
    ASSERT_GE(kernelLevel, 0);
    void* slots[] = {
        (void*)KernelTable::allocFloats, (void*)KernelTable::freeFloats, (void*)KernelTable::setZero,
        (void*)KernelTable::maxWithIndex, (void*)KernelTable::minWithIndex, (void*)KernelTable::mean,
        (void*)KernelTable::stdDev, (void*)KernelTable::rms, (void*)KernelTable::maxEvery,
        (void*)KernelTable::add, (void*)KernelTable::addScalar, (void*)KernelTable::subtract,
        (void*)KernelTable::multiply, (void*)KernelTable::multiplyScalar, (void*)KernelTable::divide,
        (void*)KernelTable::addProduct, (void*)KernelTable::abs, (void*)KernelTable::exp,
        (void*)KernelTable::sqrt, (void*)KernelTable::lnWithFloor, (void*)KernelTable::dotProduct,
        (void*)KernelTable::thresholdBelow, (void*)KernelTable::thresholdAbove,
        (void*)KernelTable::packFromSplit, (void*)KernelTable::unpackToSplit,
        (void*)KernelTable::complexAdd, (void*)KernelTable::packedMultiply,
        (void*)KernelTable::noOperation, (void*)KernelTable::packedPhase,
        (void*)KernelTable::packedMultiplyAdd, (void*)KernelTable::packedMagnitude,
        (void*)KernelTable::packedConjugate, (void*)KernelTable::wrapPhase, (void*)KernelTable::sinCos,
        (void*)KernelTable::realIndex, (void*)KernelTable::imagIndex, (void*)KernelTable::fftCreate,
        (void*)KernelTable::fftDestroy};
    // Ties the list to the loop's count below; a slot added to the table must be added here by
    // hand, with the number raised.
    static_assert(sizeof(slots) / sizeof(slots[0]) == 38);
    for (std::size_t i = 0; i < 38; ++i)
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
}

TEST(KernelTable, FirstCallsAndCapsNeverRaiseTheLevel)
{
    Restore restore;
    // Only levels that are built can be installed; the installed level is
    // never above what the processor and the cap allow.
    for (int cap : {-1, 0, 1, 2, 3, 4, 5, 6}) {
        resetKernelTableForTesting();
        // The machine running the test may lack AVX: slots are only compared here, never called,
        // so the pretended features need not be real.
        initKernelTableWithFeatures(cap, kAvxMachine);
        EXPECT_LE(kernelLevel, selectKernelLevel(kAvxMachine, cap)) << cap;
        if (cap >= 0 && cap <= 2) {
            EXPECT_EQ(kernelLevel, 0);
        }
    }

    resetKernelTableForTesting();
    initKernelTableWithFeatures(-1, kAvxMachine);
    // May be below 6 when that level is not built, so the checks that follow use the level
    // actually reached.
    const int top = kernelLevel;
    auto* const addSlot = KernelTable::add;
    // A second call without a cap, a negative cap other than -1 and a cap
    // above the level all leave the table alone.
    for (int cap : {-1, -2, 7, top}) {
        initKernelTableWithFeatures(cap, kAvxMachine);
        EXPECT_EQ(kernelLevel, top);
        EXPECT_EQ(KernelTable::add, addSlot);
    }
    // Walking the cap down only ever lowers the level.
    int previous = top;
    for (int cap = 6; cap >= 0; --cap) {
        initKernelTableWithFeatures(cap, kAvxMachine);
        EXPECT_LE(kernelLevel, previous);
        // From cap 6 down to 3 the level may not exceed the cap; for 2, 1 and 0 it must be 0.
        // After the loop previous is therefore 0.
        EXPECT_LE(kernelLevel, cap < 3 ? 0 : cap);
        previous = kernelLevel;
    }
    initKernelTableWithFeatures(-1, kAvxMachine);
    EXPECT_EQ(kernelLevel, previous) << "no cap must not raise a lowered level";

    resetKernelTableForTesting();
    // The reset before this matters: from the lowered table a level of 0 would prove nothing about
    // the processor.
    initKernelTableWithFeatures(-1, kSse2Machine);
    EXPECT_EQ(kernelLevel, 0);
}

TEST(KernelTable, IndexSlotsAtEveryLevel)
{
    for (int i : {-3, -1, 0, 1, 7, 1000000}) {
        // Positions of a complex number's parts in interleaved floats, for negative indices too:
        // -3 gives -6 and -5.
        EXPECT_EQ(KernelTable::realIndex(i), 2 * i);
        EXPECT_EQ(KernelTable::imagIndex(i), 2 * i + 1);
    }
}

TEST(KernelTable, FloatAlignmentFollowsLevel)
{
    EXPECT_EQ(floatAlignmentForLevel(0), 8);
    EXPECT_EQ(floatAlignmentForLevel(3), 16);
    EXPECT_EQ(floatAlignmentForLevel(4), 16);
    EXPECT_EQ(floatAlignmentForLevel(5), 16);
    EXPECT_EQ(floatAlignmentForLevel(6), 32);

    // The block is checked against the level installed now, which differs between machines.
    const std::size_t alignment = static_cast<std::size_t>(floatAlignmentForLevel(kernelLevel));
    // A count of 0 must still give a non-null, aligned block that can be freed.
    for (int count : {0, 1, 3, 1000}) {
        float* block = allocateFloats(count);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u);
        freeFloats(block);
    }
}

// Run under an emulated older processor with the level it must get (see the
// emulated runs in tests/KernelCapRuns.cmake); skipped otherwise.
TEST(KernelTable, EmulatedProcessorGetsItsLevel)
{
    const char* expected = std::getenv("SORVI_EXPECTED_KERNEL_LEVEL");
    if (expected == nullptr)
        GTEST_SKIP() << "not an emulated run";
    // Checks the level installed at start-up; the next line repeats the choice from the features
    // read now, with no cap. Text that is not a number reads as 0 through atoi and would ask for
    // the generic level.
    EXPECT_EQ(kernelLevel, std::atoi(expected));
    EXPECT_EQ(selectKernelLevel(readProcessorFeatures(), -1), std::atoi(expected));
}
