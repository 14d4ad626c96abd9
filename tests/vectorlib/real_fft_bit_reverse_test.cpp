// The stand-alone bit-reverse permutations of every build against a plain
// index-by-index reversal, with the tables the set-up builds.

#include "real_fft_reference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using InPlaceFn = void (*)(float*, std::uint32_t, const std::int32_t*);
using CopyFn = void (*)(const float*, float*, std::uint32_t, const std::int32_t*);

// One build's three permutation routines, with the processor features they require.
struct PermuteBuild
{
    const char* name;
    VpCpuFeatureMask required;
    InPlaceFn inPlace;
    CopyFn copy;
    // Has the same signature as inPlace but takes the list from fftMakeBitReversePairList, not the
    // table from fftMakeBitReverseTable; the compiler will not catch a mix-up.
    InPlaceFn pairs;
};

// GoogleTest finds this overload by argument lookup and prints the build's name in place of the
// raw bytes.
void PrintTo(const PermuteBuild& b, std::ostream* os)
{
    *os << b.name;
}

const PermuteBuild kBuilds[] = {
    {"avx", kAvxBuildNeeds, vpAvx::fftBitReversePermuteInPlace, vpAvx::fftBitReversePermuteCopy,
     vpAvx::fftBitReversePermutePairs},
    {"sse41", kSse41BuildNeeds, vpSse41::fftBitReversePermuteInPlace, vpSse41::fftBitReversePermuteCopy,
     vpSse41::fftBitReversePermutePairs},
    {"sse3", kSse3BuildNeeds, vpSse3::fftBitReversePermuteInPlace, vpSse3::fftBitReversePermuteCopy,
     vpSse3::fftBitReversePermutePairs},
};

// Values are interleaved pairs of floats, so n is half the vector's size and both floats of a pair
// move together. With n = 8, index 1 (001) takes the pair at index 4 (100): floats 2 and 3 come
// from floats 8 and 9.
std::vector<float> reversed(const std::vector<float>& x)
{
    const std::size_t n = x.size() / 2;
    const int bits = fftref::log2Of(n);
    std::vector<float> out(x.size());
    for (std::size_t e = 0; e < n; ++e) {
        const std::size_t r = fftref::reverseBits(static_cast<std::uint32_t>(e), bits);
        out[2 * e] = x[2 * r];
        out[2 * e + 1] = x[2 * r + 1];
    }
    return out;
}

class BitReverse : public testing::TestWithParam<PermuteBuild>
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so no unsupported instruction is
        // executed.
        if (!processorRuns(GetParam().required))
            GTEST_SKIP() << "processor cannot run the " << GetParam().name << " build";
    }
};

// Block forms: n = 8 (no table), 16 (one block, its own partner), 64, and the
// sizes on both sides of the copy form's change of walk; aligned and 8 bytes
// off; in place twice restores the input.
TEST_P(BitReverse, BlockFormsReverseEveryIndex)
{
    for (const std::uint32_t n : {8u, 16u, 64u, 4096u, 65536u, 131072u}) {
        const int bits = fftref::log2Of(n);
        std::vector<std::int32_t> table(n / 4 + 16);
        // Stays null for n = 8, which checks that this size works without a table.
        const std::int32_t* tablePointer = nullptr;
        if (n >= 16) {
            fftMakeBitReverseTable(bits, table.data());
            tablePointer = table.data();
        }
        const std::vector<float> x = randomSignal(2 * n, n);
        const std::vector<float> expected = reversed(x);
        for (const std::size_t offset : {0u, 8u}) {
            fftref::Buffer data(2 * n, offset);
            data.assign(x);
            GetParam().inPlace(data.data(), n, tablePointer);
            EXPECT_EQ(data.read(), expected) << "in place, n " << n << " offset " << offset;
            // Works on the output of the first call: reversing an index twice gives the index
            // back, so the input must reappear.
            GetParam().inPlace(data.data(), n, tablePointer);
            EXPECT_EQ(data.read(), x) << "twice, n " << n;

            fftref::Buffer src(2 * n, offset);
            // With the source at offset 0 the destination is at 16, and with 8 it is at 8, so both
            // buffers share the same alignment to 16 bytes.
            fftref::Buffer dst(2 * n, 16 - offset);
            src.assign(x);
            GetParam().copy(src.data(), dst.data(), n, tablePointer);
            EXPECT_EQ(dst.read(), expected) << "copy, n " << n << " offset " << offset;
            EXPECT_EQ(src.read(), x) << "copy wrote its source, n " << n;
        }
    }
}

// Pair form: n = 1 and 2 stay, n = 4 exchanges values 1 and 2, and the
// drivers' 4096-value buffer; at 16-, 8- and 4-byte alignment.
TEST_P(BitReverse, PairFormReversesEveryIndex)
{
    for (const std::uint32_t n : {1u, 2u, 4u, 64u, 4096u}) {
        // For n = 1 and 2 no list is built and the entries stay -1.
        std::vector<std::int32_t> list(n / 4 + 16, -1);
        if (n >= 4)
            fftMakeBitReversePairList(fftref::log2Of(n), list.data());
        const std::vector<float> x = randomSignal(2 * n, 3 * n);
        // One index, or two indices of a single bit, reverse to themselves, so the input is the
        // expected result.
        const std::vector<float> expected = n < 4 ? x : reversed(x);
        for (const std::size_t offset : {0u, 8u, 4u}) {
            fftref::Buffer data(2 * n, offset);
            data.assign(x);
            GetParam().pairs(data.data(), n, list.data());
            EXPECT_EQ(data.read(), expected) << "n " << n << " offset " << offset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, BitReverse, testing::ValuesIn(kBuilds), BuildName());

}  // namespace
