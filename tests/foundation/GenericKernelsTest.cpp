// The generic level's exact results. The table is forced to level 0 for these
// tests so that they pin the reference behaviour on every processor.

#include "foundation/KernelTable.h"
#include "foundation/KernelTableTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Expected extremes for the division and extrema cases below; float comparison against infinity is
// exact, so EXPECT_EQ works on it, while NaN results need std::isnan.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kPi = 3.1415927f;

class GenericKernels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears the installed level first, so that the next line acts as a first call on the
        // table.
        resetKernelTableForTesting();
        initKernelTable(0);
        // A fatal failure in SetUp keeps the test body from running, so no expectation below is
        // ever checked against another level's kernels.
        ASSERT_EQ(kernelLevel, 0);
    }
    void TearDown() override
    {
        restoreKernelTableForTesting();
    }
};

} // namespace

TEST_F(GenericKernels, ExtremaWithIndex)
{
    struct Case
    {
        std::vector<float> in;
        float max;
        int maxIndex;
        float min;
        int minIndex;
    };
    // Ties go to the first index: {3, 7, 7, 1} gives maximum 7 at 1. The search starts from -1e37
    // for the maximum and 1e37 for the minimum, with index 0. Four times -infinity never beats
    // -1e37, so that start value comes back, and an empty input returns both start values. NaN is
    // passed over.
    const Case cases[] = {
        {{3, 7, 7, 1}, 7, 1, 1, 3},
        {{2, 2}, 2, 0, 2, 0},
        {{-kInf, -kInf, -kInf, -kInf}, -1e37f, 0, -kInf, 0},
        {{kNaN, 5, kNaN}, 5, 1, 5, 1},
        {{}, -1e37f, 0, 1e37f, 0},
    };
    for (const Case& c : cases) {
        // Values that no case expects, so a maximum search that leaves an output unwritten fails
        // at once.
        float v = 123;
        int i = 99;
        KernelTable::maxWithIndex(c.in.data(), &v, &i, static_cast<int>(c.in.size()));
        EXPECT_EQ(v, c.max);
        EXPECT_EQ(i, c.maxIndex);
        KernelTable::minWithIndex(c.in.data(), &v, &i, static_cast<int>(c.in.size()));
        EXPECT_EQ(v, c.min);
        EXPECT_EQ(i, c.minIndex);
    }
}

TEST_F(GenericKernels, ReductionsAccumulateInIndexOrder)
{
    const float x[] = {1, 2, 3, 4};
    float out = 0;
    KernelTable::mean(x, &out, 4);
    EXPECT_EQ(out, 2.5f);
    KernelTable::stdDev(x, &out, 4);
    // The squared deviations from 2.5 are 2.25, 0.25, 0.25 and 2.25, in total 5, and the divisor
    // is n - 1 = 3. The rms below divides its sum of 30 by n = 4 instead.
    EXPECT_EQ(out, std::sqrt(5.0f / 3.0f));
    KernelTable::rms(x, &out, 4);
    EXPECT_EQ(out, std::sqrt(30.0f / 4.0f));

    // 1e8 + 1 - 1e8 in float order is 0, not 1: the order is part of the result.
    const float big[] = {1e8f, 1.0f, -1e8f};
    // Floats near 1e8 lie 8 apart, so the added 1 is rounded away before -1e8 cancels the rest. A
    // double accumulator would keep it and give 1/3 here and 1 for the dot product.
    KernelTable::mean(big, &out, 3);
    EXPECT_EQ(out, 0.0f);
    const float ones[] = {1, 1, 1};
    KernelTable::dotProduct(big, ones, &out, 3);
    EXPECT_EQ(out, 0.0f);

    // Too few elements give NaN, not 0: the mean divides by n = 0 and the deviation by n - 1 = 0.
    // The empty dot product has no divisor and stays 0.
    KernelTable::mean(x, &out, 0);
    EXPECT_TRUE(std::isnan(out));
    KernelTable::stdDev(x, &out, 1);
    EXPECT_TRUE(std::isnan(out));
    KernelTable::dotProduct(x, x, &out, 0);
    EXPECT_EQ(out, 0.0f);
}

TEST_F(GenericKernels, ElementWiseSpecialValues)
{
    std::vector<float> d = {1, -1, 0, 0};
    const float z[] = {0, 0, 0, 1};
    // The destination is the dividend: 1/0, -1/0, 0/0 and 0/1 in turn, under the ordinary IEEE
    // rules with no guard against a zero divisor.
    KernelTable::divide(d.data(), z, 4);
    EXPECT_EQ(d[0], kInf);
    EXPECT_EQ(d[1], -kInf);
    EXPECT_TRUE(std::isnan(d[2]));
    EXPECT_EQ(d[3], 0.0f);

    d = {-0.0f, -3, kNaN};
    KernelTable::abs(d.data(), 3);
    // -0.0f compares equal to 0.0f, so only the sign bit shows that abs cleared it.
    EXPECT_FALSE(std::signbit(d[0]));
    EXPECT_EQ(d[1], 3.0f);
    EXPECT_TRUE(std::isnan(d[2]) && !std::signbit(d[2]));

    // NaN never compares below or above a level, and maxEvery takes src on NaN.
    d = {kNaN, 0.5f, 2.0f};
    KernelTable::thresholdBelow(d.data(), 1.0f, 9.0f, 3);
    EXPECT_TRUE(std::isnan(d[0]));
    EXPECT_EQ(d[1], 9.0f);
    // Works on the result of the call before, {NaN, 9, 2}: 9 is above 5 and becomes -1, while 2
    // stays.
    KernelTable::thresholdAbove(d.data(), 5.0f, -1.0f, 3);
    EXPECT_EQ(d[1], -1.0f);
    EXPECT_EQ(d[2], 2.0f);
    std::vector<float> m = {kNaN, 1, 3};
    const float s[] = {2, kNaN, 3};
    KernelTable::maxEvery(m.data(), s, 3);
    EXPECT_EQ(m[0], 2.0f);
    EXPECT_TRUE(std::isnan(m[1]));
    EXPECT_EQ(m[2], 3.0f);

    d = {0.0f, 1.0f, kNaN};
    // Zero lies below the floor, so the result is ln(1e-10), about -23.03, instead of minus
    // infinity. NaN passes through and is not floored.
    KernelTable::lnWithFloor(d.data(), 1e-10f, 1e-10f, 3);
    EXPECT_EQ(d[0], std::log(1e-10f));
    EXPECT_EQ(d[1], 0.0f);
    EXPECT_TRUE(std::isnan(d[2]));

    d = {4, -1};
    KernelTable::sqrt(d.data(), 2);
    EXPECT_EQ(d[0], 2.0f);
    EXPECT_TRUE(std::isnan(d[1]));

    d = {7, 7};
    // A count of 0 must leave the buffer alone; the second call then clears it.
    KernelTable::setZero(d.data(), 0);
    EXPECT_EQ(d[0], 7.0f);
    KernelTable::setZero(d.data(), 2);
    EXPECT_EQ(d[1], 0.0f);
}

TEST_F(GenericKernels, ArithmeticSlots)
{
    std::vector<float> d = {1, 2, 3};
    const float a[] = {2, 3, 4}, b[] = {5, 6, 7};
    // {1, 2, 3} plus a is {3, 5, 7}, and minus b is {-2, -1, 0}. These small values are exact in
    // float, so whole vectors can be compared for equality.
    KernelTable::add(d.data(), a, 3);
    KernelTable::subtract(d.data(), b, 3);
    EXPECT_EQ(d, (std::vector<float>{-2, -1, 0}));
    // Adds a * b = {10, 18, 28} to the running result.
    KernelTable::addProduct(d.data(), a, b, 3);
    EXPECT_EQ(d, (std::vector<float>{8, 17, 28}));
    // The three calls chain: times a gives {16, 51, 112}, halved {8, 25.5, 56}, plus 1 {9, 26.5,
    // 57}.
    KernelTable::multiply(d.data(), a, 3);
    KernelTable::multiplyScalar(d.data(), 0.5f, 3);
    KernelTable::addScalar(d.data(), 1.0f, 3);
    EXPECT_EQ(d, (std::vector<float>{9, 26.5f, 57}));
    // The count is in complex numbers: 1 covers two floats, so the third must stay 57.
    KernelTable::complexAdd(d.data(), a, 1);
    EXPECT_EQ(d, (std::vector<float>{11, 29.5f, 57}));

    std::vector<float> e = {0, 1};
    KernelTable::exp(e.data(), 2);
    EXPECT_EQ(e[0], 1.0f);
    EXPECT_EQ(e[1], std::exp(1.0f));
    float sn[2], cs[2];
    const float ang[] = {0, kPi / 2};
    KernelTable::sinCos(sn, cs, ang, 2);
    EXPECT_EQ(sn[0], 0.0f);
    EXPECT_EQ(cs[0], 1.0f);
    EXPECT_EQ(sn[1], std::sin(kPi / 2));
}

TEST_F(GenericKernels, WrapPhase)
{
    struct Case
    {
        float in, out, tol;
    };
    // Results lie in (-pi, pi], so -pi itself maps to +pi. 1.5 pi loses one turn and becomes -0.5
    // pi; 7 pi loses three and becomes pi.
    const Case cases[] = {
        {0.0f, 0.0f, 1e-6f},
        {kPi, kPi, 0.0f},
        {-kPi, kPi, 0.0f},
        {1.5f * kPi, -0.5f * kPi, 1e-6f},
        {7.0f * kPi, kPi, 2e-6f},
        {-2.5f, -2.5f, 1e-6f},
    };
    for (const Case& c : cases) {
        float out = 0;
        KernelTable::wrapPhase(&out, &c.in, 1);
        EXPECT_NEAR(out, c.out, c.tol) << c.in;
        // Checked apart from the tolerance: the 2e-6 allowed for 7 pi would otherwise let through
        // a value just above pi.
        EXPECT_LE(out, kPi);
        EXPECT_GT(out, -kPi);
    }
}

TEST_F(GenericKernels, PackedSpectra)
{
    float mag[2];
    // Packed layout: the real DC value, the real Nyquist value, then (re, im) pairs. The
    // magnitudes are |-2| = 2 and sqrt(9 + 16) = 5, and the Nyquist value 9 is dropped.
    const float packed[] = {-2, 9, 3, 4};
    KernelTable::packedMagnitude(mag, packed, 2);
    EXPECT_EQ(mag[0], 2.0f);
    EXPECT_EQ(mag[1], 5.0f);

    // In place, as the chord engine calls it right after a forward FFT.
    std::vector<float> inPlace = {-1, 100, 3, 4, 6, 8, 0, -2};
    // Output k lands at index k while pair k is read from 2k and 2k + 1, so in index order a write
    // never destroys a pair still to be read.
    KernelTable::packedMagnitude(inPlace.data(), inPlace.data(), 4);
    EXPECT_EQ(inPlace[0], 1.0f);
    EXPECT_EQ(inPlace[1], 5.0f);
    EXPECT_EQ(inPlace[2], 10.0f);
    EXPECT_EQ(inPlace[3], 2.0f);

    float phase[3];
    const float bins[] = {-5, 1, 0, -1, -1, 0};
    // The bin (0, -1) gives +pi/2 at this level, where atan2 would give -pi/2. KernelLevelsTest
    // pins the other levels' sign.
    KernelTable::packedPhase(phase, bins, 3);
    EXPECT_EQ(phase[0], kPi);
    EXPECT_EQ(phase[1], 1.5707964f);
    EXPECT_EQ(phase[2], kPi);

    std::vector<float> p = {2, 3, 1, 2, 3, -1};
    const float q[] = {5, 7, 3, 4, 0, 1};
    // DC and Nyquist are multiplied as separate real numbers, 2 * 5 and 3 * 7; the rest are
    // complex products, such as (1 + 2i)(3 + 4i) = -5 + 10i.
    KernelTable::packedMultiply(p.data(), q, 3);
    EXPECT_EQ(p, (std::vector<float>{10, 21, -5, 10, 1, 3}));
    std::vector<float> acc = {1, 1, 1, 1};
    const float a[] = {2, 3, 1, 2}, b[] = {5, 7, 3, 4};
    KernelTable::packedMultiplyAdd(acc.data(), a, b, 2);
    EXPECT_EQ(acc, (std::vector<float>{11, 22, -4, 11}));

    std::vector<float> c = {1, 2, 3, 4, 5, -0.0f};
    // The count here is in floats, not pairs. The Nyquist value at index 1 is real and keeps its
    // sign; the imaginary parts at 3 and 5 are negated, which turns -0 into +0.
    KernelTable::packedConjugate(c.data(), 6);
    EXPECT_EQ(c[1], 2.0f);
    EXPECT_EQ(c[3], -4.0f);
    EXPECT_FALSE(std::signbit(c[5]));

    // For 8 packed floats there are five real parts, bins 0 to 4, but three imaginary ones, since
    // DC and Nyquist have none. Bin 4's real part goes to index 1.
    const float re[] = {1, 2, 3, 4, 5}, im[] = {6, 7, 8};
    float pk[8], re2[5], im2[3];
    KernelTable::packFromSplit(pk, re, im, 8);
    EXPECT_EQ(pk[0], 1.0f);
    EXPECT_EQ(pk[1], 5.0f);
    EXPECT_EQ(pk[2], 2.0f);
    EXPECT_EQ(pk[3], 6.0f);
    KernelTable::unpackToSplit(re2, im2, pk, 8);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(re2[i], re[i]);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(im2[i], im[i]);
}

// The element-wise slots read and write in index order, also when the source
// overlaps the destination: a source starting just below the destination
// reads values written earlier in the same call, one starting above it
// reads values not yet written. Lengths around the vector width.
TEST_F(GenericKernels, ElementWiseSlotsFollowTheIndexOrderOverOverlaps)
{
    using Slot = void (*)(float*, const float*, int);
    struct Case
    {
        const char* name;
        Slot slot;
        float (*op)(float, float); // (dst, src)
    };
    // The slot pointers are copied here, after SetUp has installed level 0. Each lambda is the
    // scalar rule its slot must match.
    const Case cases[] = {
        {"add", KernelTable::add, [](float d, float s) { return s + d; }},
        {"subtract", KernelTable::subtract, [](float d, float s) { return d - s; }},
        {"multiply", KernelTable::multiply, [](float d, float s) { return d * s; }},
    };
    for (const Case& c : cases)
        for (int n : {1, 3, 4, 7, 9, 16, 21})
            for (int offset = -5; offset <= 5; ++offset) {
                // With dst at 10, offsets down to -5 and runs up to 21, indices 5 to 35 are
                // touched, all inside the 40 floats.
                std::vector<float> actual(40), expected(40);
                for (std::size_t i = 0; i < actual.size(); ++i)
                    actual[i] = expected[i] = 1.0f + 0.37f * static_cast<float>(i % 11) - 0.05f * static_cast<float>(i);
                float* dst = actual.data() + 10;
                c.slot(dst, dst + offset, n);
                float* e = expected.data() + 10;
                // With offset -1 each step reads the element just written, so add becomes a
                // running sum; a kernel that loads a whole block first would differ.
                for (int i = 0; i < n; ++i)
                    e[i] = c.op(e[i], e[i + offset]);
                // Compares all 40 floats, so a write outside the n destination elements fails too.
                ASSERT_EQ(actual, expected) << c.name << " n " << n << " offset " << offset;
            }
    std::vector<float> scaled = {1, 2, 3, 4, 5, 6, 7};
    KernelTable::multiplyScalar(scaled.data(), 0.5f, 7);
    KernelTable::addScalar(scaled.data(), 1.0f, 7);
    EXPECT_EQ(scaled, (std::vector<float>{1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f}));
}
