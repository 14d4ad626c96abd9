#include "CpuId.h"

#include "vectorlib/cpu_features.h"

#include <cpuid.h>
#include <cstdint>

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
    // A zeroed mask asks for no special query; on failure the mask stays 0.
    std::uint64_t mask = 0;
    vpGetCpuFeatures(&mask, nullptr);
    return mask;
}
