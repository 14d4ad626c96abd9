/*
 * Drives the tracker from audio to beat times: process collects feature frames, runNetwork turns
 * them into activations, and decode reads beats and downbeats from those. Scripted networks
 * replace the stored one where a test needs a known input, a known answer or a failure. Much of
 * the checking concerns the feature store: a run with false flushes the extractor's remaining
 * frames for that run only, while a run with true ends the stream and empties the store.
 */
#include "BeatTracker.h"

#include "foundation/KernelTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

namespace {

constexpr std::size_t kPerFrame = 320;

// The fixed seed makes the signal repeatable, so two trackers or extractors can be fed identical
// samples.
std::vector<float> noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    std::vector<float> x(n);
    for (auto& v : x)
        v = u(rng);
    return x;
}

// Sends the same samples as both channels, in blocks of 1024 with a shorter one at the end. A
// stream split over two calls keeps the block borders of an unsplit one only if the first call
// ends on a multiple of 1024.
void feed(vexRUNGTracker& tracker, const std::vector<float>& signal, std::size_t from, std::size_t to)
{
    for (std::size_t start = from; start < to; start += 1024) {
        const float* channels[2] = {signal.data() + start, signal.data() + start};
        tracker.process(tavrin::AudioBlockView<const float>(channels, 2, std::min<std::size_t>(1024, to - start)));
    }
}

// Stands in for the stored network: fails on demand, otherwise records its
// input and answers a fixed row per frame.
class ScriptedNetwork : public vexRUNGBeatNetwork
{
public:
    // Keeps a reference to the caller's flag and a pointer to its vector, so both must outlive the
    // tracker that owns this network.
    explicit ScriptedNetwork(bool& fail, std::vector<float>* seen = nullptr) : fail(fail), seen(seen) {}
    std::vector<float> predict(std::vector<float> features, std::size_t frames) const override
    {
        if (fail)
            throw std::runtime_error("network failed");
        if (seen)
            seen->assign(features.begin(), features.begin() + frames * kPerFrame);
        // assign replaces earlier contents, so after several runs the vector holds only the input
        // of the last one.
        std::vector<float> rows;
        for (std::size_t t = 0; t < frames; ++t)
            rows.insert(rows.end(), {0.1f, 0.1f, 0.8f});
        return rows;
    }

private:
    bool& fail;
    std::vector<float>* seen;
};

// A network that is sure of a steady pulse: a beat every `period` frames,
// every fourth of them a downbeat.
class PulseNetwork : public vexRUNGBeatNetwork
{
public:
    explicit PulseNetwork(std::size_t period) : period(period) {}
    std::vector<float> predict(std::vector<float>, std::size_t frames) const override
    {
        std::vector<float> rows;
        for (std::size_t t = 0; t < frames; ++t) {
            // Column 0 is the beat, column 1 the downbeat and column 2 neither. With a period of
            // 50, frames 0, 200 and 400 are downbeats and 50, 100 and 150 plain beats; the
            // downbeat test comes first because those frames are multiples of the period too.
            if (t % (4 * period) == 0)
                rows.insert(rows.end(), {0.02f, 0.95f, 0.03f});
            else if (t % period == 0)
                rows.insert(rows.end(), {0.95f, 0.02f, 0.03f});
            else
                rows.insert(rows.end(), {0.01f, 0.01f, 0.98f});
        }
        return rows;
    }

private:
    std::size_t period;
};

class BeatTracker : public ::testing::Test
{
protected:
    void SetUp() override { initKernelTable(-1); }
};

// The count is the width of the range in BPM, rounded to the nearest whole number: 79.4 gives 79,
// 1.5 gives 2 and 0.4 gives 0. The state space refuses the counts 0 and 1.
TEST_F(BeatTracker, TempoSamplesOfTheRange)
{
    const struct
    {
        float min, max;
        int tempi;
    } cases[] = {{60, 240, 180}, {50, 250, 200}, {100, 179.4f, 79}, {100, 110, 10},
                 {100, 101.5f, 2}, {100, 101.4f, 1}, {100, 100.4f, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(vexRUNGTracker::numTempiFor(c.min, c.max), c.tempi) << c.min << "-" << c.max;
}

// The 76 intervals from 25 to 100 add up to 4750 frames, and meters of three and four beats make
// that 4750 * 7 = 33250 states.
TEST_F(BeatTracker, DefaultGridHoldsEveryIntervalFromTwentyFiveToAHundredFrames)
{
    vexRUNGTracker tracker;
    tracker.setParameters({}, {44100.0f, 1024});
    std::vector<int> every;
    for (int frames = 100; frames >= 25; --frames)
        every.push_back(frames);
    EXPECT_EQ(tracker.getStateSpace()->getIntervals(), every);
    EXPECT_EQ(tracker.getStateSpace()->getNumStates(), 33250);
}

// A steady pulse is followed at its own beat interval: 120 BPM (50 frames),
// the other intervals the 50-sample grid lacked, and both ends of the range.
TEST_F(BeatTracker, FollowsASteadyPulseAtItsOwnInterval)
{
    for (std::size_t period : {50u, 41u, 46u, 53u, 59u, 75u, 83u, 25u, 100u}) {
        vexRUNGTracker tracker(std::make_unique<PulseNetwork>(period));
        tracker.setParameters({}, {44100.0f, 1024});
        // Sixteen seconds are about 1600 frames, which is 16 beats even at the longest period of
        // 100, enough for the minimum of 12 below. The samples only set the number of frames,
        // since the pulse network ignores its features.
        const auto signal = noise(44100 * 16, 2);
        feed(tracker, signal, 0, signal.size());
        tracker.runNetwork(true);
        const auto times = tracker.decode();
        ASSERT_GE(times.beatTimes.size(), 12u) << period;
        for (std::size_t k = 1; k < times.beatTimes.size(); ++k)
            ASSERT_NEAR(times.beatTimes[k] - times.beatTimes[k - 1], 0.01f * period, 1e-4f) << period << " " << k;
        ASSERT_FALSE(times.downbeatTimes.empty()) << period;
        // The pulse starts with a downbeat at frame 0, so a downbeat time in frames must be a
        // multiple of four periods; this catches a bar that is shifted by a beat as well as a
        // wrong meter.
        for (float t : times.downbeatTimes)
            ASSERT_EQ(std::lround(t * 100.0f) % static_cast<long>(4 * period), 0) << period << " " << t;
    }
}

TEST_F(BeatTracker, StoredNetworkGivesThreeActivationsPerFrame)
{
    vexRUNGTracker tracker;
    tracker.setParameters({}, {44100.0f, 1024});
    const auto signal = noise(44100, 1);
    feed(tracker, signal, 0, signal.size());
    const std::size_t frames = tracker.getFeatures().size() / kPerFrame;
    tracker.runNetwork(false);
    EXPECT_EQ(tracker.getFeatures().size(), frames * kPerFrame);
    // The run also covers the frames flushed out of the extractor, so there are more activation
    // rows than stored frames, although the store is back at its old size.
    ASSERT_GT(tracker.getNumActivationFrames(), frames);
    const auto& a = tracker.getActivations();
    for (std::size_t t = 0; t < tracker.getNumActivationFrames(); ++t) {
        ASSERT_NEAR(a[3 * t] + a[3 * t + 1] + a[3 * t + 2], 1.0f, 1e-5f) << t;
        ASSERT_GE(std::min({a[3 * t], a[3 * t + 1], a[3 * t + 2]}), 0.0f);
    }
    const auto once = tracker.decode();
    // Decoding does not use up the activations, so a second call has to give the same times.
    const auto twice = tracker.decode();
    EXPECT_EQ(once.beatTimes, twice.beatTimes);
    EXPECT_EQ(once.downbeatTimes, twice.downbeatTimes);
}

// Thirty seconds are a few thousand frames, several chunks of the store: the
// network must see exactly the frames of one extractor writing one array, in
// a run during the stream and in the final one.
TEST_F(BeatTracker, ChunkedFeatureStoreHandsTheNetworkEveryFrameInOrder)
{
    const auto signal = noise(30 * 44100, 7);
    vexRUNGFeatureExtractor extractor;
    extractor.prepare(44100.0f, 1024);
    std::vector<float> expected;
    for (std::size_t start = 0; start < signal.size(); start += 1024) {
        const float* channels[2] = {signal.data() + start, signal.data() + start};
        extractor.process(tavrin::AudioBlockView<const float>(channels, 2, std::min<std::size_t>(1024, signal.size() - start)),
                          &expected);
    }
    // Copied before finalise appends its frames: streamed is what the store should hold between
    // runs, flushed is what the network should receive.
    const std::vector<float> streamed = expected;
    std::vector<float> flushed = expected;
    extractor.finalise(&flushed, true);
    // Guards the test itself: with too few frames the store might not reach several chunks.
    ASSERT_GT(streamed.size(), 2500 * kPerFrame);

    bool fail = false;
    std::vector<float> seen;
    vexRUNGTracker tracker(std::make_unique<ScriptedNetwork>(fail, &seen));
    tracker.setParameters({}, {44100.0f, 1024});
    feed(tracker, signal, 0, signal.size());
    EXPECT_EQ(tracker.getFeatures(), streamed);
    tracker.runNetwork(false);
    EXPECT_EQ(seen, flushed);
    EXPECT_EQ(tracker.getFeatures(), streamed);
    // The final run has to see the same input as the one before it, so the earlier flush must
    // leave the extractor's state untouched.
    tracker.runNetwork(true);
    EXPECT_EQ(seen, flushed);
    EXPECT_TRUE(tracker.getFeatures().empty());
}

// A later run starts again from the first frame of the stream instead of continuing after the
// earlier one, so its input must equal that of a single run over the whole signal.
TEST_F(BeatTracker, RunsAcrossAGrowingStreamMatchOneRun)
{
    bool fail = false;
    const auto signal = noise(60000, 2);
    std::vector<float> wholeInput, partsInput;
    vexRUNGTracker whole(std::make_unique<ScriptedNetwork>(fail, &wholeInput));
    whole.setParameters({}, {44100.0f, 1024});
    feed(whole, signal, 0, signal.size());
    whole.runNetwork(true);

    vexRUNGTracker parts(std::make_unique<ScriptedNetwork>(fail, &partsInput));
    parts.setParameters({}, {44100.0f, 1024});
    // 25600 is 25 blocks of 1024, so the split keeps the block borders of the unbroken feed.
    feed(parts, signal, 0, 25600);
    parts.runNetwork(false);
    // Saved now because the next run replaces the activations.
    const std::size_t firstRun = parts.getNumActivationFrames();
    feed(parts, signal, 25600, signal.size());
    parts.runNetwork(true);
    EXPECT_GT(parts.getNumActivationFrames(), firstRun);
    EXPECT_EQ(parts.getNumActivationFrames(), whole.getNumActivationFrames());
    EXPECT_EQ(partsInput, wholeInput);
}

TEST_F(BeatTracker, FailedRunDropsTheFlushedFrames)
{
    bool fail = true;
    vexRUNGTracker tracker(std::make_unique<ScriptedNetwork>(fail));
    tracker.setParameters({}, {44100.0f, 1024});
    const auto signal = noise(30000, 3);
    feed(tracker, signal, 0, signal.size());
    // Taken as a copy, so it still shows the store as it was before the failing run added its
    // flushed frames.
    const auto before = tracker.getFeatures();
    EXPECT_THROW(tracker.runNetwork(false), std::runtime_error);
    EXPECT_EQ(tracker.getFeatures(), before);
    EXPECT_FALSE(tracker.hasActivations());
    // A final run has handed the store to the network, failed or not: no
    // audio may follow before a reset, which would empty it anyway.
    EXPECT_THROW(tracker.runNetwork(true), std::runtime_error);
    EXPECT_TRUE(tracker.getFeatures().empty());
    EXPECT_FALSE(tracker.hasActivations());
}

// Reset clears the audio side, meaning the stored features and the extractor's history, but leaves
// the activations, so the old result can still be decoded while a new stream comes in.
TEST_F(BeatTracker, ResetKeepsActivationsAndStartsAFreshStream)
{
    bool fail = false;
    vexRUNGTracker tracker(std::make_unique<ScriptedNetwork>(fail));
    tracker.setParameters({}, {44100.0f, 1024});
    const auto signal = noise(30000, 4);
    feed(tracker, signal, 0, signal.size());
    const auto firstFeatures = tracker.getFeatures();
    tracker.runNetwork(true);
    const auto times = tracker.decode();
    tracker.reset();
    EXPECT_FALSE(tracker.hasAudio());
    EXPECT_TRUE(tracker.getFeatures().empty());
    EXPECT_TRUE(tracker.hasActivations());
    EXPECT_EQ(tracker.decode().beatTimes, times.beatTimes);
    feed(tracker, signal, 0, signal.size());
    // Exact equality shows that no samples of the first stream reach the frames of the second.
    EXPECT_EQ(tracker.getFeatures(), firstFeatures);
}

} // namespace
