#pragma once

// Processor probes, the processor-information record, the time-stamp counter
// and the floating-point control routines (MXCSR and x87).  One copy, compiled
// for baseline x86-64 beside the feature-mask queries of cpu_features.h.  None
// of them keeps state: every call executes the processor instruction again,
// and the control routines read and change only the calling thread's words.

#include <cstdint>

// Feature probes: 0 or 1 from cpuid leaf 1 unless noted.
std::int32_t vpHasTsc() noexcept;             // EDX bit 4
std::int32_t vpHasMmx() noexcept;             // EDX bit 23
std::int32_t vpHasSse() noexcept;             // EDX bit 25
std::int32_t vpHasSse2() noexcept;            // EDX bit 26
std::int32_t vpHasHyperThreading() noexcept;  // EDX bit 28 and more than one logical processor (EBX 23..16)
std::int32_t vpHasSse3() noexcept;            // ECX bit 0
std::int32_t vpHasLongMode() noexcept;        // leaf 0x80000001 EDX bit 29; 0 without that leaf
std::int32_t vpHasSsse3() noexcept;           // ECX bit 9
std::int32_t vpHasSse41() noexcept;           // ECX bit 19
std::int32_t vpHasSse42() noexcept;           // ECX bit 20
std::int32_t vpHasMovbe() noexcept;           // ECX bit 22
// Leaf 4 subleaf 0 EAX bits 31..26 plus 1; 1 when the highest basic leaf is below 4.
std::int32_t vpCoresPerPackage() noexcept;

// 23 int32 fields, in this order.  Flags are 0 or 1.
struct VpProcessorInfo
{
    std::int32_t family;          // leaf 1 EAX bits 11..8
    std::int32_t stepping;        // EAX bits 3..0
    std::int32_t model;           // EAX bits 7..4
    std::int32_t processorType;   // EAX bits 13..12
    std::int32_t leaf1Edx;        // leaf 1 EDX as read
    std::int32_t leaf2Eax;        // leaf 2 EAX as read
    std::int32_t leaf2Edx;        // leaf 2 EDX as read
    std::int32_t mmx;
    std::int32_t reserved;        // always written as 0
    std::int32_t sse;
    std::int32_t sse2;
    std::int32_t hyperThreading;  // as vpHasHyperThreading
    std::int32_t sse3;
    std::int32_t longMode;        // as vpHasLongMode
    std::int32_t ssse3;
    std::int32_t coresPerPackage; // as vpCoresPerPackage
    std::int32_t sse41;
    std::int32_t sse42;
    std::int32_t extendedFamily;  // leaf 1 EAX bits 27..20
    std::int32_t extendedModel;   // EAX bits 19..16
    std::int32_t movbe;
    std::int32_t avx;             // ECX bit 28
    std::int32_t osxsave;         // ECX bit 27
};
static_assert(sizeof(VpProcessorInfo) == 23 * sizeof(std::int32_t));

void vpGetProcessorInfo(VpProcessorInfo* info) noexcept;

// High half from EDX, low half from EAX.
std::uint64_t vpReadTimeStampCounter() noexcept;

// MXCSR.  The setters load the value unchanged: callers keep the reserved bits clear.
constexpr std::uint32_t vpMxcsrDefault = 0x1F80;   // all exceptions masked, round to nearest
constexpr std::uint32_t vpMxcsrRoundingMask = 0x6000;
std::uint32_t vpResetMxcsr() noexcept;   // returns MXCSR, then loads vpMxcsrDefault
std::uint32_t vpGetMxcsr() noexcept;
void vpSetMxcsr(std::uint32_t value) noexcept;
// Returns the previous MXCSR; MXCSR := (previous & ~mask) | (value & mask).
std::uint32_t vpUpdateMxcsr(std::uint32_t value, std::uint32_t mask) noexcept;
// Returns the previous MXCSR; loads roundingBits (0, 0x2000, 0x4000 or 0x6000,
// not masked) into the rounding field when it differs.
std::uint32_t vpSetMxcsrRounding(std::uint32_t roundingBits) noexcept;

// x87 control and status words, zero-extended to 32 bits.
std::uint32_t vpGetX87ControlWord() noexcept;
// Returns the previous control word; control word := (previous & ~mask) | (value & mask).
std::uint32_t vpUpdateX87ControlWord(std::uint32_t value, std::uint32_t mask) noexcept;
// When (control word & mask) differs from value: control word := (control word & ~mask) | value.
// The mask lies within the 16 control-word bits and the value within the mask.
void vpSetX87ControlBits(std::uint32_t value, std::uint32_t mask) noexcept;
void vpSetX87ControlWord(std::uint32_t value) noexcept;  // the low 16 bits
std::uint32_t vpGetX87StatusWord() noexcept;
std::uint32_t vpClearX87StatusWord() noexcept;  // returns the status word, then clears the exception flags

// VpFpControl: a processor-neutral form of the x87 control and status words.
enum : std::uint32_t
{
    vpFpInexact = 0x1,
    vpFpUnderflow = 0x2,
    vpFpOverflow = 0x4,
    vpFpZeroDivide = 0x8,
    vpFpInvalid = 0x10,
    vpFpDenormal = 0x80000,
    vpFpRoundingField = 0x300,   // 0 nearest, 0x100 down, 0x200 up, 0x300 toward zero
    vpFpPrecisionField = 0x30000, // 0 64-bit, 0x10000 53-bit, 0x20000 24-bit
    vpFpInfinity = 0x40000,      // affine infinity control
};
using VpFpControl = std::uint32_t;

// new = (value & mask) | (current & ~mask) in VpFpControl form; loads it into
// the x87 control word and returns it.
VpFpControl vpControlFpX87(VpFpControl value, VpFpControl mask) noexcept;
VpFpControl vpStatusFpX87() noexcept;  // the six exception flags
VpFpControl vpClearFpX87() noexcept;   // as vpStatusFpX87, then clears the flags

std::int32_t vpIsNanF64(double x) noexcept;
std::int32_t vpIsFiniteF64(double x) noexcept;
// 1 when the FXSAVE image's MXCSR_MASK is non-zero and has the denormals-are-zero bit.
std::int32_t vpIsDazSupported() noexcept;

namespace vpDetail {

// The pure parts of the routines above, on given register values.
VpFpControl fpControlFromX87Control(std::uint32_t controlWord) noexcept;
std::uint32_t x87ControlFromFpControl(VpFpControl control) noexcept;
VpFpControl fpControlFromX87Status(std::uint32_t statusWord) noexcept;
std::int32_t hyperThreadingFromLeaf1(std::uint32_t ebx, std::uint32_t edx) noexcept;
std::int32_t coresPerPackageFromLeaves(std::int32_t maxBasicLeaf, std::uint32_t leaf4Eax) noexcept;

}  // namespace vpDetail
