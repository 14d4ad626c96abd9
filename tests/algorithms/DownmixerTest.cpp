/*
 * Checks that Downmixer averages its channels sample by sample and refuses blocks whose shapes do
 * not fit. The downmix helper wraps plain vectors in the views that process takes; each test sets
 * up the kernel table before using it.
 */
#include "Algorithms/Downmixer"

#include "ConditionMessage.h"

#include "foundation/KernelTable.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const std::string kFile = "extern/Algorithms/include/Algorithms/Downmixer";

std::vector<float> downmix(std::vector<std::vector<float>> channels, std::size_t outputSize)
{
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back(c.data());
    // Filled with -1 so that a sample left unwritten shows up in the comparison.
    std::vector<float> out(outputSize, -1.0f);
    // With no channels there is no channels[0] to ask for a length, so 0 is passed and the call
    // reaches the channel count check.
    Downmixer().process(tavrin::AudioBlockView<const float>(pointers.data(), pointers.size(),
                                                            channels.empty() ? 0 : channels[0].size()),
                        tavrin::VectorView<float>(out.data(), out.size()));
    return out;
}

TEST(Downmixer, AveragesTheChannels)
{
    initKernelTable(-1);
    EXPECT_EQ(downmix({{1, 3}, {3, 5}}, 2), (std::vector<float>{2, 4}));
    EXPECT_EQ(downmix({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, 3), (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(downmix({{0.1f, -7.3f}}, 2), (std::vector<float>{0.1f, -7.3f})) << "one channel is copied unchanged";
}

TEST(Downmixer, ProcessChecks)
{
    initKernelTable(-1);
    expectConditionViolated([] { downmix({}, 0); }, "Cannot process", "inputBlock.getNumChannels() >= 1", kFile);
    expectConditionViolated([] { downmix({{1, 2}}, 3); }, "Cannot process",
                            "inputBlock.getNumSamples() == outputBlock.size()", kFile);
}

} // namespace
