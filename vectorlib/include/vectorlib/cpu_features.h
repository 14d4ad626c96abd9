#pragma once

// Processor feature mask, cache size and the small processor probes.  One copy
// of each, compiled for baseline x86-64 and shared by the three builds.

#include "vectorlib/types.h"

// Bits of VpCpuFeatureMask.  Bits 0 to 14 come from cpuid leaf 1 (bit 9 also
// from XCR0, bit 12 from leaf 0x20000001); bits 15 to 63 are always 0.
enum : VpCpuFeatureMask
{
    vpFeatureMmx = 1ull << 0,
    vpFeatureSse = 1ull << 1,
    vpFeatureSse2 = 1ull << 2,
    vpFeatureSse3 = 1ull << 3,
    vpFeatureSsse3 = 1ull << 4,
    vpFeatureMovbe = 1ull << 5,
    vpFeatureSse41 = 1ull << 6,
    vpFeatureSse42 = 1ull << 7,
    vpFeatureAvx = 1ull << 8,          // the processor has AVX
    vpFeatureAvxUsable = 1ull << 9,    // ... and the operating system saves its state
    vpFeatureAes = 1ull << 10,
    vpFeaturePclmulqdq = 1ull << 11,
    vpFeatureLeaf20000001 = 1ull << 12,  // family 0xB only: EDX bit 1 of leaf 0x20000001
    vpFeatureRdrand = 1ull << 13,
    vpFeatureF16c = 1ull << 14,
};

// Put in *pMask before calling vpGetCpuFeatures to ask for a raw cpuid query
// with the leaf in regs[0] and the subleaf in regs[2] ("RAWCPUID", little-endian).
constexpr std::uint64_t vpRawCpuidSelector = 0x4449555043574152ull;

// Stores the feature mask into *pMask and, if regs is given, the registers
// EAX, EBX, ECX, EDX of cpuid leaf 1 (or of the leaf and subleaf in regs[0] and
// regs[2] when *pMask held vpRawCpuidSelector on entry).
// vpWarnNoCpuid (nothing written) when cpuid cannot be used; vpErrNullPointer
// for a null pMask.
VpStatus vpGetCpuFeatures(std::uint64_t* pMask, std::int32_t regs[4]) noexcept;

// 1 with *out set to the (cached) mask, or 0 with *out untouched when cpuid is
// not available.
std::int32_t vpComputeCpuFeatureMask(std::uint64_t* out) noexcept;

// Runs cpuid with EAX = leaf and ECX = subleaf; stores EAX, EBX, ECX, EDX.
void vpCpuid(std::int32_t regs[4], std::int32_t leaf, std::int32_t subleaf) noexcept;

// Size in bytes of the largest data or unified cache, found once per process.
// Every call stores the cached size (0 unless the status is 0) and returns the
// first call's status: vpOk, vpWarnNoCpuid (cpuid unusable, or not a
// "GenuineIntel" processor) or vpWarnNoCacheSize.  Null pBytes -> vpErrNullPointer.
VpStatus vpGetLargestCacheSize(std::int32_t* pBytes) noexcept;

// Probes.
std::int32_t vpCpuidAvailable() noexcept;     // 1 on x86-64
std::int32_t vpCpuidMaxLeaf() noexcept;       // EAX of leaf 0
std::int32_t vpOsAvxStateEnabled() noexcept;  // OSXSAVE and AVX set, XCR0 bits 1 and 2 set
std::int32_t vpIsGenuineIntel() noexcept;

// A cpuid leaf-2 cache descriptor and the size of the cache it names.
struct VpCacheDescriptorSize
{
    std::uint32_t descriptor;
    std::int32_t bytes;
};

// Leaf-2 descriptors from the largest cache to the smallest, ended by {0, 0}.
extern const VpCacheDescriptorSize vpCacheDescriptorSizes[];

// Byte count of the first table entry whose descriptor occurs among the
// descriptor bytes of cpuid leaf 2, or -1.
std::int32_t vpCacheSizeFromDescriptors(const VpCacheDescriptorSize* table) noexcept;

namespace vpDetail {

// The one cpuid and xgetbv access of the library (and of the foundation
// above it): cpuid with EAX = leaf and ECX = subleaf into EAX, EBX, ECX, EDX;
// XCR0, to be read only when cpuid leaf 1 reports OSXSAVE.
void cpuid(std::uint32_t regs[4], std::uint32_t leaf, std::uint32_t subleaf) noexcept;
std::uint64_t readXcr0() noexcept;

// The pure parts of the queries above, on given register values.
VpCpuFeatureMask featureMaskFromCpuid(const std::uint32_t leaf1[4], bool osSavesAvxState,
                                      std::uint32_t leaf20000001Edx) noexcept;
std::int32_t cacheSizeFromLeaf2(const std::uint32_t leaf2[4],
                                const VpCacheDescriptorSize* table) noexcept;

}  // namespace vpDetail
