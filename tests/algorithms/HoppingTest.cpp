/*
 * Checks that Hopping turns short hops of input into longer overlapping frames, with the newest
 * samples at the end and silence before the first ones. The hop helper runs one step on
 * per-channel vectors. The object keeps past samples and a hop count between calls, so the order
 * of calls within a test matters, and prepare clears both. The remaining tests cover view offsets
 * and rejected parameters or dimensions.
 */
#include "Algorithms/Hopping"

#include "ConditionMessage.h"

#include "foundation/KernelTable.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const std::string kFile = "extern/Algorithms/include/Algorithms/Hopping";

using Block = std::vector<std::vector<float>>;

// Runs one hop of per-channel samples and returns the per-channel frames.
Block hop(Hopping& hopping, const Block& input, std::size_t blockSize)
{
    std::vector<const float*> in;
    for (const auto& channel : input)
        in.push_back(channel.data());
    // Filled with -1, so a frame sample that is not written cannot pass for silence.
    Block output(input.size(), std::vector<float>(blockSize, -1.0f));
    std::vector<float*> out;
    for (auto& channel : output)
        out.push_back(channel.data());
    hopping.process(tavrin::AudioBlockView<const float>(in.data(), in.size(), input[0].size()),
                    tavrin::AudioBlockView<float>(out.data(), out.size(), blockSize));
    return output;
}

TEST(Hopping, FramesOverlapByTheHop)
{
    initKernelTable(-1);
    Hopping hopping;
    // Block size 8, hop size 2, two channels: each frame repeats the last 6 samples of the one
    // before it.
    hopping.prepare({8, 2, 2});
    EXPECT_EQ(hop(hopping, {{1, 2}, {-1, -2}}, 8), (Block{{0, 0, 0, 0, 0, 0, 1, 2}, {0, 0, 0, 0, 0, 0, -1, -2}}));
    EXPECT_EQ(hop(hopping, {{3, 4}, {-3, -4}}, 8), (Block{{0, 0, 0, 0, 1, 2, 3, 4}, {0, 0, 0, 0, -1, -2, -3, -4}}));
    // Four more hops bring in 5 to 12. The next one is the seventh, so 14 samples have gone in and
    // the frame holds the last eight, 7 to 14.
    for (float x = 5; x < 13; x += 2)
        hop(hopping, {{x, x + 1}, {0, 0}}, 8);
    EXPECT_EQ(hop(hopping, {{13, 14}, {0, 0}}, 8)[0], (std::vector<float>{7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(hopping.getHopCount(), 7u);

    // Preparing again starts from silence.
    hopping.prepare({4, 4, 1});
    EXPECT_EQ(hopping.getHopCount(), 0u);
    EXPECT_EQ(hop(hopping, {{1, 2, 3, 4}}, 4)[0], (std::vector<float>{1, 2, 3, 4}));
}

TEST(Hopping, ReadsAndWritesFromTheViewsOffsets)
{
    initKernelTable(-1);
    Hopping hopping;
    hopping.prepare({4, 2, 1});
    std::vector<float> input = {9, 9, 9, 5, 6};
    std::vector<float> output(7, -1.0f);
    const float* in[] = {input.data()};
    float* out[] = {output.data()};
    // The last two arguments of each view are its length and its start. The input covers the 5 and
    // 6 at index 3, the output the four samples from index 2, and the -1 on either side must
    // survive.
    hopping.process(tavrin::AudioBlockView<const float>(in, 1, 2, 3), tavrin::AudioBlockView<float>(out, 1, 4, 2));
    EXPECT_EQ(output, (std::vector<float>{-1, -1, 0, 0, 5, 6, -1}));
}

TEST(Hopping, PrepareChecks)
{
    initKernelTable(-1);
    Hopping hopping;
    // A hop as long as the block is the largest allowed; 4097 in the cases below is one too many.
    hopping.prepare({4096, 4096, 1});
    EXPECT_EQ(hopping.getHopSize(), 4096u);

    const struct
    {
        Hopping::PrepareParameters parameters;
        const char* condition;
    } cases[] = {
        {{0, 1, 1}, "prepareParameters.blockSize > 0"},
        {{8, 0, 1}, "prepareParameters.hopSize > 0"},
        {{4096, 4097, 1}, "prepareParameters.hopSize <= prepareParameters.blockSize"},
        {{8, 2, 0}, "prepareParameters.numChannels > 0"},
    };
    for (const auto& c : cases) {
        expectConditionViolated([&] { hopping.prepare(c.parameters); }, "Cannot prepare", c.condition, kFile);
        EXPECT_EQ(hopping.getBlockSize(), 4096u) << "a failed prepare changes nothing";
    }
}

TEST(Hopping, ProcessChecksDimensions)
{
    initKernelTable(-1);
    Hopping hopping;
    hopping.prepare({8, 2, 1});
    std::vector<float> samples(8);
    const float* in[] = {samples.data()};
    // Input and output share a buffer here, as both calls are expected to fail on their
    // dimensions. The first has a hop of 3 instead of 2, the second a block of 7 instead of 8.
    float* out[] = {samples.data()};
    expectConditionViolated(
        [&] {
            hopping.process(tavrin::AudioBlockView<const float>(in, 1, 3), tavrin::AudioBlockView<float>(out, 1, 8));
        },
        "Cannot process", "inputHop.hasDimensions (numChannels, hopSize)", kFile);
    expectConditionViolated(
        [&] {
            hopping.process(tavrin::AudioBlockView<const float>(in, 1, 2), tavrin::AudioBlockView<float>(out, 1, 7));
        },
        "Cannot process", "outputBlock.hasDimensions (numChannels, blockSize)", kFile);
    // Refused calls do not count as hops.
    EXPECT_EQ(hopping.getHopCount(), 0u);
}

} // namespace
