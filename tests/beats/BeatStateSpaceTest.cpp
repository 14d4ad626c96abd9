/*
 * Checks the grid of meters, beat intervals and bar positions that the beat decoder walks through.
 * Frames last 10 ms, so a tempo of b BPM is 6000 / b frames a beat. In a grouped space the
 * downbeat states come first, then the other beats, then the positions between beats, and several
 * accessors rely on that order; the last test turns a path of state indices back into seconds.
 */
#include "BeatStateSpace.h"

#include "foundation/KernelTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tavrin::vexRUNGStateSpace;

class BeatStateSpace : public ::testing::Test
{
protected:
    void SetUp() override { initKernelTable(-1); }
};

// The position counts beats from the start of the bar, so (4, 25, 1, 1) is 1/25 + 1 = 1.04.
vexRUNGStateKey keyOf(int meter, int interval, int beat, int frame)
{
    return {meter, static_cast<float>(1.0 / interval),
            static_cast<float>(frame) / static_cast<float>(interval) + static_cast<float>(beat)};
}

// Fifty tempo samples leave 48 different intervals, three frames apart at the slow end and one at
// the fast end. They add up to 2654 frames, and 3 + 4 beats per interval give 2654 * 7 = 18578
// states. Downbeats take 48 * 2 = 96 of them and other beats 48 * 5 = 240, so the rest start at
// 336.
TEST_F(BeatStateSpace, DefaultRangeIntervalsAndBlocks)
{
    const vexRUNGStateSpace space(10, 60.0f, 240.0f, 50, {3, 4}, true);
    const std::vector<int> intervals{100, 97, 94, 92, 89, 87, 84, 82, 80, 78, 75, 73, 71, 69, 67, 65,
                                     64,  62, 60, 58, 57, 55, 54, 52, 51, 49, 48, 47, 45, 44, 43, 42,
                                     40,  39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25};
    EXPECT_EQ(space.getIntervals(), intervals);
    EXPECT_EQ(space.getNumIntervals(), 48);
    EXPECT_EQ(space.getNumStates(), 18578);
    EXPECT_EQ(space.getNumDownbeatStates(), 96);
    EXPECT_EQ(space.getFirstNonBeatState(), 336);
    EXPECT_EQ(space.countOtherStates(), 18242);
    const auto& states = space.getStates();
    for (int k = 0; k < space.getNumStates(); ++k) {
        ASSERT_EQ(states[k].isDownbeat != 0, k < 96) << k;
        ASSERT_EQ(states[k].isBeat != 0, k >= 96 && k < 336) << k;
        // Looking up a state's own fields has to return its own index, so no two states may share
        // a key.
        ASSERT_EQ(space.getStateIndex({states[k].iBeatsPerBar, states[k].fStep, states[k].fBarPosition}), k);
    }
    // Grouped: the positions between two beats follow one another.
    const int first = space.getStateIndex(keyOf(4, 51, 2, 1));
    EXPECT_EQ(space.getStateIndex(keyOf(4, 51, 2, 2)), first + 1);
    EXPECT_EQ(space.getStateIndex(keyOf(4, 51, 2, 49)), first + 48);
}

// 100 BPM is 60 frames and 110 BPM is 54.5, which rounds down to 54; ten samples collapse into
// these seven whole intervals.
TEST_F(BeatStateSpace, NarrowRangeIntervals)
{
    const vexRUNGStateSpace space(10, 100.0f, 110.0f, 10, {4}, true);
    EXPECT_EQ(space.getIntervals(), (std::vector<int>{60, 59, 58, 57, 56, 55, 54}));
    // 55 BPM is 109.09 frames a beat: the longest interval rounds up, so the
    // slowest tempo stays inside the grid.
    const vexRUNGStateSpace slow(10, 55.0f, 240.0f, 50, {4}, true);
    EXPECT_EQ(slow.getIntervals().front(), 110);
}

// Meters are sorted and repeats dropped, so {4, 3, 4} gives the same states at the same indices as
// {3, 4}.
TEST_F(BeatStateSpace, MeterOrderAndRepeatsDoNotMatter)
{
    const vexRUNGStateSpace a(10, 60.0f, 240.0f, 50, {3, 4}, true);
    const vexRUNGStateSpace b(10, 60.0f, 240.0f, 50, {4, 3, 4}, true);
    EXPECT_EQ(b.getMeters(), (std::vector<int>{3, 4}));
    ASSERT_EQ(a.getNumStates(), b.getNumStates());
    for (int k = 0; k < a.getNumStates(); ++k) {
        const auto& x = a.getStates()[k];
        const auto& y = b.getStates()[k];
        ASSERT_TRUE(x.iBeatsPerBar == y.iBeatsPerBar && x.fStep == y.fStep && x.fBarPosition == y.fBarPosition
                    && x.isBeat == y.isBeat && x.isDownbeat == y.isDownbeat)
            << k;
    }
}

// The two flags exclude each other: a downbeat is not marked as a beat, so code that wants every
// beat must test both. A key with an unknown meter throws instead of giving a nearby state.
TEST_F(BeatStateSpace, StateFlagsAndKeyLookup)
{
    const vexRUNGStateSpace space(10, 60.0f, 240.0f, 50, {3, 4}, true);
    const auto& states = space.getStates();
    const auto& downbeat = states[space.getStateIndex(keyOf(4, 25, 0, 0))];
    const auto& beat = states[space.getStateIndex(keyOf(4, 25, 1, 0))];
    const auto& between = states[space.getStateIndex(keyOf(4, 25, 1, 1))];
    EXPECT_TRUE(downbeat.isDownbeat && !downbeat.isBeat);
    EXPECT_TRUE(beat.isBeat && !beat.isDownbeat);
    EXPECT_TRUE(!between.isBeat && !between.isDownbeat);
    EXPECT_EQ(between.fBarPosition, 1.04f);
    EXPECT_THROW(space.getStateIndex(keyOf(5, 25, 0, 0)), std::out_of_range);
}

// Without grouping the states are equally many, but block borders mean nothing, so the accessors
// that depend on them throw instead of returning a number.
TEST_F(BeatStateSpace, UngroupedSpaceRefusesBlockAccessors)
{
    const vexRUNGStateSpace space(10, 60.0f, 240.0f, 50, {3, 4}, false);
    EXPECT_EQ(space.getNumStates(), 18578);
    // Caught by hand because the message is checked as well as the type; FAIL covers the case
    // where nothing is thrown.
    try {
        space.getFirstNonBeatState();
        FAIL();
    } catch (const vexRUNGStateSpace::StateSpaceNotSortedForEfficiencyException& e) {
        EXPECT_STREQ(e.what(), "StateSpace is not sorted for efficiency, but methods assuming this have been called!");
    }
    EXPECT_THROW(space.getNumDownbeatStates(), vexRUNGStateSpace::StateSpaceNotSortedForEfficiencyException);
}

TEST_F(BeatStateSpace, TooFewTempoSamplesAreRefused)
{
    for (int tempi : {0, 1})
        EXPECT_THROW(vexRUNGStateSpace(10, 100.0f, 101.0f, tempi, {4}, true), std::invalid_argument) << tempi;
    EXPECT_THROW(vexRUNGStateSpace(10, 100.0f, 110.0f, 10, {}, true), std::invalid_argument);
}

// A frame index times 10 ms is its time, so frame 150 becomes 1.5 s. Downbeats appear in the beat
// times too. The path need not be one the transition model would allow, as the states are only
// looked up one by one.
TEST_F(BeatStateSpace, PathFramesBecomeTimes)
{
    const vexRUNGStateSpace space(10, 60.0f, 240.0f, 50, {3, 4}, true);
    const int downbeat = space.getStateIndex(keyOf(4, 52, 0, 0));
    const int beat = space.getStateIndex(keyOf(4, 52, 1, 0));
    const int other = space.getStateIndex(keyOf(4, 52, 1, 7));
    std::vector<int> path(300, other);
    path[100] = beat;
    path[150] = downbeat;
    path[250] = downbeat;
    EXPECT_EQ(space.getDownbeatTimes(path.data(), path.size()), (std::vector<float>{1.5f, 2.5f}));
    EXPECT_EQ(space.getBeatTimes(path.data(), path.size()), (std::vector<float>{1.0f, 1.5f, 2.5f}));
}

} // namespace
