/*
 * Checks blocks and views of complex values stored as interleaved real and imaginary floats, and
 * the magnitude computation over them. Sizes, capacities and offsets count bins, each taking two
 * floats. The magnitude code picks its path by the global kernel level, so the tests set that
 * level, compare the output with the library routine for that path, and restore the kernel table
 * afterwards.
 */
#include "foundation/ComplexVector.h"
#include "foundation/KernelTable.h"
#include "foundation/KernelTableTesting.h"

#include "vectorlib/cpu_features.h"
#include "vectorlib/magnitude.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

using tavrin::ComplexAudioBlock;
using tavrin::ComplexAudioBlockView;
using tavrin::ComplexVectorView;
using tavrin::VectorView;

TEST(ComplexAudioBlock, SetSizeKeepsOrReplacesBuffers)
{
    initKernelTable(-1);
    ComplexAudioBlock block;
    block.setSize(1, 2049);
    ASSERT_EQ(block.getNumChannels(), 1u);
    EXPECT_EQ(block.getNumBins(), 2049u);
    EXPECT_EQ(block.capacity, 2049u);
    EXPECT_EQ(block.offset, 0u);
    EXPECT_EQ(block.vectors.data[0].storage.size, 4098u);
    EXPECT_EQ(block.channels.data[0], block.vectors.data[0].storage.data);

    const tavrin::ComplexVector* array = block.vectors.data;
    const float* buffer = block.channels.data[0];
    // The last float, the imaginary part of bin 2048, serves as a marker: it survives only if the
    // same-size call neither reallocates nor clears.
    block.channels.data[0][4097] = 42.0f;
    block.setSize(1, 2049);
    EXPECT_EQ(block.vectors.data, array);
    EXPECT_EQ(block.channels.data[0], buffer);
    EXPECT_EQ(block.channels.data[0][4097], 42.0f) << "same sizes keep the contents";

    block.setSize(2, 513);
    ASSERT_EQ(block.getNumChannels(), 2u);
    EXPECT_EQ(block.getNumBins(), 513u);
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(block.vectors.data[c].storage.size, 1026u);
        // Channel pointers duplicate the addresses held by the vectors, so they must be refreshed
        // whenever the storage changes.
        EXPECT_EQ(block.channels.data[c], block.vectors.data[c].storage.data);
        EXPECT_EQ(block.getChannel(c).size, 513u);
    }
    EXPECT_NE(block.channels.data[0], block.channels.data[1]);

    block.setSize(0, 7);
    EXPECT_EQ(block.getNumChannels(), 0u);
    EXPECT_EQ(block.getNumBins(), 7u);
    EXPECT_EQ(block.capacity, 7u);
    EXPECT_EQ(block.vectors.size, 0u);
}

TEST(ComplexAudioBlock, ViewsAddressBinsFromTheirOffset)
{
    std::vector<float> channel(20);
    for (std::size_t i = 0; i < channel.size(); ++i)
        channel[i] = static_cast<float>(i);
    float* const pointers[] = {channel.data()};
    // Four bins from bin 3 in a channel with room for ten. Bin 0 of the view is therefore floats 6
    // and 7, and the ramp makes each value equal its own index.
    const ComplexAudioBlockView<float> view(pointers, 1, 4, 10, 3);
    const ComplexVectorView<float> bins = view.getChannel(0);
    EXPECT_EQ(bins.size, 4u);
    for (std::size_t j = 0; j < 4; ++j) {
        EXPECT_EQ(bins.real(j), static_cast<float>(2 * (3 + j)));
        EXPECT_EQ(bins.imag(j), static_cast<float>(2 * (3 + j) + 1));
    }
    const ComplexAudioBlockView<const float> readOnly = view;
    EXPECT_EQ(&readOnly.getChannel(0).real(0), &bins.real(0));
}

// Stricter than ==, which treats 0.0 and -0.0 as equal, and it also accepts two NaNs with the same
// bits.
bool sameBits(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

class ComputeMagnitudes : public ::testing::Test
{
protected:
    // Runs even after a fatal assertion, so a level set by one case does not leak into the next.
    void TearDown() override
    {
        restoreKernelTableForTesting();
    }

    // 40 ordinary complex values, starting 3 elements into an array of 45.
    std::vector<float> storage = [] {
        std::vector<float> v(90);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = std::sin(0.37f * static_cast<float>(i)) * 100.0f + 0.5f;
        return v;
    }();
    // Must stay below storage: members are initialised in declaration order, and this one takes
    // the vector's data pointer.
    ComplexVectorView<const float> src{storage.data(), 45, 3, 40};
};

// At the generic level (for processors without SSE3) a plain loop gives what
// the generic packed-spectrum magnitude gives: sqrt(re^2 + im^2), correctly
// rounded, within the vector library's accuracy of its results.
TEST_F(ComputeMagnitudes, GenericLevelUsesAPlainLoop)
{
    resetKernelTableForTesting();
    initKernelTable(0);
    // Without this check the comparison below could exercise another path than the plain loop.
    ASSERT_EQ(kernelLevel, 0);

    std::vector<float> dst(40, -1.0f);
    tavrin::computeMagnitudes(src, VectorView<float>(dst.data(), dst.size()));
    std::vector<float> library(40);
    ASSERT_EQ(vpMagnitudeFc32Dispatched(reinterpret_cast<const VpComplexF32*>(src.elements()), library.data(), 40),
              vpOk);
    for (std::size_t i = 0; i < 40; ++i) {
        const float re = src.real(i);
        const float im = src.imag(i);
        EXPECT_TRUE(sameBits(dst[i], std::sqrt(re * re + im * im))) << i;
        // The plain loop must match the scalar formula bit for bit, but the library only within a
        // relative 2^-21, as its rounding may differ.
        EXPECT_NEAR(dst[i], library[i], dst[i] * std::ldexp(1.0f, -21)) << i;
    }
}

TEST_F(ComputeMagnitudes, ProcessorLevelsRunTheSse3Build)
{
    std::uint64_t mask = 0;
    if (vpGetCpuFeatures(&mask, nullptr) != vpOk || (mask & vpFeatureSse3) == 0)
        GTEST_SKIP() << "no SSE3";
    initKernelTable(-1);
    const int installed = kernelLevel;
    std::vector<float> expected(40);
    // The reference comes from calling the SSE3 build directly, which bypasses the level and
    // allows a bitwise comparison.
    ASSERT_EQ(vpSse3::vpMagnitudeFc32(reinterpret_cast<const VpComplexF32*>(src.elements()), expected.data(), 40),
              vpOk);
    for (int level : {3, 4, 5, 6}) {
        kernelLevel = level;  // only the level number decides the path
        std::vector<float> dst(40, -1.0f);
        tavrin::computeMagnitudes(src, VectorView<float>(dst.data(), dst.size()));
        for (std::size_t i = 0; i < 40; ++i)
            EXPECT_TRUE(sameBits(dst[i], expected[i])) << "level " << level << ", element " << i;
    }
    // Only the number was changed, not the table, so the two have to agree again before the
    // fixture cleans up.
    kernelLevel = installed;
}

TEST_F(ComputeMagnitudes, RefusesViewsThatDoNotFit)
{
    // One place short for 40 results. The size check has to come before the first write, which the
    // untouched -1 shows.
    std::vector<float> dst(39, -1.0f);
    EXPECT_THROW(tavrin::computeMagnitudes(src, VectorView<float>(dst.data(), dst.size())), std::invalid_argument);
    EXPECT_EQ(dst[0], -1.0f);

    std::vector<float> enough(40);
    // Offset 6 plus 40 elements ends at 46, past the capacity of 45. The destination is large
    // enough, so only the source can cause the refusal.
    const ComplexVectorView<const float> beyondCapacity(storage.data(), 45, 6, 40);
    EXPECT_THROW(tavrin::computeMagnitudes(beyondCapacity, VectorView<float>(enough.data(), enough.size())),
                 std::invalid_argument);

    // An empty view needs no destination.
    tavrin::computeMagnitudes(ComplexVectorView<const float>(), VectorView<float>());
}

} // namespace
