/*
 * Checks processor detection from two sides. Calls that query the real processor are compared with
 * CPUID run directly by the test or with one another, so those expectations follow the machine in
 * use. The vpDetail functions take register contents as arguments, so fixed rows can describe
 * processors and operating systems the host does not have. Cache size is split the same way:
 * invented leaf 2 registers and the descriptor table first, then the public call.
 */
#include "vectorlib/cpu_features.h"

#include <gtest/gtest.h>

#include <cpuid.h>

#include <array>
#include <cstdint>

namespace {

// Returns EAX, EBX, ECX, EDX in that order, made signed so that the array compares directly with
// the int32_t registers vpGetCpuFeatures fills.
std::array<std::int32_t, 4> cpuid(std::uint32_t leaf, std::uint32_t subleaf)
{
    std::uint32_t r[4];
    __cpuid_count(leaf, subleaf, r[0], r[1], r[2], r[3]);
    return {static_cast<std::int32_t>(r[0]), static_cast<std::int32_t>(r[1]), static_cast<std::int32_t>(r[2]),
            static_cast<std::int32_t>(r[3])};
}

TEST(CpuFeatures, ReportsTheMaskAndLeafOneUnlessTheRawQueryIsSelected)
{
    std::uint64_t mask = 0;
    std::array<std::int32_t, 4> regs{};
    ASSERT_EQ(vpGetCpuFeatures(&mask, regs.data()), vpOk);
    EXPECT_EQ(regs, cpuid(1, 0));
    std::uint64_t cached = 0;
    ASSERT_EQ(vpComputeCpuFeatureMask(&cached), 1);
    EXPECT_EQ(mask, cached);
    EXPECT_EQ(mask >> 15, 0u);

    // The raw query runs the leaf and subleaf given in regs[0] and regs[2].
    std::uint64_t selector = vpRawCpuidSelector;
    regs = {4, 0, 0, 0};
    ASSERT_EQ(vpGetCpuFeatures(&selector, regs.data()), vpOk);
    EXPECT_EQ(regs, cpuid(4, 0));
    // The first argument is input and output: the call replaces the selector with the mask, so
    // another raw query would have to set it again.
    EXPECT_EQ(selector, mask);

    // Any other value on entry (here 4) means leaf 1.
    std::uint64_t other = 4;
    regs = {4, 0, 0, 0};
    ASSERT_EQ(vpGetCpuFeatures(&other, regs.data()), vpOk);
    EXPECT_EQ(regs, cpuid(1, 0));
}

TEST(CpuFeatures, NullArguments)
{
    std::uint64_t mask = 0;
    EXPECT_EQ(vpGetCpuFeatures(&mask, nullptr), vpOk);
    EXPECT_NE(mask, 0u);

    // The marker values show that a null mask pointer is rejected before any register is written,
    // whereas null registers were accepted above.
    std::array<std::int32_t, 4> regs = {11, 22, 33, 44};
    EXPECT_EQ(vpGetCpuFeatures(nullptr, regs.data()), vpErrNullPointer);
    EXPECT_EQ(regs, (std::array<std::int32_t, 4>{11, 22, 33, 44}));

    EXPECT_EQ(vpGetLargestCacheSize(nullptr), vpErrNullPointer);
}

// AVX counts as usable when the OSXSAVE bit, the AVX bit and the saved operating system state come
// together. Rows two to four each take one away: without the saved state or OSXSAVE, vpFeatureAvx
// remains alone; without the AVX bit, neither AVX feature is reported.
TEST(CpuFeatures, MaskBitsFromRegisters)
{
    constexpr std::uint32_t osxsave = 1u << 27, avx = 1u << 28, sse3 = 1u, sse41 = 1u << 19;
    constexpr std::uint32_t sse2 = 1u << 26, familyB = 0xBu << 8, family6 = 0x6u << 8;
    const struct
    {
        const char* what;
        std::uint32_t eax, ecx, edx;
        bool osSavesAvx;
        std::uint32_t extEdx;
        VpCpuFeatureMask expected;
    } cases[] = {
        {"AVX usable", family6, osxsave | avx | sse3, sse2, true, 0,
         vpFeatureAvx | vpFeatureAvxUsable | vpFeatureSse3 | vpFeatureSse2},
        {"OS does not save AVX state", family6, osxsave | avx, 0, false, 0, vpFeatureAvx},
        {"no OSXSAVE", family6, avx, 0, true, 0, vpFeatureAvx},
        {"no AVX", family6, osxsave | sse41, 0, true, 0, vpFeatureSse41},
        {"leaf 0x20000001 on family 0xB", familyB, 0, 0, false, 2, vpFeatureLeaf20000001},
        {"leaf 0x20000001 ignored on other families", family6, 0, 0, false, 2, 0},
        {"bits 15 and up stay clear", family6, 0xFFFFFFFFu, 0xFFFFFFFFu, true, 0xFFFFFFFFu, 0x6FFFu},
    };
    for (const auto& c : cases) {
        const std::uint32_t leaf1[4] = {c.eax, 0, c.ecx, c.edx};
        EXPECT_EQ(vpDetail::featureMaskFromCpuid(leaf1, c.osSavesAvx, c.extEdx), c.expected) << c.what;
    }
}

TEST(CpuFeatures, MaskAgreesWithTheProcessor)
{
    std::uint64_t mask = 0;
    ASSERT_EQ(vpGetCpuFeatures(&mask, nullptr), vpOk);
    const auto leaf1 = cpuid(1, 0);
    EXPECT_EQ((mask & vpFeatureSse2) != 0, ((leaf1[3] >> 26) & 1) != 0);
    EXPECT_EQ((mask & vpFeatureSse3) != 0, (leaf1[2] & 1) != 0);
    EXPECT_EQ((mask & vpFeatureAvxUsable) != 0, vpOsAvxStateEnabled() == 1);
    if ((mask & vpFeatureAvxUsable) != 0) {
        EXPECT_NE(mask & vpFeatureAvx, 0u);
    }
}

// The low byte of EAX is the run count and must be 1; the other bytes are descriptors. In row two,
// 0x43 in EAX, 0x21 in EBX and 0x4D in EDX compete, and 0x4D gives the 16 MiB.
TEST(CpuFeatures, CacheSizeFromLeafTwoDescriptors)
{
    const struct
    {
        const char* what;
        std::uint32_t regs[4];
        std::int32_t expected;
    } cases[] = {
        {"0x2C and 0x49 in EBX", {0x00000001, 0x0000492C, 0, 0}, 4 * 1024 * 1024},
        {"largest of several wins", {0x00430001, 0x00000021, 0, 0x0000004D}, 16 * 1024 * 1024},
        {"leaf needs more than one run", {0x00000002, 0x00000049, 0, 0}, -1},
        {"register with bit 31 holds no descriptors", {0x00000001, 0x80000049, 0, 0x00000041}, 128 * 1024},
        {"nothing known", {0x00000001, 0x0000002C, 0, 0}, -1},
        {"only the count byte", {0x00000001, 0, 0, 0}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vpDetail::cacheSizeFromLeaf2(c.regs, vpCacheDescriptorSizes), c.expected) << c.what;
}

// Descriptor 0 ends the table and is not counted. Equal neighbours are allowed; in this order the
// first entry matching a descriptor has the largest size.
TEST(CpuFeatures, CacheDescriptorTableRunsFromLargestToSmallest)
{
    int entries = 0;
    for (const VpCacheDescriptorSize* e = vpCacheDescriptorSizes; e->descriptor != 0; ++e, ++entries) {
        if (entries > 0) {
            EXPECT_LE(e->bytes, (e - 1)->bytes) << std::hex << e->descriptor;
        }
    }
    EXPECT_EQ(entries, 55);
}

TEST(CpuFeatures, LargestCacheSizeIsStable)
{
    // Starting from -1 shows that the call writes 0 when it returns a warning instead of leaving
    // the variable alone.
    std::int32_t first = -1;
    const VpStatus status = vpGetLargestCacheSize(&first);
    std::int32_t second = -1;
    EXPECT_EQ(vpGetLargestCacheSize(&second), status);
    EXPECT_EQ(second, first);
    if (vpIsGenuineIntel() == 0) {
        EXPECT_EQ(status, vpWarnNoCpuid);
        EXPECT_EQ(first, 0);
    } else if (status == vpOk) {
        EXPECT_GT(first, 0);
    } else {
        EXPECT_EQ(status, vpWarnNoCacheSize);
        EXPECT_EQ(first, 0);
    }
}

}  // namespace
