#pragma once

struct CpuIdRegisters
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// cpuid with the given leaf and subleaf; all zero when the leaf is not supported.
CpuIdRegisters cpuidQuery(unsigned leaf, unsigned subleaf);
// xgetbv(0). Only call it after cpuid reported OSXSAVE.
unsigned long long readXcr0();
// The vector library's processor feature mask (bit 8 = the processor has
// AVX, bit 9 = AVX is usable).
unsigned long long processorFeatureMask();
