/*
 * Checks how beat times are halved, placed on a frame grid and used to decide where a chord
 * sequence may change. mapBeatsToFrames yields a list of beat frames and a table from frame to
 * beat. ChordStateTransition takes such a list and applies its matrix on beat frames only, holding
 * the state on the others; with an empty list the matrix applies on every frame asked for here.
 * Frames are asked in rising order, starting at 1.
 */
#include "Sorvi/engine/BeatGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using SorviGlobals::Beat;
using tavrin::ChordStateTransition;

namespace {
// Gives every beat the same bar fields, position 1 of 4, since only the times differ between
// cases.
std::vector<Beat> beatsAt(std::initializer_list<float> times)
{
    std::vector<Beat> beats;
    for (float t : times)
        beats.push_back({t, 1, 4});
    return beats;
}

std::vector<float> times(const std::vector<Beat>& beats)
{
    std::vector<float> out;
    for (const auto& b : beats)
        out.push_back(b.fTime);
    return out;
}

std::vector<float> frameGrid(int n, float period)
{
    std::vector<float> t(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        t[static_cast<std::size_t>(i)] = static_cast<float>(i) * period;
    return t;
}
} // namespace

// The last beat has no successor, so its half beat reuses the spacing before it: 1.0 + 0.25 =
// 1.25. A lone beat has no spacing at all, and its half beat falls on the beat itself.
TEST(BeatGrid, SubdivisionAddsHalfBeats)
{
    EXPECT_EQ(times(tavrin::subdivideBeatGrid(beatsAt({0.5f, 1.0f}))), (std::vector<float>{0.5f, 0.75f, 1.0f, 1.25f}));
    EXPECT_EQ(times(tavrin::subdivideBeatGrid(beatsAt({2.0f}))), (std::vector<float>{2.0f, 2.0f}));
    EXPECT_TRUE(tavrin::subdivideBeatGrid({}).empty());
    // The bar fields travel with the half beats.
    EXPECT_EQ(tavrin::subdivideBeatGrid(beatsAt({0.5f, 1.0f}))[1].iBeatsPerBar, 4);
}

// With frames 0.05 s apart, 0.13 s is 2.6 frames and goes to 3, while 0.12 s is 2.4 and goes to 2.
// frameToBeat holds positions in the beat list, with -1 for a frame without a beat.
TEST(BeatGrid, BeatsRoundToTheNearestFrame)
{
    const auto grid = frameGrid(10, 0.05f);
    const auto map = tavrin::mapBeatsToFrames(beatsAt({0.13f, 0.12f, -0.13f, 0.2f, 0.21f, 5.0f}), grid.data(), 10);
    EXPECT_EQ(map.beatFrames, (std::vector<int>{3, 2, -3, 4, 4, 100}));
    // Beats outside the file are listed but placed on no frame; the later of
    // two beats on one frame wins.
    EXPECT_EQ(map.frameToBeat, (std::vector<int>{-1, -1, 1, 0, 4, -1, -1, -1, -1, -1}));
}

// Skipped beats leave no gap in beatFrames, but frameToBeat keeps positions in the original list:
// 0.1 s is entry 0 of the frames yet beat 1. The value 1e30 is finite, but its frame number would
// not fit an int.
TEST(BeatGrid, UnusableBeatTimesAreSkipped)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto grid = frameGrid(10, 0.05f);
    const auto map = tavrin::mapBeatsToFrames(beatsAt({nan, 0.1f, inf, -inf, 1e30f, -1e30f, 0.3f}), grid.data(), 10);
    EXPECT_EQ(map.beatFrames, (std::vector<int>{2, 6}));
    EXPECT_EQ(map.frameToBeat[2], 1);
    EXPECT_EQ(map.frameToBeat[6], 6);

    // A grid without a usable period places nothing.
    const std::vector<float> flat = {0.0f, 0.0f, 0.0f};
    EXPECT_TRUE(tavrin::mapBeatsToFrames(beatsAt({0.0f, 1.0f}), flat.data(), 3).beatFrames.empty());
    // A single frame has no neighbour to derive a period from.
    EXPECT_TRUE(tavrin::mapBeatsToFrames(beatsAt({0.0f}), grid.data(), 1).beatFrames.empty());
}

// Staying weighs 2.4 times as much as any one move, or 1.05 times with the low setting, and each
// row is normalised: for 25 states 2.4 / (2.4 + 24) = 0.0909 and 1 / 26.4 = 0.0379.
TEST(ChordStateTransition, MatrixValues)
{
    const std::vector<int> none;
    struct Case
    {
        int states;
        bool low;
        float stay;
        float move;
    } cases[] = {
        {157, false, 0.0151515f, 0.0063131f},
        {157, true, 0.0066858f, 0.0063674f},
        {25, false, 0.0909091f, 0.0378788f},
    };
    for (const auto& c : cases) {
        ChordStateTransition model(c.states, none, c.low);
        EXPECT_NEAR(model.getTransitionProbability(3, 3, 1), c.stay, 1e-7);
        EXPECT_NEAR(model.getTransitionProbability(3, 4, 1), c.move, 1e-7);
        float rowSum = 0.0f;
        for (int to = 0; to < c.states; ++to)
            rowSum += model.getTransitionProbability(0, to, 5);
        EXPECT_NEAR(rowSum, 1.0f, 1e-5);
    }
}

// Between beats the model must act as an identity matrix, with 1 for staying and 0 for moving.
TEST(ChordStateTransition, ChangesOnlyOnBeatFrames)
{
    const std::vector<int> beatFrames = {0, 3, 6};
    ChordStateTransition model(4, beatFrames, false);
    for (int t = 1; t < 9; ++t) {
        const bool beat = t == 3 || t == 6;
        EXPECT_EQ(model.getTransitionProbability(0, 1, t), beat ? model.getMatrixEntry(0, 1) : 0.0f) << t;
        EXPECT_EQ(model.getTransitionProbability(1, 1, t), beat ? model.getMatrixEntry(1, 1) : 1.0f) << t;
    }
}

namespace {
// The decision as it comes out of asking frame by frame, every pair of states
// per frame, the way the decoder does.
std::vector<int> beatFramesSeen(const std::vector<int>& beatFrames, int numFrames, int numStates)
{
    // One model serves all the questions, so a position in the beat list that moved on with each
    // call instead of each frame would show up.
    ChordStateTransition model(numStates, beatFrames, false);
    std::vector<int> seen;
    for (int t = 1; t < numFrames; ++t) {
        bool first = true;
        bool beat = false;
        for (int k = 0; k < numStates; ++k)
            for (int l = 0; l < numStates; ++l) {
                // A beat frame is recognised by any departure from the identity, on or off the
                // diagonal. The first pair sets the decision for the frame and the others must
                // agree.
                const bool isBeat = model.getTransitionProbability(l, k, t) != (l == k ? 1.0f : 0.0f);
                if (first)
                    beat = isBeat;
                EXPECT_EQ(isBeat, beat) << "frame " << t << " changed its mind";
                first = false;
            }
        if (beat)
            seen.push_back(t);
    }
    return seen;
}
} // namespace

// The repeated 4 must count once and not hold up the list, or the beats on 5 and 8 would be
// missed.
TEST(ChordStateTransition, DecidesOncePerFrame)
{
    // Two beats on frame 4 and beats before the first frame.
    EXPECT_EQ(beatFramesSeen({-5, -4, -3, 2, 4, 4, 5, 8}, 10, 3), (std::vector<int>{2, 4, 5, 8}));
    // Sorted, distinct beats: every beat frame after frame 0 is a change point.
    EXPECT_EQ(beatFramesSeen({0, 1, 2, 7, 9}, 12, 3), (std::vector<int>{1, 2, 7, 9}));
    // Beats past the end change nothing.
    EXPECT_EQ(beatFramesSeen({20, 30}, 6, 2), (std::vector<int>{}));
}

TEST(ChordStateTransition, BulkColumnsMatchSingleValues)
{
    for (const std::vector<int>& beatFrames : {std::vector<int>{}, std::vector<int>{0, 2, 2, 5}}) {
        // Two separate models, so that neither way of asking can move the other one along.
        ChordStateTransition bulk(5, beatFrames, true);
        ChordStateTransition single(5, beatFrames, true);
        // Filled with -1, which no probability can be, so an entry left unwritten by the first
        // call is noticed.
        std::vector<float> column(5, -1.0f);
        for (int t = 1; t < 7; ++t)
            for (int to = 0; to < 5; ++to) {
                bulk.getTransitionProbabilities(to, t, column.data(), 5);
                for (int from = 0; from < 5; ++from)
                    ASSERT_EQ(column[static_cast<std::size_t>(from)], single.getTransitionProbability(from, to, t))
                        << "frame " << t << ", " << from << " -> " << to;
            }
    }
}
