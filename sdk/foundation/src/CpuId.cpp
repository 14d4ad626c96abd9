#include "CpuId.h"

#include <cpuid.h>

CpuIdRegisters cpuidQuery(unsigned leaf, unsigned subleaf)
{
    CpuIdRegisters r;
    if (__get_cpuid_max(leaf & 0x80000000u, nullptr) < leaf)
        return r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

unsigned long long readXcr0()
{
    unsigned lo = 0, hi = 0;
    // Encoded directly so this file needs no -mxsave.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<unsigned long long>(hi) << 32) | lo;
}

unsigned long long processorFeatureMask()
{
    const CpuIdRegisters leaf1 = cpuidQuery(1, 0);
    unsigned long long mask = 0;
    const bool hasAvx = leaf1.ecx & (1u << 28);
    const bool hasOsxsave = leaf1.ecx & (1u << 27);
    if (hasAvx)
        mask |= 1ull << 8;
    if (hasAvx && hasOsxsave && (readXcr0() & 0x6) == 0x6)
        mask |= 1ull << 9;
    return mask;
}
