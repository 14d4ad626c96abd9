/*
 * Checks the block-size bookkeeping, output and precondition checks of a resampler that works with
 * either a fixed input or a fixed output block size. The helper run() drives it as a caller must:
 * before every call it asks for the current input and output sizes, then passes blocks of exactly
 * those sizes. Tests compare the collected streams and counts between modes and between instances.
 * Each test initializes the kernel table before it uses a Resampler, and failed conditions are
 * matched by message, condition text and source file.
 */
#include "Algorithms/Resampler"

#include "ConditionMessage.h"

#include "foundation/KernelTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// The source file that violated conditions are expected to name.
const std::string kFile = "extern/Resample/src/Algorithms/Resampler";

// Two slow sines with a joint peak of at most 0.75, so real output stays far away from the -99
// marker used in run().
std::vector<float> testSignal(std::size_t n)
{
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = 0.5f * std::sin(0.05f * static_cast<float>(i)) + 0.25f * std::sin(0.31f * static_cast<float>(i));
    return s;
}

// Feeds `stream` to every channel, block by block as the resampler asks, and
// returns channel 0's output and the output count of every call.
struct StreamResult
{
    // Channel 0 of all calls, joined without gaps, so streams cut into different block sizes can
    // be compared sample by sample.
    std::vector<float> output;
    std::vector<std::size_t> counts;
};

// Stops at the first block the rest of the stream cannot fill, so leftover samples are not fed, or
// after maxCalls. The resampler keeps its state between calls, so a second run on the same
// instance would continue and not start over.
StreamResult run(Resampler& resampler, const std::vector<float>& stream, std::size_t maxCalls = 1000)
{
    StreamResult result;
    const std::size_t numChannels = resampler.getNumChannels();
    std::size_t position = 0;
    for (std::size_t call = 0; call < maxCalls; ++call) {
        // Both sizes are asked for again on every call, because the one that is not fixed varies
        // from call to call.
        const std::size_t in = resampler.getInputBlockSize();
        const std::size_t out = resampler.getOutputBlockSize();
        if (position + in > stream.size())
            break;
        // All channels share the same input pointer, which is why their outputs must be equal to
        // the last bit.
        std::vector<const float*> inputs(numChannels, stream.data() + position);
        // Prefilled with a value the signal cannot produce, so that an unwritten sample can be
        // recognized.
        std::vector<std::vector<float>> outputs(numChannels, std::vector<float>(out, -99.0f));
        std::vector<float*> outputPointers;
        for (auto& o : outputs)
            outputPointers.push_back(o.data());
        resampler.process(tavrin::AudioBlockView<const float>(inputs.data(), numChannels, in),
                          tavrin::AudioBlockView<float>(outputPointers.data(), numChannels, out));
        for (std::size_t c = 1; c < numChannels; ++c)
            EXPECT_EQ(outputs[c], outputs[0]) << "channels fed the same samples differ";
        result.output.insert(result.output.end(), outputs[0].begin(), outputs[0].end());
        result.counts.push_back(out);
        position += in;
    }
    return result;
}

// Fields in order: channels, input rate, output rate, whether the input size is the fixed one,
// largest fixed block, interpolator length.
Resampler::Parameters fixedInput48To44(std::size_t numChannels)
{
    return {numChannels, 48000.0f, 44100.0f, true, 1024, 3};
}

TEST(Resampler, BlockSizesFrom48000To44100)
{
    initKernelTable(-1);
    Resampler resampler;
    resampler.prepare(fixedInput48To44(2));
    const StreamResult r = run(resampler, testSignal(1024 * 12));
    ASSERT_EQ(r.counts.size(), 12u);
    EXPECT_EQ(r.counts[0], 934u);
    for (std::size_t i = 1; i < r.counts.size(); ++i)
        EXPECT_TRUE(r.counts[i] == 940u || r.counts[i] == 941u) << "call " << i << ": " << r.counts[i];
    for (float x : r.output)
        ASSERT_NE(x, -99.0f) << "an output sample was not written";
}

// The fixed-output mode delivers the same stream in blocks of a fixed size.
TEST(Resampler, FixedOutputModeDeliversTheSameStream)
{
    initKernelTable(-1);
    const std::vector<float> stream = testSignal(1024 * 12);
    Resampler fixedInput;
    fixedInput.prepare(fixedInput48To44(1));
    const StreamResult a = run(fixedInput, stream);

    Resampler fixedOutput;
    // Now 512 is the output size, and the input size varies around 512 / 0.91875 = 557.3 frames.
    fixedOutput.prepare({1, 48000.0f, 44100.0f, false, 512, 3});
    EXPECT_EQ(fixedOutput.getMaxOutputBlockSize(), 512u);
    EXPECT_GE(fixedOutput.getMaxInputBlockSize(), fixedOutput.getInputBlockSize());
    const StreamResult b = run(fixedOutput, stream);
    for (std::size_t count : b.counts)
        EXPECT_EQ(count, 512u);

    // The modes stop at different points of the stream, so only the shared beginning is compared.
    // 12288 input frames make about 11290 output frames, hence the bound of 10000 that keeps the
    // comparison from being nearly empty.
    const std::size_t common = std::min(a.output.size(), b.output.size());
    ASSERT_GT(common, 10000u);
    for (std::size_t i = 0; i < common; ++i)
        ASSERT_NEAR(a.output[i], b.output[i], 1e-5f) << i;
}

TEST(Resampler, SizesAndTheDefaultInterpolatorLength)
{
    initKernelTable(-1);
    Resampler resampler;
    // Before prepare both sizes are 0.
    EXPECT_EQ(resampler.getInputBlockSize(), 0u);
    EXPECT_EQ(resampler.getOutputBlockSize(), 0u);

    // No interpolator length is given; the margin checked below shows that 16 is chosen for equal
    // rates.
    resampler.prepare({1, 44100.0f, 44100.0f, true, 1024, std::nullopt});
    // Even at a ratio of 1 the maximum is one frame above the block size.
    EXPECT_EQ(resampler.getMaxOutputBlockSize(), 1025u);
    // The first call holds back the margin of 2 (16 + 1) frames.
    EXPECT_EQ(resampler.getOutputBlockSize(), 1024u - 34u);

    // The limit is the block size given to prepare, so 1024 is accepted below and 1025 is not. The
    // object remains usable after the refusal.
    expectConditionViolated([&] { resampler.setFixedBlockSize(1025); }, "Cannot prepare",
                            "newFixedBlockSize <= (useFixedInputBlockSize ? maxInputBlockSize : maxOutputBlockSize)",
                            kFile);
    resampler.setFixedBlockSize(1);
    EXPECT_EQ(resampler.getInputBlockSize(), 1u);
    resampler.setFixedBlockSize(1024);
    EXPECT_EQ(resampler.getInputBlockSize(), 1024u);

    // Preparing again replaces the cores.
    resampler.prepare({1, 44100.0f, 44100.0f, true, 1024, 3});
    EXPECT_EQ(resampler.getNumChannels(), 1u);
    EXPECT_EQ(resampler.getOutputBlockSize(), 1024u - 8u);
}

// A refused prepare must leave no trace, so every bad call is made on an instance that is already
// prepared, and that instance is then compared with one that never saw a bad call.
TEST(Resampler, PrepareChecksLeaveThePreviousPreparation)
{
    initKernelTable(-1);
    // NaN fails "> 0" because every ordered comparison with it is false; a test written as "<= 0"
    // would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Resampler resampler;
    resampler.prepare(fixedInput48To44(2));

    // Each row breaks one condition and keeps the other values valid, so the reported text
    // identifies the check. Lengths 0 and 121 lie just outside the accepted range 1 to 120.
    const struct
    {
        Resampler::Parameters parameters;
        const char* condition;
    } cases[] = {
        {{0, 48000.0f, 44100.0f, true, 1024, 3}, "parameters.numChannels > 0"},
        {{1, 0.0f, 44100.0f, true, 1024, 3}, "parameters.inputSampleRate > 0.f"},
        {{1, 22050.0f, nan, true, 1024, 3}, "parameters.outputSampleRate > 0.f"},
        {{1, 22050.0f, 44100.0f, true, 0, 3}, "parameters.maxFixedBlockSize > 0"},
        {{1, 22050.0f, 8000.0f, false, 512, 0}, "interpolatorLength > 0 && interpolatorLength <= 120"},
        {{1, 22050.0f, 8000.0f, false, 512, 121}, "interpolatorLength > 0 && interpolatorLength <= 120"},
    };
    for (const auto& c : cases)
        expectConditionViolated([&] { resampler.prepare(c.parameters); }, "Cannot prepare", c.condition, kFile);

    // Still the first preparation: same channels, sizes and output as a twin.
    EXPECT_EQ(resampler.getNumChannels(), 2u);
    Resampler twin;
    twin.prepare(fixedInput48To44(2));
    EXPECT_EQ(resampler.getMaxOutputBlockSize(), twin.getMaxOutputBlockSize());
    const std::vector<float> stream = testSignal(1024 * 3);
    // Neither instance has processed anything yet, so equal state must give exactly equal output
    // over the three blocks.
    EXPECT_EQ(run(resampler, stream).output, run(twin, stream).output);
}

TEST(Resampler, ProcessChecksDimensions)
{
    initKernelTable(-1);
    Resampler resampler;
    resampler.prepare(fixedInput48To44(1));
    std::vector<float> samples(2048);
    // Input and output may share one buffer here, because both calls are refused.
    const float* in[] = {samples.data()};
    float* out[] = {samples.data()};
    expectConditionViolated(
        [&] {
            // The output size is right, so only the input condition can fail: 1000 frames where
            // 1024 are due.
            resampler.process(tavrin::AudioBlockView<const float>(in, 1, 1000),
                              tavrin::AudioBlockView<float>(out, 1, resampler.getOutputBlockSize()));
        },
        "Cannot process",
        "inputBlock.hasDimensions (ChannelCount{ resampleInstances.size() }, SampleCount{ getInputBlockSize() })",
        kFile);
    expectConditionViolated(
        [&] {
            // Now the input is right and the output block has 1 frame instead of the 934 of a
            // first call.
            resampler.process(tavrin::AudioBlockView<const float>(in, 1, 1024), tavrin::AudioBlockView<float>(out, 1, 1));
        },
        "Cannot process",
        "outputBlock.hasDimensions (ChannelCount{ resampleInstances.size() }, SampleCount{ getOutputBlockSize() })",
        kFile);
}

} // namespace
