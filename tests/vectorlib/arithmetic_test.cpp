/*
 * Runs every build of the in-place float kernels against plain C++ models and against hand-worked
 * rows. A table of function pointers per build is flattened into operations with one common
 * signature, so a single parameterized test can sweep lengths and addresses for all of them.
 * Guarded arenas show writes outside the array, and seeded inputs mix ordinary numbers with NaNs,
 * infinities, signed zeros and denormals. The row tests then take the builds directly, for cases
 * where the exact bits matter. A build the processor cannot run is skipped before its code is
 * called.
 */
#include "build_table.h"
#include "guarded_arena.h"

#include "vectorlib/arithmetic.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMax = std::numeric_limits<float>::max();

// A NaN with a payload of its own, so that a kernel that makes a new NaN
// where it should keep the old one shows.
const float kPayloadNaN = std::bit_cast<float>(0xFFC01234u);

// The entry points of one build. The pointer types fix the argument order: thresholds take the
// array first, scalar operations the scalar first, and two-array operations the sources before the
// array that is updated.
struct ArithmeticBuild
{
    using Threshold = VpStatus (*)(float*, std::int32_t, float, float) noexcept;
    using Scalar = VpStatus (*)(float, float*, std::int32_t) noexcept;
    using Binary = VpStatus (*)(const float*, float*, std::int32_t) noexcept;
    using Product = VpStatus (*)(const float*, const float*, float*, std::int32_t) noexcept;
    using Unary = VpStatus (*)(float*, std::int32_t) noexcept;

    const char* name;
    // What the processor must support; SetUp checks it before any of the pointers is called.
    VpCpuFeatureMask required;
    // Arguments after the length are the level to compare with and then the value to store.
    Threshold below;
    Threshold above;
    Scalar addScalar;  // null where the build has no such entry point
    Scalar mulScalar;
    Binary add;
    Binary sub;
    Binary mul;
    // Adds the product of the two sources to the destination, which is the third argument.
    Product addProduct;
    Unary abs;
};

// Prints the name in place of a byte dump when GoogleTest shows the parameter.
void PrintTo(const ArithmeticBuild& build, std::ostream* os)
{
    *os << build.name;
}

// Initialized by position, so the order must follow the struct. The sse3 build has null for the
// scalar addition and for all two-array operations, and the tests must check for that before
// calling.
const ArithmeticBuild kBuilds[] = {
    {"avx", kAvxBuildNeeds, vpAvx::vpThresholdBelowInPlaceF32, vpAvx::vpThresholdAboveInPlaceF32, vpAvx::vpAddScalarInPlaceF32, vpAvx::vpMulScalarInPlaceF32,
     vpAvx::vpAddInPlaceF32, vpAvx::vpSubInPlaceF32, vpAvx::vpMulInPlaceF32, vpAvx::vpAddProductF32,
     vpAvx::vpAbsInPlaceF32},
    {"sse41", kSse41BuildNeeds, vpSse41::vpThresholdBelowInPlaceF32, vpSse41::vpThresholdAboveInPlaceF32, vpSse41::vpAddScalarInPlaceF32,
     vpSse41::vpMulScalarInPlaceF32, vpSse41::vpAddInPlaceF32, vpSse41::vpSubInPlaceF32, vpSse41::vpMulInPlaceF32,
     vpSse41::vpAddProductF32, vpSse41::vpAbsInPlaceF32},
    {"sse3", kSse3BuildNeeds, vpSse3::vpThresholdBelowInPlaceF32, vpSse3::vpThresholdAboveInPlaceF32, nullptr, vpSse3::vpMulScalarInPlaceF32, nullptr, nullptr,
     nullptr, nullptr, vpSse3::vpAbsInPlaceF32},
};

// ---- one operation of one build, in a uniform shape --------------------------

struct Operation
{
    // Becomes the test name through operationName, so it must be unique and made of letters,
    // digits and underscores.
    std::string name;
    VpCpuFeatureMask required;
    // Decides which pointers are checked for null and whether the source tests apply.
    int sources;  // source arrays besides srcDst: 0, 1 or 2
    // Adapts a kernel's own argument order to one shape. Sources an operation does not use are
    // ignored.
    std::function<VpStatus(float* srcDst, const float* a, const float* b, std::int32_t len)> run;
    // The element's result from the text, in plain C++.
    std::function<float(float d, float a, float b)> model;
    // Operations that only move, compare or mask bits keep NaN payloads and
    // are compared bit for bit; arithmetic results only need to be NaN.
    bool nanBitsMatter;
};

void PrintTo(const Operation& op, std::ostream* os)
{
    *os << op.name;
}

// This level is also among the special values below, so equality with the threshold really occurs:
// "below" keeps 0.5 and "above" keeps it too.
constexpr float kLevel = 0.5f;
constexpr float kValue = -3.0f;
constexpr float kScalar = -2.5f;

// Expands the builds into one entry per operation. Each lambda captures the function pointer by
// value, so the entries do not depend on the loop variable.
std::vector<Operation> operations()
{
    std::vector<Operation> ops;
    for (const ArithmeticBuild& b : kBuilds) {
        const std::string n = b.name;
        // The comparison is written as "keep if level <= d", so a NaN, for which it is false, is
        // replaced by the value. The mirrored "d > level" of thresholdAbove keeps NaNs.
        ops.push_back({n + "_thresholdBelow", b.required, 0,
                       [f = b.below](float* d, const float*, const float*, std::int32_t len) {
                           return f(d, len, kLevel, kValue);
                       },
                       [](float d, float, float) { return kLevel <= d ? d : kValue; }, true});
        ops.push_back({n + "_thresholdAbove", b.required, 0,
                       [f = b.above](float* d, const float*, const float*, std::int32_t len) {
                           return f(d, len, kLevel, kValue);
                       },
                       [](float d, float, float) { return d > kLevel ? kValue : d; }, true});
        ops.push_back({n + "_mulScalar", b.required, 0,
                       [f = b.mulScalar](float* d, const float*, const float*, std::int32_t len) {
                           return f(kScalar, d, len);
                       },
                       [](float d, float, float) { return kScalar * d; }, false});
        // The model clears the sign bit directly, which also fixes the result for NaNs: the
        // payload stays.
        ops.push_back({n + "_abs", b.required, 0,
                       [f = b.abs](float* d, const float*, const float*, std::int32_t len) { return f(d, len); },
                       [](float d, float, float) { return std::bit_cast<float>(bitsOf(d) & 0x7FFFFFFFu); }, true});
        // A null add marks a build without any of the operations that follow, addScalar and
        // addProduct included.
        if (b.add == nullptr)
            continue;
        ops.push_back({n + "_addScalar", b.required, 0,
                       [f = b.addScalar](float* d, const float*, const float*, std::int32_t len) {
                           return f(kScalar, d, len);
                       },
                       [](float d, float, float) { return kScalar + d; }, false});
        ops.push_back({n + "_add", b.required, 1,
                       [f = b.add](float* d, const float* a, const float*, std::int32_t len) { return f(a, d, len); },
                       [](float d, float a, float) { return a + d; }, false});
        // The source is subtracted from the destination, not the other way round.
        ops.push_back({n + "_sub", b.required, 1,
                       [f = b.sub](float* d, const float* a, const float*, std::int32_t len) { return f(a, d, len); },
                       [](float d, float a, float) { return d - a; }, false});
        ops.push_back({n + "_mul", b.required, 1,
                       [f = b.mul](float* d, const float* a, const float*, std::int32_t len) { return f(a, d, len); },
                       [](float d, float a, float) { return a * d; }, false});
        // The second source is called c here because b is already the build.
        ops.push_back({n + "_addProduct", b.required, 2,
                       [f = b.addProduct](float* d, const float* a, const float* c, std::int32_t len) {
                           return f(a, c, d, len);
                       },
                       [](float d, float a, float c) {
                           // Held in a variable of its own so that the model rounds twice, once
                           // after the product and once after the sum.
                           const float product = a * c;  // rounded on its own (contraction is off)
                           return product + d;
                       },
                       false});
    }
    return ops;
}

// Equal arguments give equal values, so a failing length can be reproduced from its number alone.
std::vector<float> mixedValues(std::size_t n, unsigned seed)
{
    // Exactly 16 entries, matching the bound 16 below. The small values are denormals, and kMax
    // overflows to an infinity when multiplied by -2.5.
    const float specials[] = {kPayloadNaN, -kNaN, kInf,  -kInf, 0.0f,      -0.0f,  1e-40f, -3e-39f,
                              kMax,        -kMax, 0.5f,  1.0f,  1.000244f, -1e30f, 1e20f,  kLevel};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> ordinary(-10.0f, 10.0f);
    std::uniform_int_distribution<int> pick(0, 39);
    std::vector<float> out(n);
    for (float& v : out) {
        // Draws 0 to 39, so about 16 in 40 elements are special. They fall at random positions and
        // thus land in vector parts as well as in the tail.
        const int k = pick(rng);
        v = k < 16 ? specials[k] : ordinary(rng);
    }
    return out;
}

// One instance per build and operation.
class ArithmeticOperationTest : public testing::TestWithParam<Operation>
{
protected:
    // The skip keeps unsupported instructions from being executed, which would end the whole test
    // program.
    void SetUp() override
    {
        if (!processorRuns(GetParam().required))
            GTEST_SKIP() << "processor cannot run " << GetParam().name;
    }
};

// Every length through head, body and tail, the destination at every byte
// offset within 32 (odd ones too) and sources at several offsets, with guard
// bytes around every array.
TEST_P(ArithmeticOperationTest, MatchesTheModelAtEveryLengthAndAddress)
{
    const Operation& op = GetParam();
    for (std::size_t len : kernelTestLengths()) {
        // Offsets of 1000 and 2000 in the seed keep the three arrays different from each other, so
        // mixed-up operands show.
        const std::vector<float> d0 = mixedValues(len, static_cast<unsigned>(len));
        const std::vector<float> a0 = mixedValues(len, 1000 + static_cast<unsigned>(len));
        const std::vector<float> b0 = mixedValues(len, 2000 + static_cast<unsigned>(len));
        for (std::size_t dstOffset = 0; dstOffset < 32; ++dstOffset) {
            // 0, 4 and 12 keep floats aligned to their own size but not always to a vector; 3
            // breaks even that.
            for (std::size_t srcOffset : {0, 4, 12, 3}) {
                // Without sources their offset changes nothing, so one pass is enough.
                if (op.sources == 0 && srcOffset != 0)
                    continue;
                // New arenas for every combination, so a stray write in one cannot affect the
                // next.
                Arena dArena(len * 4), aArena(len * 4), bArena(len * 4);
                float* d = dArena.floatsAt(dstOffset);
                float* a = aArena.floatsAt(srcOffset);
                // Eight bytes further than a, so the two sources differ in alignment: a at 12 puts
                // b at 20.
                float* b = bArena.floatsAt((srcOffset + 8) % 32);
                writeFloats(d, d0);
                writeFloats(a, a0);
                writeFloats(b, b0);
                ASSERT_EQ(op.run(d, a, b, static_cast<std::int32_t>(len)), vpOk);
                // Checks the guard first: a kernel that overruns the end would otherwise appear
                // only as correct elements.
                ASSERT_TRUE(dArena.guardIntactOutside(d, len)) << "len " << len << ", dst offset " << dstOffset;
                ASSERT_EQ(std::memcmp(a, a0.data(), len * 4), 0) << "the source changed";
                // Read back through a helper, as d may not be aligned for float access.
                const std::vector<float> got = readFloats(d, len);
                for (std::size_t k = 0; k < len; ++k) {
                    // The model gets the saved inputs, since the kernel has overwritten d.
                    const float want = op.model(d0[k], a0[k], b0[k]);
                    // An exact NaN payload is required only of operations that move or mask bits.
                    const bool same = op.nanBitsMatter ? bitsOf(got[k]) == bitsOf(want) : sameFloat(got[k], want);
                    ASSERT_TRUE(same) << "len " << len << ", dst offset " << dstOffset << ", src offset "
                                      << srcOffset << ", element " << k << ": " << d0[k] << ", " << a0[k] << ", "
                                      << b0[k] << " gave " << got[k] << " instead of " << want;
                }
                if (op.sources >= 1) {
                    ASSERT_TRUE(aArena.guardIntactOutside(a, len));
                }
            }
        }
    }
}

// A source may be the very array that is written.
TEST_P(ArithmeticOperationTest, SourceMayBeTheDestination)
{
    // All three pointers name the same array, so a kernel must load the elements of a step before
    // storing over them. An addition then gives d + d, addProduct d * d + d.
    const Operation& op = GetParam();
    if (op.sources == 0)
        GTEST_SKIP() << "no source array";
    // A short array, a whole number of vectors, and a longer one with a tail.
    for (std::size_t len : {5, 16, 67}) {
        for (std::size_t offset : {0, 4, 1}) {
            const std::vector<float> d0 = mixedValues(len, 77 + static_cast<unsigned>(len));
            Arena arena(len * 4);
            float* d = arena.floatsAt(offset);
            writeFloats(d, d0);
            ASSERT_EQ(op.run(d, d, d, static_cast<std::int32_t>(len)), vpOk);
            const std::vector<float> got = readFloats(d, len);
            for (std::size_t k = 0; k < len; ++k)
                ASSERT_TRUE(sameFloat(got[k], op.model(d0[k], d0[k], d0[k]))) << "len " << len << ", element " << k;
        }
    }
}

// The order of the checks is part of the contract: a null pointer with length 0 reports the
// pointer, not the length.
TEST_P(ArithmeticOperationTest, RejectsNullPointersBeforeLengthsAndWritesNothing)
{
    const Operation& op = GetParam();
    float d[4] = {1, 2, 3, 4};
    const float a[4] = {5, 6, 7, 8};
    EXPECT_EQ(op.run(nullptr, a, a, 0), vpErrNullPointer);
    EXPECT_EQ(op.run(nullptr, a, a, 4), vpErrNullPointer);
    // Only pointers the operation takes can be refused; the adapter drops the others.
    if (op.sources >= 1) {
        EXPECT_EQ(op.run(d, nullptr, a, 4), vpErrNullPointer);
    }
    if (op.sources == 2) {
        EXPECT_EQ(op.run(d, a, nullptr, 4), vpErrNullPointer);
    }
    // Length 0 is an error like a negative one, not a call that does nothing.
    EXPECT_EQ(op.run(d, a, a, 0), vpErrLength);
    EXPECT_EQ(op.run(d, a, a, -1), vpErrLength);
    // After all refusals the array still holds 1 to 4.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(d[k], static_cast<float>(k + 1));
}

std::string operationName(const testing::TestParamInfo<Operation>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Builds, ArithmeticOperationTest, testing::ValuesIn(operations()), operationName);

// ---- the worked rows, per build -----------------------------------------------

class ArithmeticRowsTest : public testing::TestWithParam<ArithmeticBuild>
{
protected:
    // Same guard as above, here for a whole build.
    void SetUp() override
    {
        if (!processorRuns(GetParam().required))
            GTEST_SKIP() << "processor cannot run the " << GetParam().name << " build";
    }
};

// Compares bit patterns because == treats -0.0 and +0.0 as equal and a NaN as unequal to itself.
void expectBits(const std::vector<float>& got, const std::vector<float>& want, const char* what)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_EQ(bitsOf(got[k]), bitsOf(want[k])) << what << ", element " << k << ": " << got[k];
}

TEST_P(ArithmeticRowsTest, ThresholdsCompareOrderedAndKeepSignedZeros)
{
    const ArithmeticBuild& b = GetParam();
    // -0.0 is not below 0.0 and therefore keeps its sign, while the NaN is replaced like -1.
    std::vector<float> v = {-1.0f, -0.0f, kNaN, 2.0f};
    ASSERT_EQ(b.below(v.data(), 4, 0.0f, 0.0f), vpOk);
    expectBits(v, {0.0f, -0.0f, 0.0f, 2.0f}, "below 0");

    v = {-1.0f, -0.0f, kNaN, 2.0f};
    // No comparison with a NaN level is true, so nothing qualifies to be kept and even 2.0 becomes
    // 7.
    ASSERT_EQ(b.below(v.data(), 4, kNaN, 7.0f), vpOk);
    expectBits(v, {7.0f, 7.0f, 7.0f, 7.0f}, "below NaN");

    v = {0.5f, 1.0f, 3.0f, kPayloadNaN, kInf};
    // 1.0 is not above 1.0. The infinity is cut to 1, but the NaN passes through with its payload.
    ASSERT_EQ(b.above(v.data(), 5, 1.0f, 1.0f), vpOk);
    expectBits(v, {0.5f, 1.0f, 1.0f, kPayloadNaN, 1.0f}, "above 1");

    v = {0.5f, 1.0f, 3.0f, kPayloadNaN, kInf};
    // With a NaN level nothing counts as above, so here the same rule leaves every element alone,
    // the opposite of "below".
    ASSERT_EQ(b.above(v.data(), 5, kNaN, 1.0f), vpOk);
    expectBits(v, {0.5f, 1.0f, 3.0f, kPayloadNaN, kInf}, "above NaN");
}

TEST_P(ArithmeticRowsTest, ScalarShortcuts)
{
    const ArithmeticBuild& b = GetParam();
    // Multiplying by a zero clears, NaNs and infinities included.
    for (const float zero : {0.0f, -0.0f}) {
        // A true multiplication would give NaN for the first and last element and could give -0.0
        // for the middle one; the kernel must store +0.0 throughout.
        std::vector<float> v = {kNaN, -5.0f, kInf};
        ASSERT_EQ(b.mulScalar(zero, v.data(), 3), vpOk);
        expectBits(v, {0.0f, 0.0f, 0.0f}, "times zero");
    }
    // Multiplying by one leaves everything, NaN payloads too.
    std::vector<float> v = {kPayloadNaN, -0.0f, 3.0f};
    // The payload must survive, so this holds whether or not the kernel multiplies at all.
    ASSERT_EQ(b.mulScalar(1.0f, v.data(), 3), vpOk);
    expectBits(v, {kPayloadNaN, -0.0f, 3.0f}, "times one");
    // The null check comes before the shortcut for zero and before the length check.
    EXPECT_EQ(b.mulScalar(0.0f, nullptr, 0), vpErrNullPointer);

    // The rest concerns scalar addition, which the sse3 build does not have; the checks above have
    // already run for it.
    if (b.addScalar == nullptr)
        return;
    // Adding a zero leaves -0.0 alone (an addition would give +0.0).
    for (const float zero : {0.0f, -0.0f}) {
        std::vector<float> w = {-0.0f, kPayloadNaN, 1.0f};
        ASSERT_EQ(b.addScalar(zero, w.data(), 3), vpOk);
        expectBits(w, {-0.0f, kPayloadNaN, 1.0f}, "plus zero");
    }
    EXPECT_EQ(b.addScalar(0.0f, nullptr, 0), vpErrNullPointer);
    EXPECT_EQ(b.addScalar(0.0f, nullptr, 5), vpErrNullPointer);
    // A NaN value is added like any other.
    std::vector<float> w = {1.0f, 2.0f};
    // Unlike zero, a NaN scalar has no shortcut and reaches every element.
    ASSERT_EQ(b.addScalar(kNaN, w.data(), 2), vpOk);
    EXPECT_TRUE(std::isnan(w[0]) && std::isnan(w[1]));
}

TEST_P(ArithmeticRowsTest, OperandOrderAndUnfusedProduct)
{
    const ArithmeticBuild& b = GetParam();
    if (b.add == nullptr)
        GTEST_SKIP() << "the " << b.name << " build has no two-array arithmetic";

    // 5 - 1 = 4, whereas swapped operands would give -4. Twenty elements make both full vectors
    // and a remainder run.
    const std::vector<float> src(20, 1.0f);
    std::vector<float> v(20, 5.0f);
    ASSERT_EQ(b.sub(src.data(), v.data(), 20), vpOk);
    EXPECT_EQ(v, std::vector<float>(20, 4.0f)) << "srcDst minus src";

    // a * b = 1 + 2^-11 + 2^-24 exactly; rounded first it is 1 + 2^-11, and
    // adding c = -(1 + 2^-11) gives 0, where a fused multiply-add gives 2^-24.
    // Enough elements for every piece of every build's kernel.
    const float a = 1.0f + std::ldexp(1.0f, -12);
    // The negated rounded square of a, so the separately rounded sum cancels completely.
    const float c = -(1.0f + std::ldexp(1.0f, -11));
    for (std::size_t len : {1, 7, 40, 100}) {
        const std::vector<float> s(len, a);
        std::vector<float> d(len, c);
        ASSERT_EQ(b.addProduct(s.data(), s.data(), d.data(), static_cast<std::int32_t>(len)), vpOk);
        // Bit pattern 0 is +0.0, so neither a leftover of 2^-24 nor a negative zero passes.
        for (std::size_t k = 0; k < len; ++k)
            ASSERT_EQ(bitsOf(d[k]), 0u) << "len " << len << ", element " << k << ": " << d[k];
    }
}

TEST_P(ArithmeticRowsTest, AbsoluteValueClearsOnlyTheSignBit)
{
    // 0xFFC01234 without its top bit is 0x7FC01234, so the payload stays and only the sign goes.
    // The denormal must not be flushed to zero.
    std::vector<float> v = {-0.0f, -kInf, kPayloadNaN, -1e-40f, 3.0f};
    ASSERT_EQ(GetParam().abs(v.data(), 5), vpOk);
    expectBits(v, {0.0f, kInf, std::bit_cast<float>(0x7FC01234u), 1e-40f, 3.0f}, "abs");
}

// One instance per build, which makes the worked rows run for sse3 as well, except where a test
// checks for a null entry point.
INSTANTIATE_TEST_SUITE_P(Builds, ArithmeticRowsTest, testing::ValuesIn(kBuilds), BuildName());

}  // namespace
