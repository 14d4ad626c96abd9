// Processor probes, processor-information record, time-stamp counter and the
// MXCSR and x87 control routines.  Baseline x86-64; cpuid goes through the one
// access in cpu_features.cpp.

#include "vectorlib/processor.h"

#include "vectorlib/cpu_features.h"

#include <cstring>

namespace {

// Probes the processor through CPUID, reads the time-stamp counter, and reads or changes the MXCSR
// and x87 control state. Nothing is cached: the probes execute CPUID on every call, and the
// control routines act on the registers of the calling thread. Two translators convert between the
// x87 control word and the VpFpControl layout; vpControlFpX87 uses both to read, merge and load a
// setting. The NaN and finite tests look only at the bits of a double.
struct Leaf
{
    std::uint32_t eax, ebx, ecx, edx;
};

Leaf cpuid(std::uint32_t leaf, std::uint32_t subleaf = 0)
{
    std::uint32_t r[4];
    vpDetail::cpuid(r, leaf, subleaf);
    return {r[0], r[1], r[2], r[3]};
}

std::int32_t bit(std::uint32_t reg, int n)
{
    return static_cast<std::int32_t>((reg >> n) & 1u);
}

// width must stay below 32, or the shift that builds the mask is undefined. For reg = 0x000306A9,
// low 4 and width 4 give 0xA.
std::int32_t field(std::uint32_t reg, int low, int width)
{
    return static_cast<std::int32_t>((reg >> low) & ((1u << width) - 1u));
}

std::int32_t leaf1EdxBit(int n)
{
    return bit(cpuid(1).edx, n);
}

std::int32_t leaf1EcxBit(int n)
{
    return bit(cpuid(1).ecx, n);
}

// x87 control word fields.
constexpr std::uint32_t kX87Exceptions = 0x3F;  // IM DM ZM OM UM PM (status: the flags)
constexpr std::uint32_t kX87Rounding = 0xC00;
constexpr std::uint32_t kX87Precision = 0x300;
constexpr std::uint32_t kX87Infinity = 0x1000;

// One row per exception: the x87 mask or flag bit and its VpFpControl bit.
constexpr struct
{
    std::uint32_t x87;
    VpFpControl fp;
} kExceptionBits[] = {
    {0x20, vpFpInexact}, {0x10, vpFpUnderflow}, {0x08, vpFpOverflow},
    {0x04, vpFpZeroDivide}, {0x01, vpFpInvalid}, {0x02, vpFpDenormal},
};

VpFpControl exceptionsToFp(std::uint32_t x87)
{
    VpFpControl fp = 0;
    for (const auto& e : kExceptionBits)
        if ((x87 & e.x87) != 0)
            fp |= e.fp;
    return fp;
}

// The x87 instructions.  Routines that wait let pending unmasked exceptions
// trap before they read (fwait followed by the no-wait store is what fstcw
// and fstsw assemble to).
void waitForPendingExceptions()
{
    __asm__ volatile("fwait" : : : "memory");
}

std::uint32_t storeControlWord()
{
    std::uint16_t cw = 0;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

// Unmasking an exception whose flag is already set makes the next waiting x87 instruction trap.
void loadControlWord(std::uint32_t value)
{
    const auto cw = static_cast<std::uint16_t>(value);
    __asm__ volatile("fldcw %0" : : "m"(cw) : "memory");
}

std::uint32_t storeStatusWord()
{
    std::uint16_t sw = 0;
    __asm__ volatile("fnstsw %0" : "=m"(sw));
    return sw;
}

void clearExceptionFlags()
{
    __asm__ volatile("fnclex" : : : "memory");
}

std::uint32_t storeMxcsr()
{
    std::uint32_t value = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(value));
    return value;
}

// A value with reserved MXCSR bits set raises a general-protection fault.
void loadMxcsr(std::uint32_t value)
{
    __asm__ volatile("ldmxcsr %0" : : "m"(value) : "memory");
}

std::uint64_t bitsOf(double x)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

constexpr std::uint64_t kExponentBits = 0x7FF0000000000000ull;
constexpr std::uint64_t kFractionBits = 0x000FFFFFFFFFFFFFull;

}  // namespace

namespace vpDetail {

VpFpControl fpControlFromX87Control(std::uint32_t controlWord) noexcept
{
    VpFpControl fp = exceptionsToFp(controlWord & kX87Exceptions);
    // Moves bits 10-11 down to bits 8-9: 0xC00 becomes 0x300.
    fp |= (controlWord & kX87Rounding) >> 2;
    // VpFpControl orders precision the other way round, with 0 as the widest: a control word of
    // 0x37F adds nothing here and 0x27F adds 0x10000.
    switch (controlWord & kX87Precision) {
    case 0x200: fp |= 0x10000; break;
    case 0x000: fp |= 0x20000; break;
    default: break;  // 0x300 (64-bit) and the reserved 0x100
    }
    if ((controlWord & kX87Infinity) != 0)
        fp |= vpFpInfinity;
    return fp;
}

// Control word bits without a VpFpControl counterpart come out as 0, so a round trip is not exact:
// 0x37F returns as 0x33F, and the reserved precision 0x100 returns as 0x300.
std::uint32_t x87ControlFromFpControl(VpFpControl control) noexcept
{
    std::uint32_t cw = 0;
    for (const auto& e : kExceptionBits)
        if ((control & e.fp) != 0)
            cw |= e.x87;
    cw |= (control & vpFpRoundingField) << 2;
    switch (control & vpFpPrecisionField) {
    case 0: cw |= 0x300; break;
    case 0x10000: cw |= 0x200; break;
    default: break;  // 24-bit, and the undefined 0x30000
    }
    if ((control & vpFpInfinity) != 0)
        cw |= kX87Infinity;
    return cw;
}

VpFpControl fpControlFromX87Status(std::uint32_t statusWord) noexcept
{
    return exceptionsToFp(statusWord & kX87Exceptions);
}

std::int32_t hyperThreadingFromLeaf1(std::uint32_t ebx, std::uint32_t edx) noexcept
{
    // The logical processor count in EBX bits 16-23 is meaningful only when EDX bit 28 is set.
    // With it set, EBX = 0x00100800 gives a count of 16 and the result 1.
    return bit(edx, 28) != 0 && ((ebx >> 16) & 0xFFu) > 1 ? 1 : 0;
}

std::int32_t coresPerPackageFromLeaves(std::int32_t maxBasicLeaf, std::uint32_t leaf4Eax) noexcept
{
    if (maxBasicLeaf < 4)
        return 1;
    // Bits 26-31 hold the count minus one: 0x1C004121 >> 26 is 7, giving 8. This counts the core
    // IDs set aside for the package, which may exceed the cores present.
    return static_cast<std::int32_t>(leaf4Eax >> 26) + 1;
}

}  // namespace vpDetail

std::int32_t vpHasTsc() noexcept { return leaf1EdxBit(4); }
std::int32_t vpHasMmx() noexcept { return leaf1EdxBit(23); }
std::int32_t vpHasSse() noexcept { return leaf1EdxBit(25); }
std::int32_t vpHasSse2() noexcept { return leaf1EdxBit(26); }
std::int32_t vpHasSse3() noexcept { return leaf1EcxBit(0); }
std::int32_t vpHasSsse3() noexcept { return leaf1EcxBit(9); }
std::int32_t vpHasSse41() noexcept { return leaf1EcxBit(19); }
std::int32_t vpHasSse42() noexcept { return leaf1EcxBit(20); }
std::int32_t vpHasMovbe() noexcept { return leaf1EcxBit(22); }

std::int32_t vpHasHyperThreading() noexcept
{
    const Leaf l = cpuid(1);
    return vpDetail::hyperThreadingFromLeaf1(l.ebx, l.edx);
}

std::int32_t vpHasLongMode() noexcept
{
    // The extended range reports its own maximum leaf, so 0x80000001 is read only if that maximum
    // covers it.
    if (cpuid(0x80000000u).eax < 0x80000001u)
        return 0;
    return bit(cpuid(0x80000001u).edx, 29);
}

std::int32_t vpCoresPerPackage() noexcept
{
    const auto maxLeaf = static_cast<std::int32_t>(cpuid(0).eax);
    // Leaf 4 is only run when it exists.
    return vpDetail::coresPerPackageFromLeaves(maxLeaf, maxLeaf < 4 ? 0 : cpuid(4, 0).eax);
}

// info must not be null. Family and model are stored as raw fields, with the extended parts apart:
// signature 0x000306A9 gives family 6, model 10, extendedModel 3 and stepping 9, and joining them
// is left to the caller.
void vpGetProcessorInfo(VpProcessorInfo* info) noexcept
{
    const Leaf l1 = cpuid(1);
    info->family = field(l1.eax, 8, 4);
    info->stepping = field(l1.eax, 0, 4);
    info->model = field(l1.eax, 4, 4);
    info->processorType = field(l1.eax, 12, 2);
    info->leaf1Edx = static_cast<std::int32_t>(l1.edx);
    info->mmx = bit(l1.edx, 23);
    // Nothing is defined for this field; 0 rather than whatever the caller's
    // memory held.
    info->reserved = 0;
    info->sse = bit(l1.edx, 25);
    info->sse2 = bit(l1.edx, 26);
    info->hyperThreading = vpDetail::hyperThreadingFromLeaf1(l1.ebx, l1.edx);
    info->sse3 = bit(l1.ecx, 0);
    info->ssse3 = bit(l1.ecx, 9);
    info->sse41 = bit(l1.ecx, 19);
    info->sse42 = bit(l1.ecx, 20);
    info->extendedFamily = field(l1.eax, 20, 8);
    info->extendedModel = field(l1.eax, 16, 4);
    info->movbe = bit(l1.ecx, 22);
    info->avx = bit(l1.ecx, 28);
    info->osxsave = bit(l1.ecx, 27);

    info->longMode = vpHasLongMode();
    info->coresPerPackage = vpCoresPerPackage();

    const Leaf l2 = cpuid(2);
    info->leaf2Eax = static_cast<std::int32_t>(l2.eax);
    info->leaf2Edx = static_cast<std::int32_t>(l2.edx);
}

// RDTSC does not wait for earlier instructions to finish, so a caller timing short stretches needs
// its own ordering.
std::uint64_t vpReadTimeStampCounter() noexcept
{
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
    __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
    return (std::uint64_t{hi} << 32) | lo;
}

std::uint32_t vpResetMxcsr() noexcept
{
    const std::uint32_t previous = storeMxcsr();
    loadMxcsr(vpMxcsrDefault);
    return previous;
}

std::uint32_t vpGetMxcsr() noexcept
{
    return storeMxcsr();
}

void vpSetMxcsr(std::uint32_t value) noexcept
{
    loadMxcsr(value);
}

// Only bits in mask change: with 0x1F80 in the register, value 0x8040 and mask 0x8000 load 0x9F80.
// The returned old value can be passed to vpSetMxcsr to restore the state.
std::uint32_t vpUpdateMxcsr(std::uint32_t value, std::uint32_t mask) noexcept
{
    const std::uint32_t previous = storeMxcsr();
    loadMxcsr((previous & ~mask) | (value & mask));
    return previous;
}

// roundingBits must already be in MXCSR position and lie within vpMxcsrRoundingMask, since it is
// ORed in unmasked. The load is skipped when the mode is already in force.
std::uint32_t vpSetMxcsrRounding(std::uint32_t roundingBits) noexcept
{
    const std::uint32_t previous = storeMxcsr();
    if ((previous & vpMxcsrRoundingMask) != roundingBits)
        loadMxcsr((previous & ~vpMxcsrRoundingMask) | roundingBits);
    return previous;
}

std::uint32_t vpGetX87ControlWord() noexcept
{
    return storeControlWord();
}

std::uint32_t vpUpdateX87ControlWord(std::uint32_t value, std::uint32_t mask) noexcept
{
    const std::uint32_t previous = storeControlWord();
    loadControlWord((previous & ~mask) | (value & mask));
    return previous;
}

// Unlike in vpUpdateX87ControlWord, value is not masked here: bits outside mask would make the
// comparison differ every time and be ORed into the control word.
void vpSetX87ControlBits(std::uint32_t value, std::uint32_t mask) noexcept
{
    waitForPendingExceptions();
    const std::uint32_t current = storeControlWord();
    if ((current & mask) != value)
        loadControlWord((current & ~mask) | value);
}

void vpSetX87ControlWord(std::uint32_t value) noexcept
{
    loadControlWord(value & 0xFFFFu);
}

std::uint32_t vpGetX87StatusWord() noexcept
{
    return storeStatusWord();
}

std::uint32_t vpClearX87StatusWord() noexcept
{
    // The flags must be read before they are cleared. Neither step waits, so a pending unmasked
    // exception is dropped instead of trapping.
    const std::uint32_t status = storeStatusWord();
    clearExceptionFlags();
    return status;
}

// Returns the merged setting, not the previous one. It is not read back from the register, so bits
// of value that the x87 word cannot hold still show in the result.
VpFpControl vpControlFpX87(VpFpControl value, VpFpControl mask) noexcept
{
    // Lets exceptions pending under the old masks trap before the masks change.
    waitForPendingExceptions();
    const VpFpControl current = vpDetail::fpControlFromX87Control(storeControlWord());
    const VpFpControl next = (value & mask) | (current & ~mask);
    loadControlWord(vpDetail::x87ControlFromFpControl(next));
    return next;
}

VpFpControl vpStatusFpX87() noexcept
{
    waitForPendingExceptions();
    return vpDetail::fpControlFromX87Status(storeStatusWord());
}

VpFpControl vpClearFpX87() noexcept
{
    const std::uint32_t status = storeStatusWord();
    clearExceptionFlags();
    return vpDetail::fpControlFromX87Status(status);
}

// An exponent of all ones means infinity or NaN, and a nonzero fraction picks NaN:
// 0x7FF8000000000000 gives 1, 0x7FF0000000000000 gives 0. The sign bit plays no part.
std::int32_t vpIsNanF64(double x) noexcept
{
    const std::uint64_t bits = bitsOf(x);
    return (bits & kExponentBits) == kExponentBits && (bits & kFractionBits) != 0 ? 1 : 0;
}

std::int32_t vpIsFiniteF64(double x) noexcept
{
    return (bitsOf(x) & kExponentBits) == kExponentBits ? 0 : 1;
}

std::int32_t vpIsDazSupported() noexcept
{
    // FXSAVE faults unless its 512-byte area is aligned to 16 bytes.
    alignas(16) unsigned char area[512] = {};
    __asm__ volatile("fxsave %0" : "=m"(area));
    std::uint32_t mxcsrMask = 0;
    // Bytes 28-31 of the area hold the mask of MXCSR bits the processor accepts; 0x40 is the
    // denormals-are-zero bit.
    std::memcpy(&mxcsrMask, area + 28, sizeof mxcsrMask);
    // A zero mask stands for the default one, which lacks denormals-are-zero.
    return mxcsrMask != 0 && (mxcsrMask & 0x40u) != 0 ? 1 : 0;
}
