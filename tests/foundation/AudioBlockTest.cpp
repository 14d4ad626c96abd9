/*
 * Checks an owning sample block and the views that address samples owned elsewhere. Resizing a
 * block has to keep its channel pointers in step with its buffer, even when the allocation fails.
 * A view adds its offset on access, and a single-channel view stores its one channel pointer
 * inside itself, which makes copying it delicate.
 */
#include "foundation/AudioBlock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using tavrin::AudioBlock;
using tavrin::AudioBlockView;
using tavrin::ChannelCount;
using tavrin::SampleCount;

TEST(AudioBlock, SetSizeReusesAnExactBufferAndRepointsChannels)
{
    AudioBlock<float> block;
    block.setSize(2, 3);
    for (int i = 0; i < 6; ++i)
        block.samples[i] = static_cast<float>(i);
    float* buffer = block.samples.data;
    EXPECT_TRUE(block.hasDimensions(ChannelCount(2), SampleCount(3)));

    // Both shapes need six floats, so the buffer stays while the distance between channels shrinks
    // from 3 to 2. The old values therefore show through: second samples are 1, 3 and 5.
    block.setSize(3, 2);
    EXPECT_EQ(block.samples.data, buffer);
    ASSERT_EQ(block.getNumChannels(), 3u);
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(block.channels[c], buffer + 2 * c);
        EXPECT_EQ(block.getChannel(c)[1], static_cast<float>(2 * c + 1)); // not cleared
    }
    EXPECT_EQ(block.offset, 0u);

    // Without channels there is nothing to store and the buffer goes, yet the sample count is
    // still recorded.
    block.setSize(0, 100);
    EXPECT_EQ(block.getNumChannels(), 0u);
    EXPECT_EQ(block.samples.data, nullptr);
    EXPECT_EQ(block.getNumSamples(), 100u);
    block.clear(); // no channels: nothing to do

    block.setSize(2, 0);
    ASSERT_EQ(block.getNumChannels(), 2u);
    EXPECT_EQ(block.channels[0], nullptr);
    EXPECT_EQ(block.channels[1], nullptr);
}

TEST(AudioBlock, FailedSetSizeLeavesAnEmptyBlock)
{
    AudioBlock<float> block;
    block.setSize(2, 4);
    // With a 64-bit size_t the product 2^80 wraps to 0, so an unchecked multiplication would look
    // like a request for an empty block.
    EXPECT_THROW(block.setSize(std::size_t(1) << 40, std::size_t(1) << 40), std::bad_alloc);

    const AlignedAllocateHook saved = allocateHook;
    allocateHook = [](std::size_t, std::size_t) -> void* { return nullptr; };
    // Twelve samples differ from the eight first held, so this call cannot reuse a buffer and must
    // reach the failing hook.
    EXPECT_THROW(block.setSize(3, 4), std::bad_alloc);
    allocateHook = saved;
    // No channel may point into the released buffer.
    EXPECT_EQ(block.getNumChannels(), 0u);
    EXPECT_EQ(block.getNumSamples(), 0u);
    block.setSize(1, 4);
    EXPECT_TRUE(block.hasDimensions(ChannelCount(1), SampleCount(4)));
}

TEST(AudioBlockView, DimensionsAndClearOfAnOffsetView)
{
    std::vector<float> left(20, 1.0f), right(20, 2.0f);
    float* const pointers[2] = {left.data(), right.data()};
    // Five samples from offset 10 cover indices 10 to 14 of each channel.
    AudioBlockView<float> view(pointers, 2, 5, 10);

    EXPECT_TRUE(view.hasDimensions(ChannelCount(2), SampleCount(5)));
    EXPECT_FALSE(view.hasDimensions(ChannelCount(1), SampleCount(5)));
    EXPECT_FALSE(view.hasDimensions(ChannelCount(2), SampleCount(4)));
    EXPECT_EQ(view.getChannel(1).data, right.data() + 10);

    view.clear();
    for (int i = 0; i < 20; ++i) {
        const bool inside = i >= 10 && i < 15;
        EXPECT_EQ(left[i], inside ? 0.0f : 1.0f) << i;
        EXPECT_EQ(right[i], inside ? 0.0f : 2.0f) << i;
    }

    AudioBlockView<const float> readOnly = view;
    EXPECT_EQ(readOnly.channels.data[0], left.data());
    EXPECT_EQ(readOnly.offset, 10u);
}

TEST(AudioBlockView, CopiesOfASingleChannelViewOutliveTheOriginal)
{
    std::vector<float> samples = {1, 2, 3};
    // The original lives on the heap so that AddressSanitizer sees any read
    // through its freed channel pointer.
    auto original = std::make_unique<AudioBlockView<float>>(samples.data(), samples.size());
    // The channel list points into the view object itself. A memberwise copy would keep pointing
    // into the original, so each copy, assignment and conversion must aim at its own member.
    EXPECT_EQ(original->channels.data, &original->singleChannel);

    AudioBlockView<float> copy(*original);
    AudioBlockView<float> assigned;
    assigned = *original;
    AudioBlockView<const float> converted(*original);
    original.reset();

    for (const AudioBlockView<float>* v : {&copy, &assigned}) {
        EXPECT_EQ(v->channels.data, &v->singleChannel);
        EXPECT_EQ(v->getChannel(0)[2], 3.0f);
    }
    EXPECT_EQ(converted.channels.data, &converted.singleChannel);
    EXPECT_EQ(converted.getChannel(0)[1], 2.0f);
}
