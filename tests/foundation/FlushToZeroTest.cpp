#include "foundation/FlushToZero.h"

#include "vectorlib/processor.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <stdexcept>

namespace {

constexpr std::uint32_t kFlags = 0x3F;
constexpr std::uint32_t kDenormalFlag = 0x02;

// Kept out of line and through volatile so that the compiler folds nothing:
// the products are the processor's, under the MXCSR of the moment.
[[gnu::noinline]] float product(float a, float b)
{
    volatile float x = a;
    volatile float y = b;
    return x * y;
}

// Restores the test's own MXCSR whatever happens in a case.
struct KeepMxcsr
{
    std::uint32_t saved = vpGetMxcsr();
    ~KeepMxcsr() { vpSetMxcsr(saved); }
};

TEST(ScopedFlushToZero, FlushesInsideAndGivesBackTheCallersControlWithTheFlagsRaised)
{
    const KeepMxcsr keep;
    const float subnormal = FLT_MIN / 8.0f;
    const struct
    {
        const char* what;
        std::uint32_t caller;
    } callers[] = {
        {"default", vpMxcsrDefault},
        {"toward zero", vpMxcsrDefault | 0x6000},
        {"up, invalid and overflow unmasked", (vpMxcsrDefault | 0x4000) & ~0x0480u},
        {"flush already on, flags raised", vpMxcsrDefault | 0x8040 | 0x21},
    };
    for (const auto& c : callers) {
        SCOPED_TRACE(c.what);
        vpSetMxcsr(c.caller);
        {
            const tavrin::ScopedFlushToZero flush;
            EXPECT_EQ(vpGetMxcsr() & ~kFlags, tavrin::ScopedFlushToZero::controlInside());
            // A subnormal result becomes zero; a subnormal operand reads as
            // zero where the processor offers that.
            EXPECT_EQ(product(FLT_MIN, 0.5f), 0.0f);
            if (vpIsDazSupported() != 0) {
                EXPECT_EQ(product(subnormal, 4.0f), 0.0f);
                EXPECT_EQ(vpGetMxcsr() & kDenormalFlag, 0u);
            }
            // Rounding to nearest whatever the caller's mode: 1 + 2^-22 +
            // 2^-46 rounds down, 1 + 2^-23 - 2^-45 up.
            EXPECT_EQ(product(1.0f + 0x1p-23f, 1.0f + 0x1p-23f), 1.0f + 0x1p-22f);
            EXPECT_EQ(product(1.0f + 0x1p-22f, 1.0f - 0x1p-23f), 1.0f + 0x1p-23f);
        }
        const std::uint32_t after = vpGetMxcsr();
        EXPECT_EQ(after & ~kFlags, c.caller & ~kFlags);
        // The caller's flags stay, and the underflow raised inside joins them.
        EXPECT_EQ(after & c.caller & kFlags, c.caller & kFlags);
        EXPECT_NE(after & 0x10, 0u);
        EXPECT_EQ(product(subnormal, 4.0f) == 0.0f, (c.caller & 0x0040) != 0);
        vpSetMxcsr(vpMxcsrDefault);
    }
}

TEST(ScopedFlushToZero, AnExceptionLeavingTheScopeRestoresTheCallersControl)
{
    const KeepMxcsr keep;
    const std::uint32_t caller = vpMxcsrDefault | 0x2000;
    vpSetMxcsr(caller);
    EXPECT_THROW(
        {
            const tavrin::ScopedFlushToZero flush;
            throw std::runtime_error("cancelled");
        },
        std::runtime_error);
    EXPECT_EQ(vpGetMxcsr() & ~kFlags, caller);
}

} // namespace
