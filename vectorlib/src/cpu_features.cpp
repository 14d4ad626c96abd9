// Processor feature mask, largest cache size and processor probes.

#include "vectorlib/cpu_features.h"

#include <cpuid.h>

namespace vpDetail {

// Wraps the CPUID and XGETBV instructions and derives from them a feature mask, the size of the
// largest cache and a few yes/no probes. Register arrays hold EAX, EBX, ECX and EDX in that order.
// The mask and the cache size are worked out once, on the first request, and kept in
// function-local statics, so later calls return the stored answer.
void cpuid(std::uint32_t regs[4], std::uint32_t leaf, std::uint32_t subleaf) noexcept
{
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
}

// May run only after a check of OSXSAVE, as in vpOsAvxStateEnabled; without that bit the
// instruction raises an invalid-opcode fault. ECX = 0 selects XCR0, whose halves come back in EDX
// (high) and EAX (low).
std::uint64_t readXcr0() noexcept
{
    // XGETBV by its encoding, so that this file needs no -mxsave.
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
    return (std::uint64_t{hi} << 32) | lo;
}

}  // namespace vpDetail

namespace {

using vpDetail::readXcr0;

constexpr std::uint32_t kOsxsave = 1u << 27;
constexpr std::uint32_t kAvx = 1u << 28;

struct CachedMask
{
    bool available = false;
    VpCpuFeatureMask mask = 0;
};

const CachedMask& cachedMask()
{
    // Function-local static: one-time initialisation, safe for concurrent first calls.
    static const CachedMask cached = [] {
        CachedMask result;
        if (vpCpuidAvailable() == 0)
            return result;
        std::uint32_t leaf1[4];
        vpDetail::cpuid(leaf1, 1, 0);
        const std::uint32_t family = (leaf1[0] >> 8) & 0xF;
        std::uint32_t extEdx = 0;
        // Leaf 0x20000001 is queried for this family alone; elsewhere extEdx stays 0, so unrelated
        // data returned for an unsupported leaf cannot set the feature bit.
        if (family == 0xB) {
            std::uint32_t ext[4];
            vpDetail::cpuid(ext, 0x20000001, 0);
            extEdx = ext[3];
        }
        result.available = true;
        result.mask = vpDetail::featureMaskFromCpuid(leaf1, vpOsAvxStateEnabled() == 1, extEdx);
        return result;
    }();
    return cached;
}

struct CachedCacheSize
{
    // The early returns of measureLargestCache keep these defaults, so a maximum leaf below 2 or a
    // vendor other than GenuineIntel is also reported as vpWarnNoCpuid with 0 bytes.
    VpStatus status = vpWarnNoCpuid;
    std::int32_t bytes = 0;
};

CachedCacheSize measureLargestCache()
{
    CachedCacheSize result;
    if (vpCpuidAvailable() == 0)
        return result;
    const std::int32_t maxLeaf = vpCpuidMaxLeaf();
    if (maxLeaf < 2 || vpIsGenuineIntel() == 0)
        return result;

    std::int32_t largest = 0;
    if (maxLeaf >= 4) {
        // Each subleaf describes one cache until type 0 ends the list; the bound of 32 stops the
        // loop even if type 0 never comes.
        for (std::uint32_t subleaf = 0; subleaf < 32; ++subleaf) {
            std::uint32_t r[4];
            vpDetail::cpuid(r, 4, subleaf);
            const std::uint32_t type = r[0] & 0x1F;
            if (type == 0)
                break;
            if (type == 2)
                continue;  // instruction cache
            // The fields hold each quantity minus one. EBX = 0x01C0003F and ECX = 0x3F give 8
            // ways, 1 partition, 64-byte lines and 64 sets: 8 * 1 * 64 * 64 = 32768 bytes.
            const std::uint32_t ways = (r[1] >> 22) + 1;
            const std::uint32_t partitions = ((r[1] >> 12) & 0x3FF) + 1;
            const std::uint32_t lineSize = (r[1] & 0xFFF) + 1;
            const std::uint32_t sets = r[2] + 1;
            const auto size = static_cast<std::int32_t>(ways * partitions * lineSize * sets);
            if (size > largest)
                largest = size;
        }
    } else {
        largest = vpCacheSizeFromDescriptors(vpCacheDescriptorSizes);
    }

    // A failed descriptor lookup yields -1 and a leaf 4 walk that finds no cache yields 0; both
    // become the warning with 0 bytes, so -1 never reaches the caller.
    if (largest <= 0) {
        result.status = vpWarnNoCacheSize;
        result.bytes = 0;
    } else {
        result.status = vpOk;
        result.bytes = largest;
    }
    return result;
}

}  // namespace

namespace vpDetail {

// vpFeatureAvx records the processor's bit alone, while vpFeatureAvxUsable also needs OSXSAVE and
// osSavesAvxState, so code about to run AVX must test the latter.
VpCpuFeatureMask featureMaskFromCpuid(const std::uint32_t leaf1[4], bool osSavesAvxState,
                                      std::uint32_t leaf20000001Edx) noexcept
{
    const std::uint32_t ecx = leaf1[2];
    const std::uint32_t edx = leaf1[3];
    const auto bit = [](std::uint32_t reg, int n) { return ((reg >> n) & 1u) != 0; };

    VpCpuFeatureMask mask = 0;
    const auto set = [&mask](bool on, VpCpuFeatureMask feature) {
        if (on)
            mask |= feature;
    };
    set(bit(edx, 23), vpFeatureMmx);
    set(bit(edx, 25), vpFeatureSse);
    set(bit(edx, 26), vpFeatureSse2);
    set(bit(ecx, 0), vpFeatureSse3);
    set(bit(ecx, 9), vpFeatureSsse3);
    set(bit(ecx, 22), vpFeatureMovbe);
    set(bit(ecx, 19), vpFeatureSse41);
    set(bit(ecx, 20), vpFeatureSse42);
    set(bit(ecx, 28), vpFeatureAvx);
    set((ecx & (kOsxsave | kAvx)) == (kOsxsave | kAvx) && osSavesAvxState, vpFeatureAvxUsable);
    set(bit(ecx, 25), vpFeatureAes);
    set(bit(ecx, 1), vpFeaturePclmulqdq);
    set(((leaf1[0] >> 8) & 0xF) == 0xB && bit(leaf20000001Edx, 1), vpFeatureLeaf20000001);
    set(bit(ecx, 30), vpFeatureRdrand);
    set(bit(ecx, 29), vpFeatureF16c);
    return mask;
}

// The outer loop walks the table, so the table's order, not the registers', decides the match.
// With bytes 0x43 and 0x7D present, the row for 0x7D comes first in vpCacheDescriptorSizes and the
// result is 2 MiB, not 512 KiB. Returns -1 when nothing matches.
std::int32_t cacheSizeFromLeaf2(const std::uint32_t leaf2[4],
                                const VpCacheDescriptorSize* table) noexcept
{
    // The low byte of EAX tells how often leaf 2 must be run to get all descriptors; only a count
    // of 1 is handled.
    if ((leaf2[0] & 0xFF) != 1)
        return -1;

    // Room for three bytes from EAX, whose low byte is the count, and four from each other
    // register.
    std::uint8_t bytes[15];
    int count = 0;
    for (int r = 0; r < 4; ++r) {
        std::uint32_t reg = leaf2[r];
        if ((reg & 0x80000000u) != 0 || reg == 0)
            continue;  // no descriptors in this register
        for (int b = (r == 0 ? 1 : 0); b < 4; ++b)
            bytes[count++] = static_cast<std::uint8_t>(reg >> (8 * b));
    }
    if (count == 0)
        return -1;

    for (const VpCacheDescriptorSize* entry = table; entry->descriptor != 0; ++entry) {
        const auto wanted = static_cast<std::uint8_t>(entry->descriptor & 0xFF);
        for (int i = 0; i < count; ++i)
            if (bytes[i] == wanted)
                return entry->bytes;
    }
    return -1;
}

}  // namespace vpDetail

constexpr std::int32_t KiB = 1024;
constexpr std::int32_t MiB = 1024 * 1024;

// Rows must stay sorted from largest to smallest, because the first matching row wins; the row
// with descriptor 0 ends the scan and must stay last.
const VpCacheDescriptorSize vpCacheDescriptorSizes[] = {
    {0xEC, 24 * MiB},
    {0xEB, 18 * MiB},
    {0x4D, 16 * MiB},
    {0xEA, 12 * MiB}, {0x4C, 12 * MiB},
    {0xE4, 8 * MiB}, {0xDE, 8 * MiB}, {0x4B, 8 * MiB}, {0x47, 8 * MiB},
    {0x4E, 6 * MiB}, {0x4A, 6 * MiB},
    {0xE3, 4 * MiB}, {0xDD, 4 * MiB}, {0xD8, 4 * MiB}, {0x49, 4 * MiB}, {0x29, 4 * MiB},
    {0x46, 4 * MiB},
    {0x48, 3 * MiB},
    {0xE2, 2 * MiB}, {0xDC, 2 * MiB}, {0xD7, 2 * MiB}, {0xD2, 2 * MiB}, {0x25, 2 * MiB},
    {0x7D, 2 * MiB}, {0x85, 2 * MiB}, {0x45, 2 * MiB},
    {0xD6, 1 * MiB}, {0xD1, 1 * MiB}, {0x23, 1 * MiB}, {0x87, 1 * MiB}, {0x7C, 1 * MiB},
    {0x78, 1 * MiB}, {0x84, 1 * MiB}, {0x44, 1 * MiB},
    {0xD0, 512 * KiB}, {0x22, 512 * KiB}, {0x7B, 512 * KiB}, {0x80, 512 * KiB},
    {0x86, 512 * KiB}, {0x3E, 512 * KiB}, {0x7F, 512 * KiB}, {0x83, 512 * KiB},
    {0x43, 512 * KiB},
    {0x3D, 384 * KiB},
    {0x21, 256 * KiB}, {0x7A, 256 * KiB}, {0x82, 256 * KiB}, {0x3C, 256 * KiB},
    {0x3F, 256 * KiB}, {0x42, 256 * KiB},
    {0x3A, 192 * KiB},
    {0x79, 128 * KiB}, {0x39, 128 * KiB}, {0x3B, 128 * KiB}, {0x41, 128 * KiB},
    {0, 0},
};

std::int32_t vpCpuidAvailable() noexcept
{
    return 1;
}

std::int32_t vpCpuidMaxLeaf() noexcept
{
    std::uint32_t r[4];
    vpDetail::cpuid(r, 0, 0);
    return static_cast<std::int32_t>(r[0]);
}

// Bits 1 and 2 of XCR0 stand for the XMM and YMM state; both must be enabled, so 0x7 gives 1 and
// 0x3 gives 0.
std::int32_t vpOsAvxStateEnabled() noexcept
{
    std::uint32_t r[4];
    vpDetail::cpuid(r, 1, 0);
    if ((r[2] & (kOsxsave | kAvx)) != (kOsxsave | kAvx))
        return 0;  // XGETBV would fault without OSXSAVE
    return (readXcr0() & 0x6) == 0x6 ? 1 : 0;
}

std::int32_t vpIsGenuineIntel() noexcept
{
    std::uint32_t r[4];
    vpDetail::cpuid(r, 0, 0);
    // "Genu" "ineI" "ntel" in EBX, EDX, ECX.
    return r[1] == 0x756E6547u && r[3] == 0x49656E69u && r[2] == 0x6C65746Eu ? 1 : 0;
}

// The caller must know that leaf 2 exists; measureLargestCache checks the maximum leaf first.
std::int32_t vpCacheSizeFromDescriptors(const VpCacheDescriptorSize* table) noexcept
{
    std::uint32_t r[4];
    vpDetail::cpuid(r, 2, 0);
    return vpDetail::cacheSizeFromLeaf2(r, table);
}

void vpCpuid(std::int32_t regs[4], std::int32_t leaf, std::int32_t subleaf) noexcept
{
    std::uint32_t r[4];
    vpDetail::cpuid(r, static_cast<std::uint32_t>(leaf), static_cast<std::uint32_t>(subleaf));
    for (int i = 0; i < 4; ++i)
        regs[i] = static_cast<std::int32_t>(r[i]);
}

std::int32_t vpComputeCpuFeatureMask(std::uint64_t* out) noexcept
{
    const CachedMask& cached = cachedMask();
    if (!cached.available)
        return 0;
    *out = cached.mask;
    return 1;
}

VpStatus vpGetCpuFeatures(std::uint64_t* pMask, std::int32_t regs[4]) noexcept
{
    std::uint64_t mask = 0;
    if (vpComputeCpuFeatureMask(&mask) == 0)
        return vpWarnNoCpuid;
    if (pMask == nullptr)
        return vpErrNullPointer;
    // *pMask is input as well as output: the selector must be read before the mask overwrites it.
    const std::uint64_t onEntry = *pMask;
    *pMask = mask;
    if (regs == nullptr)
        return vpOk;
    // With the selector, regs[0] and regs[2] name the leaf and subleaf on entry and are replaced
    // by the result; otherwise regs receives leaf 1.
    if (onEntry == vpRawCpuidSelector)
        vpCpuid(regs, regs[0], regs[2]);
    else
        vpCpuid(regs, 1, 0);
    return vpOk;
}

VpStatus vpGetLargestCacheSize(std::int32_t* pBytes) noexcept
{
    if (pBytes == nullptr)
        return vpErrNullPointer;
    static const CachedCacheSize cached = measureLargestCache();
    *pBytes = cached.bytes;
    return cached.status;
}
