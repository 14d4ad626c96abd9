#include "vectorlib/processor.h"

#include <gtest/gtest.h>

#include <cpuid.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Registers read with the compiler's own cpuid helpers, not the library's.
struct Regs
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

Regs independentCpuid(unsigned leaf, unsigned subleaf = 0)
{
    Regs r;
    EXPECT_TRUE(__get_cpuid_count(leaf, subleaf, &r.eax, &r.ebx, &r.ecx, &r.edx)) << leaf;
    return r;
}

int bitOf(unsigned reg, int n)
{
    return static_cast<int>((reg >> n) & 1u);
}

// The x87 control word in the library's form, bit by bit from the table of the
// two layouts.
std::uint32_t referenceFpFromX87(std::uint32_t cw)
{
    std::uint32_t fp = 0;
    const std::uint32_t pairs[][2] = {{0x20, 0x1}, {0x10, 0x2}, {0x08, 0x4}, {0x04, 0x8}, {0x01, 0x10},
                                      {0x02, 0x80000}, {0x1000, 0x40000}};
    for (const auto& p : pairs)
        if (cw & p[0])
            fp |= p[1];
    const std::uint32_t rounding[] = {0x000, 0x100, 0x200, 0x300};  // RC 0, 0x400, 0x800, 0xC00
    fp |= rounding[(cw >> 10) & 3];
    const std::uint32_t precision[] = {0x20000, 0, 0x10000, 0};  // PC 0, reserved 0x100, 0x200, 0x300
    fp |= precision[(cw >> 8) & 3];
    return fp;
}

std::uint32_t referenceX87FromFp(std::uint32_t fp)
{
    std::uint32_t cw = 0;
    const std::uint32_t pairs[][2] = {{0x1, 0x20}, {0x2, 0x10}, {0x4, 0x08}, {0x8, 0x04}, {0x10, 0x01},
                                      {0x80000, 0x02}, {0x40000, 0x1000}};
    for (const auto& p : pairs)
        if (fp & p[0])
            cw |= p[1];
    cw |= ((fp >> 8) & 3) << 10;
    const std::uint32_t precision[] = {0x300, 0x200, 0x000, 0x000};  // 0, 0x10000, 0x20000, 0x30000
    cw |= precision[(fp >> 16) & 3];
    return cw;
}

// Restores the caller's MXCSR and x87 control word, and clears the x87 flags
// a test raised, whatever the test did.
class FloatingPointControl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        __asm__ volatile("stmxcsr %0" : "=m"(savedMxcsr));
        __asm__ volatile("fnstcw %0" : "=m"(savedCw));
    }
    void TearDown() override
    {
        __asm__ volatile("fnclex");
        __asm__ volatile("ldmxcsr %0" : : "m"(savedMxcsr));
        __asm__ volatile("fldcw %0" : : "m"(savedCw));
    }
    std::uint32_t savedMxcsr = 0;
    std::uint16_t savedCw = 0;
};

}  // namespace

TEST(ProcessorProbes, AgreeWithAnIndependentCpuidReading)
{
    const Regs l0 = independentCpuid(0);
    const Regs l1 = independentCpuid(1);
    EXPECT_EQ(vpHasTsc(), bitOf(l1.edx, 4));
    EXPECT_EQ(vpHasMmx(), bitOf(l1.edx, 23));
    EXPECT_EQ(vpHasSse(), bitOf(l1.edx, 25));
    EXPECT_EQ(vpHasSse2(), bitOf(l1.edx, 26));
    EXPECT_EQ(vpHasSse3(), bitOf(l1.ecx, 0));
    EXPECT_EQ(vpHasSsse3(), bitOf(l1.ecx, 9));
    EXPECT_EQ(vpHasSse41(), bitOf(l1.ecx, 19));
    EXPECT_EQ(vpHasSse42(), bitOf(l1.ecx, 20));
    EXPECT_EQ(vpHasMovbe(), bitOf(l1.ecx, 22));
    EXPECT_EQ(vpHasHyperThreading(), bitOf(l1.edx, 28) && ((l1.ebx >> 16) & 0xFF) > 1 ? 1 : 0);
    const unsigned maxExtended = __get_cpuid_max(0x80000000u, nullptr);
    EXPECT_EQ(vpHasLongMode(), maxExtended >= 0x80000001u ? bitOf(independentCpuid(0x80000001u).edx, 29) : 0);
    EXPECT_EQ(vpCoresPerPackage(), l0.eax >= 4 ? static_cast<int>(independentCpuid(4).eax >> 26) + 1 : 1);

    // Every field of the record; field 8 is written as 0 over whatever the
    // caller's memory held.
    VpProcessorInfo info;
    std::memset(&info, 0xA5, sizeof info);
    vpGetProcessorInfo(&info);
    std::int32_t fields[23];
    std::memcpy(fields, &info, sizeof fields);
    const Regs l2 = independentCpuid(2);
    const std::int32_t expected[23] = {
        static_cast<std::int32_t>((l1.eax >> 8) & 0xF),
        static_cast<std::int32_t>(l1.eax & 0xF),
        static_cast<std::int32_t>((l1.eax >> 4) & 0xF),
        static_cast<std::int32_t>((l1.eax >> 12) & 0x3),
        static_cast<std::int32_t>(l1.edx),
        static_cast<std::int32_t>(l2.eax),
        static_cast<std::int32_t>(l2.edx),
        bitOf(l1.edx, 23),
        0,
        bitOf(l1.edx, 25),
        bitOf(l1.edx, 26),
        vpHasHyperThreading(),
        bitOf(l1.ecx, 0),
        vpHasLongMode(),
        bitOf(l1.ecx, 9),
        vpCoresPerPackage(),
        bitOf(l1.ecx, 19),
        bitOf(l1.ecx, 20),
        static_cast<std::int32_t>((l1.eax >> 20) & 0xFF),
        static_cast<std::int32_t>((l1.eax >> 16) & 0xF),
        bitOf(l1.ecx, 22),
        bitOf(l1.ecx, 28),
        bitOf(l1.ecx, 27),
    };
    for (int i = 0; i < 23; ++i)
        EXPECT_EQ(fields[i], expected[i]) << "field " << i;
}

// Natively the features form a chain; under emulation (VP_EMULATED_CPU names
// the qemu model the test runs as) the missing ones must read 0.
TEST(ProcessorProbes, ReportTheFeaturesOfTheRunningProcessor)
{
    VpProcessorInfo info{};
    vpGetProcessorInfo(&info);
    EXPECT_EQ(info.sse2, 1);  // x86-64
    EXPECT_EQ(info.longMode, 1);
    EXPECT_EQ(vpHasTsc(), 1);
    EXPECT_GE(info.coresPerPackage, 1);
    EXPECT_LE(info.sse42, info.sse41);
    EXPECT_LE(info.sse41, info.ssse3);
    EXPECT_LE(info.ssse3, info.sse3);

    const char* emulated = std::getenv("VP_EMULATED_CPU");
    if (emulated == nullptr)
        return;
    const struct
    {
        const char* cpu;
        int sse3, ssse3, sse41, sse42, movbe, avx, osxsave;
    } models[] = {
        {"Westmere", 1, 1, 1, 1, 0, 0, 0},
        {"qemu64", 1, 0, 0, 0, 0, 0, 0},
        // AVX without operating-system support for its registers: the two
        // bits differ.
        {"SandyBridge,-xsave", 1, 1, 1, 1, 0, 1, 0},
    };
    bool known = false;
    for (const auto& m : models) {
        if (std::string(emulated) != m.cpu)
            continue;
        known = true;
        EXPECT_EQ(info.sse3, m.sse3);
        EXPECT_EQ(info.ssse3, m.ssse3);
        EXPECT_EQ(info.sse41, m.sse41);
        EXPECT_EQ(info.sse42, m.sse42);
        EXPECT_EQ(info.movbe, m.movbe);
        EXPECT_EQ(info.avx, m.avx);
        EXPECT_EQ(info.osxsave, m.osxsave);
        EXPECT_EQ(vpHasSsse3(), m.ssse3);
        EXPECT_EQ(vpHasSse41(), m.sse41);
        EXPECT_EQ(vpHasSse42(), m.sse42);
        EXPECT_EQ(vpHasMovbe(), m.movbe);
    }
    EXPECT_TRUE(known) << "no expectations for " << emulated;
}

TEST(ProcessorProbes, RulesOnGivenRegisters)
{
    // Hyper-threading needs EDX bit 28 and more than one logical processor.
    const struct
    {
        std::uint32_t ebx, edx;
        std::int32_t expected;
    } threads[] = {
        {0x00FF0000, 0, 0}, {0x00100000, 1u << 28, 1}, {0x00010000, 1u << 28, 0}, {0xFF000000, 1u << 28, 0},
        {0x00800000, 1u << 28, 1},
    };
    for (const auto& c : threads)
        EXPECT_EQ(vpDetail::hyperThreadingFromLeaf1(c.ebx, c.edx), c.expected) << c.ebx << " " << c.edx;

    EXPECT_EQ(vpDetail::coresPerPackageFromLeaves(3, 0xFC000000u), 1);
    EXPECT_EQ(vpDetail::coresPerPackageFromLeaves(-1, 0xFC000000u), 1);
    EXPECT_EQ(vpDetail::coresPerPackageFromLeaves(4, 0x1C004121u), 8);
    EXPECT_EQ(vpDetail::coresPerPackageFromLeaves(0x16, 0xFC000000u), 64);
}

TEST(ProcessorProbes, TimeStampCounterAdvances)
{
    const std::uint64_t a = vpReadTimeStampCounter();
    const std::uint64_t b = vpReadTimeStampCounter();
    EXPECT_NE(a, 0u);
    EXPECT_GE(b, a);
}

TEST(ProcessorProbes, NanAndFiniteTests)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double x;
        std::int32_t nan, finite;
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), 1, 0},
        {std::numeric_limits<double>::signaling_NaN(), 1, 0},
        {-std::numeric_limits<double>::quiet_NaN(), 1, 0},
        {inf, 0, 0},
        {-inf, 0, 0},
        {0.0, 0, 1},
        {-0.0, 0, 1},
        {std::numeric_limits<double>::max(), 0, 1},
        {std::numeric_limits<double>::denorm_min(), 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vpIsNanF64(c.x), c.nan) << c.x;
        EXPECT_EQ(vpIsFiniteF64(c.x), c.finite) << c.x;
    }
}

TEST(X87ControlTranslation, EveryControlWordBothWays)
{
    for (std::uint32_t cw = 0; cw < 0x10000; ++cw) {
        const std::uint32_t fp = vpDetail::fpControlFromX87Control(cw);
        ASSERT_EQ(fp, referenceFpFromX87(cw)) << std::hex << cw;
        // Back again: the named fields survive, the reserved precision value
        // 0x100 reads as 64-bit, every other bit is dropped.
        const std::uint32_t named = cw & 0x1F3F;
        const std::uint32_t back = (named & 0x300) == 0x100 ? named | 0x200 : named;
        ASSERT_EQ(vpDetail::x87ControlFromFpControl(fp), back) << std::hex << cw;
        ASSERT_EQ(vpDetail::fpControlFromX87Status(cw), referenceFpFromX87(cw & 0x3F) & 0x8001F) << std::hex << cw;
    }
    // Every library word over its 20 bits.
    for (std::uint32_t fp = 0; fp < 0x100000; ++fp)
        ASSERT_EQ(vpDetail::x87ControlFromFpControl(fp), referenceX87FromFp(fp)) << std::hex << fp;
}

TEST_F(FloatingPointControl, MxcsrRoutines)
{
    // The exception flags (bits 0 to 5) may pick up whatever the test code
    // around the calls raises: compare the control bits.
    const auto control = [](std::uint32_t mxcsr) { return mxcsr & ~0x3Fu; };

    // A caller's non-default word: round down, flush to zero.
    vpSetMxcsr(0x1F80 | 0x2000 | 0x8000);
    EXPECT_EQ(control(vpGetMxcsr()), 0xBF80u);

    // Updating only the masked bits.
    EXPECT_EQ(control(vpUpdateMxcsr(0x4000, 0x6000)), 0xBF80u);
    EXPECT_EQ(control(vpGetMxcsr()), 0xDF80u);
    EXPECT_EQ(control(vpUpdateMxcsr(0xFFFF, 0)), 0xDF80u);
    EXPECT_EQ(control(vpGetMxcsr()), 0xDF80u);

    // Rounding: unchanged when already set, else only the field changes.
    EXPECT_EQ(control(vpSetMxcsrRounding(0x4000)), 0xDF80u);
    EXPECT_EQ(control(vpGetMxcsr()), 0xDF80u);
    EXPECT_EQ(control(vpSetMxcsrRounding(0x6000)), 0xDF80u);
    EXPECT_EQ(control(vpGetMxcsr()), 0xFF80u);

    // Reset returns the toward-zero word and leaves the power-on value.
    const std::uint32_t before = vpResetMxcsr();
    EXPECT_EQ(before & 0x6000, 0x6000u);
    EXPECT_EQ(vpGetMxcsr(), 0x1F80u);

    // Denormals-are-zero can only be set where the processor has it.
    if (vpIsDazSupported() == 1) {
        vpUpdateMxcsr(0x40, 0x40);
        EXPECT_EQ(vpGetMxcsr() & 0x40, 0x40u);
    }
}

TEST_F(FloatingPointControl, X87ControlWordRoutines)
{
    // The Linux default: all exceptions masked, 64-bit precision, nearest.
    EXPECT_EQ(vpGetX87ControlWord(), 0x037Fu);
    EXPECT_EQ(vpControlFpX87(0, 0), 0x1Fu | 0x80000);

    // Bit 6 is reserved: vpControlFpX87 loads it as 0, processors read it
    // back as 1 and the emulator as 0.
    const auto word = [](std::uint32_t cw) { return cw | 0x40; };

    // Toward zero through the library form; the other fields stay.
    EXPECT_EQ(vpControlFpX87(0x300, 0x300), 0x1Fu | 0x80000 | 0x300);
    EXPECT_EQ(word(vpGetX87ControlWord()), 0x0F7Fu);

    // 53-bit precision and nearest, as other systems start.
    vpSetX87ControlWord(0xFFFF027F);
    EXPECT_EQ(vpGetX87ControlWord(), 0x027Fu);
    EXPECT_EQ(vpControlFpX87(0, 0), 0x1Fu + 0x80000 + 0x10000);
    EXPECT_EQ(word(vpGetX87ControlWord()), 0x027Fu);

    // Unmask division by zero, round up: returns the word it replaced.
    EXPECT_EQ(word(vpUpdateX87ControlWord(0x0800, 0x0C04)), 0x027Fu);
    EXPECT_EQ(word(vpGetX87ControlWord()), 0x0A7Bu);
    vpSetX87ControlBits(0x0004, 0x0004);
    EXPECT_EQ(word(vpGetX87ControlWord()), 0x0A7Fu);
    vpSetX87ControlBits(0x0300, 0x0300);
    EXPECT_EQ(word(vpGetX87ControlWord()), 0x0B7Fu);
    EXPECT_LT(vpGetX87ControlWord(), 0x10000u);
}

TEST_F(FloatingPointControl, X87StatusRoutines)
{
    vpClearX87StatusWord();
    EXPECT_EQ(vpStatusFpX87(), 0u);

    // A masked x87 division by zero raises its flag.
    volatile long double one = 1.0L;
    volatile long double zero = 0.0L;
    volatile long double quotient = one / zero;
    (void)quotient;
    EXPECT_EQ(vpGetX87StatusWord() & 0x3F, 0x04u);
    EXPECT_EQ(vpStatusFpX87(), 0x8u);
    EXPECT_EQ(vpClearFpX87(), 0x8u);
    EXPECT_EQ(vpGetX87StatusWord() & 0x3F, 0u);

    // Invalid operation and inexact, cleared through the raw routine.
    volatile long double undefined = zero / zero;
    volatile long double third = one / 3.0L;
    (void)undefined;
    (void)third;
    EXPECT_EQ(vpStatusFpX87(), 0x11u);
    EXPECT_EQ(vpClearX87StatusWord() & 0x3F, 0x21u);
    EXPECT_EQ(vpStatusFpX87(), 0u);
}
