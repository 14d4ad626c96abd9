/*
 * Checks the streaming feature extractor through its public calls: signals are cut into blocks,
 * appended as 320-value frames to one flat vector, then compared with expected counts, positions
 * or a reference run. Most tests go through featuresOf, which prepares a new extractor and feeds
 * it without a final flush, so it yields just the frames whose longest window is already filled.
 * The flush, reset and failure tests drive an extractor by hand and demand exact float equality
 * with such a run. An extractor is prepared before it is fed, with a block limit that later blocks
 * must respect.
 */
#include "BeatFeatureExtractor.h"
#include "FailingAllocation.h"

#include "foundation/KernelTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// Values per frame; a feature vector's size divided by this is its frame count, and value b of
// frame t sits at t * 320 + b.
constexpr std::size_t kPerFrame = 320;

// The fixture, not the class under test, which is vexRUNGFeatureExtractor.
class BeatFeatureExtractor : public ::testing::Test
{
protected:
    void SetUp() override { initKernelTable(-1); }
    // Runs even when an assertion ends a test early, so an armed failure does not carry over into
    // the next test.
    void TearDown() override { disarmAllocationFailure(); }
};

// The same seed gives the same signal within a build, so two runs over it can be compared exactly.
std::vector<float> noise(std::size_t n, unsigned seed, float level = 0.3f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-level, level);
    std::vector<float> x(n);
    for (auto& v : x)
        v = u(rng);
    return x;
}

// Feeds a mono signal in blocks of at most blockSize.
void feed(vexRUNGFeatureExtractor& extractor, const float* samples, std::size_t n, std::size_t blockSize,
          std::vector<float>& features)
{
    // The last block is shorter when n is not a multiple of blockSize. An empty signal makes no
    // process call, and a blockSize of 0 would loop forever.
    for (std::size_t start = 0; start < n; start += blockSize) {
        const float* channel = samples + start;
        extractor.process(tavrin::AudioBlockView<const float>(&channel, 1, std::min(blockSize, n - start)),
                          &features);
    }
}

// Leaves out finalise on purpose: frames still waiting for samples are missing from the result,
// and the expected counts below rely on that.
std::vector<float> featuresOf(const std::vector<float>& signal, std::size_t blockSize = 1024, float rate = 44100.0f)
{
    vexRUNGFeatureExtractor extractor;
    extractor.prepare(rate, blockSize);
    std::vector<float> features;
    feed(extractor, signal.data(), signal.size(), blockSize, features);
    return features;
}

TEST_F(BeatFeatureExtractor, FramesFollowTheHopsAfterWarmUp)
{
    for (std::size_t k : {3u, 4u, 5u, 10u, 37u}) {
        SCOPED_TRACE(k);
        // Blocks of 1000 do not line up with the 441-sample hop, so frames complete in the middle
        // of blocks.
        const auto features = featuresOf(noise(441 * k, 1), 1000);
        // Frame f is centred on sample 441 * f and needs 2048 samples after it. Five hops give
        // 2205 samples, enough for frame 0 alone; four give 1764, enough for none. The test on k
        // keeps the unsigned subtraction from wrapping.
        EXPECT_EQ(features.size(), (k < 4 ? 0 : k - 4) * kPerFrame);
    }
}

TEST_F(BeatFeatureExtractor, ClickPeaksInTheFrameCentredOnIt)
{
    for (std::size_t f : {0u, 3u, 12u}) {
        SCOPED_TRACE(f);
        std::vector<float> signal(441 * 30, 0.0f);
        signal[441 * f] = 1.0f;
        const auto features = featuresOf(signal);
        const std::size_t frames = features.size() / kPerFrame;
        ASSERT_GT(frames, f + 2);
        // The 4096-point bands see the click most strongly where the window peaks.
        std::size_t best = 0;
        // Below any possible sum, so frame 0 is always taken first; on a tie the earlier frame
        // stays.
        float bestValue = -1.0f;
        for (std::size_t t = 0; t < frames; ++t) {
            float sum = 0.0f;
            for (std::size_t b = 136; b < 228; ++b)
                sum += features[t * kPerFrame + b];
            if (sum > bestValue) {
                bestValue = sum;
                best = t;
            }
        }
        EXPECT_EQ(best, f);
    }
}

TEST_F(BeatFeatureExtractor, DifferencesStartWithTheirLag)
{
    // Twelve hops give 8 frames, so the frames 0 to 2 read below exist.
    const auto features = featuresOf(noise(441 * 12, 2));
    auto allZero = [&](std::size_t frame, std::size_t from, std::size_t count) {
        return std::all_of(features.begin() + frame * kPerFrame + from,
                           features.begin() + frame * kPerFrame + from + count, [](float v) { return v == 0.0f; });
    };
    // Layout: 22 values, 22 differences, 46, 46, 92, 92.
    EXPECT_TRUE(allZero(0, 22, 22) && allZero(0, 90, 46) && allZero(0, 228, 92));
    EXPECT_FALSE(allZero(1, 22, 22));
    EXPECT_FALSE(allZero(1, 90, 46));
    // The last group compares with the frame two back, so it has nothing to subtract until frame
    // 2, while the other two groups start at frame 1.
    EXPECT_TRUE(allZero(1, 228, 92));
    EXPECT_FALSE(allZero(2, 228, 92));
    for (float v : features)
        ASSERT_GE(v, 0.0f);
}

TEST_F(BeatFeatureExtractor, SilenceAndSteadySignals)
{
    const auto silent = featuresOf(std::vector<float>(441 * 20, 0.0f));
    ASSERT_EQ(silent.size(), 16 * kPerFrame);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));

    const auto steady = featuresOf(std::vector<float>(441 * 40, 0.25f));
    // Frames from 5 on lie wholly inside the signal: equal values, and from 7
    // on (two frames later, the longest lag) no differences.
    for (std::size_t t = 7; t < steady.size() / kPerFrame; ++t)
        for (std::size_t b = 0; b < kPerFrame; ++b) {
            // Offsets follow from the layout: differences fill 22 to 43, 90 to 135 and 228 to 319.
            const bool difference = (b >= 22 && b < 44) || (b >= 90 && b < 136) || b >= 228;
            if (difference)
                ASSERT_EQ(steady[t * kPerFrame + b], 0.0f) << t << " " << b;
            else
                ASSERT_EQ(steady[t * kPerFrame + b], steady[(t - 1) * kPerFrame + b]) << t << " " << b;
        }
}

TEST_F(BeatFeatureExtractor, NonFinalFlushLeavesTheStreamAsItWas)
{
    for (float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        const auto signal = noise(30000, 3);
        const auto reference = featuresOf(signal, 1024, rate);

        vexRUNGFeatureExtractor extractor;
        extractor.prepare(rate, 1024);
        std::vector<float> features;
        feed(extractor, signal.data(), 13000, 1000, features);
        const std::size_t before = features.size();
        extractor.finalise(&features, false);
        // The flush reaches the last audio: (13000 at 44100 Hz) / 441 frames and more.
        EXPECT_GT(features.size(), before);
        // Drops the frames the flush appended; the stream will produce them again from real
        // samples, and keeping both would break the comparison.
        features.resize(before);
        feed(extractor, signal.data() + 13000, signal.size() - 13000, 1000, features);
        EXPECT_EQ(features, reference);
    }
}

TEST_F(BeatFeatureExtractor, FinalFlushReachesTheLastSample)
{
    const auto signal = noise(441 * 50 + 100, 4);
    vexRUNGFeatureExtractor extractor;
    extractor.prepare(44100.0f, 1024);
    std::vector<float> features;
    feed(extractor, signal.data(), signal.size(), 1024, features);
    extractor.finalise(&features, true);
    // 46 frames before the flush; the 257 pending samples and half the longest
    // frame of zeros complete 5 more hops.
    EXPECT_EQ(extractor.getNumFrames(features), std::make_pair(std::size_t{51}, 320));
}

TEST_F(BeatFeatureExtractor, ResetEqualsAFreshExtractor)
{
    for (float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        const auto signal = noise(20000, 5);
        vexRUNGFeatureExtractor extractor;
        extractor.prepare(rate, 2048);
        std::vector<float> first;
        feed(extractor, signal.data(), 7777, 2048, first);
        extractor.finalise(&first, false);
        // No second prepare follows, so reset has to keep the rate and block limit while clearing
        // the audio, the pending hops and the earlier frames used for differences.
        extractor.reset();
        std::vector<float> second;
        feed(extractor, signal.data(), signal.size(), 2048, second);
        EXPECT_EQ(second, featuresOf(signal, 2048, rate));
    }
}

TEST_F(BeatFeatureExtractor, LargestBlocksAtOtherRates)
{
    const struct
    {
        float rate;
        // At 2822400 Hz, 64 times 44100, a block of 4096 shrinks to 64 samples. Sixty blocks make
        // 3840, about 8.7 hops, so roughly 4.7 frames are expected.
        std::size_t blocks;
    } cases[] = {{48000.0f, 5}, {11025.0f, 3}, {2822400.0f, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        vexRUNGFeatureExtractor extractor;
        extractor.prepare(c.rate, 4096);
        std::vector<float> features;
        const auto signal = noise(4096 * c.blocks, 6);
        ASSERT_NO_THROW(feed(extractor, signal.data(), signal.size(), 4096, features));
        // The resampled length in hops, less the warm-up and the resampler's margin.
        const double expected = static_cast<double>(signal.size()) * 44100.0 / c.rate / 441.0 - 4.0;
        EXPECT_NEAR(static_cast<double>(features.size() / kPerFrame), expected, 2.0);
        EXPECT_TRUE(std::all_of(features.begin(), features.end(), [](float v) { return std::isfinite(v); }));
    }
    vexRUNGFeatureExtractor extractor;
    EXPECT_THROW(extractor.prepare(2822401.0f, 4096), std::invalid_argument);
    // The same extractor is prepared again after the rejected rate, so a failed prepare must leave
    // it usable.
    extractor.prepare(44100.0f, 512);
    const std::vector<float> tooLong(513, 0.0f);
    std::vector<float> features;
    // The feed block size of 513 passes all samples in one call, one more than the prepared limit.
    EXPECT_THROW(feed(extractor, tooLong.data(), tooLong.size(), 513, features), std::invalid_argument);
}

// A failure in the middle of a frame (here: the feature store cannot grow)
// leaves only whole frames, and a failed non-final flush leaves the stream
// as it was.
TEST_F(BeatFeatureExtractor, FailedFlushKeepsWholeFramesAndTheStream)
{
    const auto signal = noise(30000, 7);
    const auto reference = featuresOf(signal);

    vexRUNGFeatureExtractor extractor;
    extractor.prepare(44100.0f, 1024);
    std::vector<float> features;
    feed(extractor, signal.data(), 13000, 1024, features);
    // 13000 samples hold 25 full frames, so this is 8000 values; frame 25 would need 11025 + 2048
    // = 13073 samples.
    const std::size_t before = features.size();
    // Room for the first 22 values of the next frame, not for their differences.
    features.shrink_to_fit();
    // reserve never lowers capacity, so spare room has to be given up first, or the differences
    // might fit without a new allocation.
    features.reserve(before + 22);
    // Growing past before + 22 values needs space for at least before + 23, so this threshold
    // catches that growth and lets smaller allocations through.
    failNextAllocationOfAtLeast((before + 23) * sizeof(float));
    EXPECT_THROW(extractor.finalise(&features, false), std::bad_alloc);
    // The 22 values already written for the unfinished frame must be gone again, or every later
    // frame would be shifted.
    EXPECT_EQ(features.size(), before);
    feed(extractor, signal.data() + 13000, signal.size() - 13000, 1024, features);
    EXPECT_EQ(features, reference);
}

} // namespace
