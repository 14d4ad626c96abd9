/*
 * Exercises the handle interface from creation to destruction and checks the status that each call
 * returns. An instance takes audio through vexRUNGProcess, turns it into activations with
 * vexRUNGAnalyse, finds beats with vexRUNGComputeBeats and hands them out through vexRUNGGetBeats;
 * calls made too early or too late must be refused with a status of their own. The tests also pin
 * down what a refused call leaves untouched, namely the instance in the slot and the caller's beat
 * list.
 */
#include "vexRUNG/vexRUNG.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

// One set of creation arguments with the status expected for it. An empty list of meters is a
// valid choice and not an error.
struct Creation
{
    const char* name;
    float rate = 44100.0f;
    int channels = 2;
    int blockSize = 1024;
    float minBpm = 60.0f;
    float maxBpm = 240.0f;
    std::vector<int> meters;
    int status = vexRUNGSuccess;
};

// Limits are tested in pairs on either side, such as 11025 and 11024 for the rate. Rows with
// several faults fix the order of the checks: a bad rate is reported before a bad tempo range, and
// that before a bad meter.
TEST(vexRUNGHandle, CreationChecks)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Creation cases[] = {
        {"defaults", 44100.0f, 2, 1024, 60, 240, {}, vexRUNGSuccess},
        {"lowest rate", 11025.0f, 2, 1024, 60, 240, {}, vexRUNGSuccess},
        {"rate too low", 11024.0f, 2, 1024, 60, 240, {}, vexRUNGInvalidArgument},
        {"rate not a number", nan, 2, 1024, 60, 240, {}, vexRUNGInvalidArgument},
        {"rate infinite", inf, 2, 1024, 60, 240, {}, vexRUNGInvalidArgument},
        {"highest rate", 2822400.0f, 2, 1024, 60, 240, {}, vexRUNGSuccess},
        {"rate too high", 2822401.0f, 2, 1024, 60, 240, {}, vexRUNGInvalidArgument},
        {"no channels", 44100.0f, 0, 1024, 60, 240, {}, vexRUNGInvalidArgument},
        {"no block", 44100.0f, 2, 0, 60, 240, {}, vexRUNGInvalidArgument},
        {"argument before tempo", 1000.0f, 2, 1024, 10, 5, {0}, vexRUNGInvalidArgument},
        {"widest tempo range", 44100.0f, 2, 1024, 50, 250, {}, vexRUNGSuccess},
        {"minimum too low", 44100.0f, 2, 1024, 49.9f, 240, {}, vexRUNGInvalidTempoRange},
        {"maximum too high", 44100.0f, 2, 1024, 60, 250.1f, {}, vexRUNGInvalidTempoRange},
        {"equal limits", 44100.0f, 2, 1024, 100, 100, {}, vexRUNGInvalidTempoRange},
        {"limits swapped", 44100.0f, 2, 1024, 200, 100, {}, vexRUNGInvalidTempoRange},
        {"tempo not a number", 44100.0f, 2, 1024, nan, 240, {}, vexRUNGInvalidTempoRange},
        {"range of one tempo", 44100.0f, 2, 1024, 100, 101.4f, {}, vexRUNGInvalidTempoRange},
        {"range of two tempi", 44100.0f, 2, 1024, 100, 101.5f, {}, vexRUNGSuccess},
        {"tempo before meter", 44100.0f, 2, 1024, 100, 100, {0}, vexRUNGInvalidTempoRange},
        {"one beat a bar", 44100.0f, 2, 1024, 60, 240, {1}, vexRUNGSuccess},
        {"ten beats a bar", 44100.0f, 2, 1024, 60, 240, {10}, vexRUNGSuccess},
        {"no beat a bar", 44100.0f, 2, 1024, 60, 240, {0}, vexRUNGInvalidMeter},
        {"eleven beats a bar", 44100.0f, 2, 1024, 60, 240, {11}, vexRUNGInvalidMeter},
        {"one bad meter of two", 44100.0f, 2, 1024, 60, 240, {3, 0}, vexRUNGInvalidMeter},
        {"another rate", 48000.0f, 1, 4096, 60, 240, {4}, vexRUNGSuccess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts empty for each row, so a handle that is set after a refused creation shows up
        // below.
        vexRUNGHandle handle = nullptr;
        EXPECT_EQ(vexRUNGCreateInstance(&handle, c.rate, c.channels, c.blockSize, c.minBpm, c.maxBpm, c.meters),
                  c.status);
        EXPECT_EQ(handle != nullptr, c.status == vexRUNGSuccess);
        // Also runs after refused creations, where the slot is still null.
        vexRUNGDestroyInstance(&handle);
    }
}

// Covers a slot that is occupied, a slot that is empty and no slot at all. The last two must give
// the same status from every call that returns one.
TEST(vexRUNGHandle, SlotRules)
{
    vexRUNGHandle handle = nullptr;
    ASSERT_EQ(vexRUNGCreateInstance(&handle, 44100.0f, 1, 512, 60, 240, {}), vexRUNGSuccess);
    const auto first = handle;
    // A refused creation leaves the instance alone.
    EXPECT_EQ(vexRUNGCreateInstance(&handle, 44100.0f, 1, 512, 60, 240, {12}), vexRUNGInvalidMeter);
    EXPECT_EQ(handle, first);
    // A second creation replaces it (the sanitiser build reports a leak otherwise).
    EXPECT_EQ(vexRUNGCreateInstance(&handle, 44100.0f, 1, 512, 60, 240, {}), vexRUNGSuccess);
    // Only checked for null, not against first, because a new instance may well receive the
    // address of the old one.
    EXPECT_NE(handle, nullptr);
    vexRUNGDestroyInstance(&handle);
    // Set by hand, so the calls below meet an empty slot whatever the destruction leaves in it.
    handle = nullptr;
    vexRUNGDestroyInstance(&handle);

    std::vector<vexRUNGBeat> beats{{1.0f, 1, 4}};
    // The null channel would be an invalid argument on a live instance, so the status expected
    // here shows that the missing instance is reported first.
    const float* channels[1] = {nullptr};
    EXPECT_EQ(vexRUNGProcess(&handle, channels, 1), vexRUNGNoInstance);
    EXPECT_EQ(vexRUNGAnalyse(&handle, true), vexRUNGNoInstance);
    EXPECT_EQ(vexRUNGComputeBeats(&handle), vexRUNGNoInstance);
    EXPECT_EQ(vexRUNGGetBeats(&handle, &beats), vexRUNGNoInstance);
    EXPECT_EQ(vexRUNGReset(&handle), vexRUNGNoInstance);
    EXPECT_EQ(beats.size(), 1u);
    // No slot at all is answered the same way.
    EXPECT_EQ(vexRUNGCreateInstance(nullptr, 44100.0f, 1, 512, 60, 240, {}), vexRUNGNoInstance);
    EXPECT_EQ(vexRUNGProcess(nullptr, channels, 1), vexRUNGNoInstance);
    EXPECT_EQ(vexRUNGAnalyse(nullptr, true), vexRUNGNoInstance);
    EXPECT_EQ(vexRUNGComputeBeats(nullptr), vexRUNGNoInstance);
    EXPECT_EQ(vexRUNGGetBeats(nullptr, &beats), vexRUNGNoInstance);
    EXPECT_EQ(vexRUNGReset(nullptr), vexRUNGNoInstance);
    vexRUNGDestroyInstance(nullptr);
}

// Clicks at 120 BPM, stereo.
std::vector<float> clicks(std::size_t n)
{
    // One channel is produced, and callers pass it for both. A click starts every 22050 samples,
    // which is 0.5 s at 44100 Hz, and lasts 200 samples; the fixed seed repeats the faint noise
    // between clicks.
    std::vector<float> x(n);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.01f, 0.01f);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = (i % 22050 < 200 ? 0.5f * std::sin(0.3f * static_cast<float>(i % 22050)) : 0.0f) + u(rng);
    return x;
}

// Feeds the signal in consecutive blocks and stops at the first status other than success.
// blockSize must be positive, or the loop would not advance, and within the limit given at
// creation.
int feedAll(vexRUNGHandle& handle, const std::vector<float>& x, int blockSize)
{
    for (std::size_t start = 0; start < x.size(); start += static_cast<std::size_t>(blockSize)) {
        const float* channels[2] = {x.data() + start, x.data() + start};
        // The last block may be shorter: 264600 samples in blocks of 1000 end with one of 600.
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(blockSize), x.size() - start));
        if (const int status = vexRUNGProcess(&handle, channels, n); status != vexRUNGSuccess)
            return status;
    }
    return vexRUNGSuccess;
}

TEST(vexRUNGHandle, CallingOrderAndStatuses)
{
    vexRUNGHandle handle = nullptr;
    ASSERT_EQ(vexRUNGCreateInstance(&handle, 44100.0f, 2, 1024, 60, 240, {}), vexRUNGSuccess);
    // A recognisable entry that refused calls must leave in place. The successful call must
    // replace it, since 9 s ahead of the first beat would break the spacing check.
    std::vector<vexRUNGBeat> beats{{9.0f, 9, 9}};
    EXPECT_EQ(vexRUNGAnalyse(&handle, false), vexRUNGNoAudio);
    EXPECT_EQ(vexRUNGComputeBeats(&handle), vexRUNGNetworkNotRun);
    EXPECT_EQ(vexRUNGGetBeats(&handle, &beats), vexRUNGBeatsNotComputed);
    EXPECT_EQ(beats.size(), 1u);

    const auto audio = clicks(44100 * 6);
    const float* channels[2] = {audio.data(), audio.data()};
    // The instance was created for blocks of up to 1024 samples, so both 0 and 1025 fall just
    // outside the accepted range.
    EXPECT_EQ(vexRUNGProcess(&handle, channels, 0), vexRUNGInvalidArgument);
    EXPECT_EQ(vexRUNGProcess(&handle, channels, 1025), vexRUNGInvalidArgument);
    EXPECT_EQ(vexRUNGProcess(&handle, nullptr, 100), vexRUNGInvalidArgument);
    const float* oneMissing[2] = {audio.data(), nullptr};
    EXPECT_EQ(vexRUNGProcess(&handle, oneMissing, 100), vexRUNGInvalidArgument);
    // This extra block precedes the whole signal, so the later clicks sit 1024 samples, about 23
    // ms, after the half seconds. The 0.1 s tolerance below covers that.
    EXPECT_EQ(vexRUNGProcess(&handle, channels, 1024), vexRUNGSuccess);
    EXPECT_EQ(feedAll(handle, audio, 1000), vexRUNGSuccess);
    EXPECT_EQ(vexRUNGAnalyse(&handle, false), vexRUNGSuccess);
    // Passing true ends the input: from here on both further audio and another analysis are
    // refused until a reset.
    EXPECT_EQ(vexRUNGAnalyse(&handle, true), vexRUNGSuccess);
    EXPECT_EQ(vexRUNGProcess(&handle, channels, 100), vexRUNGInputFinished);
    EXPECT_EQ(vexRUNGAnalyse(&handle, true), vexRUNGInputFinished);
    EXPECT_EQ(vexRUNGGetBeats(&handle, &beats), vexRUNGBeatsNotComputed);
    ASSERT_EQ(vexRUNGComputeBeats(&handle), vexRUNGSuccess);
    ASSERT_EQ(vexRUNGGetBeats(&handle, &beats), vexRUNGSuccess);
    // Six seconds of clicks every 0.5 s: about a dozen beats, each close to a
    // click, counted through the bar one by one. The grid holds the 50-frame
    // interval, so the pulse may be followed to the last frame (6.02 s, where
    // the next click would fall): 13 beats at most.
    EXPECT_GE(beats.size(), 10u);
    EXPECT_LE(beats.size(), 13u);
    for (std::size_t k = 0; k < beats.size(); ++k) {
        const float t = beats[k].fTime;
        // Measures the distance to the nearest half second: 1.04 rounds to 1.0 and is off by 0.04.
        EXPECT_NEAR(t, 0.5f * std::round(t / 0.5f), 0.1f) << k;
        if (k > 0) {
            EXPECT_NEAR(t - beats[k - 1].fTime, 0.5f, 0.05f) << k;
            // The count wraps at the end of the bar: in a bar of four, 3 is followed by 3 % 4 + 1
            // = 4, and 4 by 4 % 4 + 1 = 1.
            EXPECT_EQ(beats[k].iBeatInBar, beats[k - 1].iBeatInBar % beats[k].iBeatsPerBar + 1) << k;
        }
    }

    // A reset starts a new stream but keeps the activations.
    EXPECT_EQ(vexRUNGReset(&handle), vexRUNGSuccess);
    EXPECT_EQ(vexRUNGGetBeats(&handle, &beats), vexRUNGBeatsNotComputed);
    // The answer is no longer that the input is finished, because the new stream is merely empty.
    // This refused call must not end it either, as the block processed further down is accepted.
    EXPECT_EQ(vexRUNGAnalyse(&handle, true), vexRUNGNoAudio);
    EXPECT_EQ(vexRUNGComputeBeats(&handle), vexRUNGSuccess);
    std::vector<vexRUNGBeat> again;
    EXPECT_EQ(vexRUNGGetBeats(&handle, &again), vexRUNGSuccess);
    EXPECT_EQ(again.size(), beats.size());
    EXPECT_EQ(vexRUNGProcess(&handle, channels, 1024), vexRUNGSuccess);
    vexRUNGDestroyInstance(&handle);
}

} // namespace
