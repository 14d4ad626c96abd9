/*
 * Checks the two models that sit on a beat state space: which states can precede a state and with
 * what weight, and how a row of three activations scores the states. States are found through keys
 * of meter, step and bar position, and predecessor lists are compared entry by entry, so their
 * order is part of what is tested.
 */
#include "BeatModels.h"

#include "foundation/KernelTable.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using tavrin::vexRUNGStateSpace;

// Builds a key from whole frames: the step is beats per frame and the position is in beats from
// the bar's start, so (4, 52, 0, 26) gives step 1/52 and position 0.5.
vexRUNGStateKey keyOf(int meter, int interval, int beat, int frame)
{
    return {meter, static_cast<float>(1.0 / interval),
            static_cast<float>(frame) / static_cast<float>(interval) + static_cast<float>(beat)};
}

class BeatModels : public ::testing::Test
{
protected:
    void SetUp() override { initKernelTable(-1); }
    vexRUNGStateSpace space{10, 60.0f, 240.0f, 50, {3, 4}, true};
    // Must stay declared after space: members are built in declaration order, and this one takes
    // the address of space.
    vexRUNGTransitionModel transitions{&space, 180.0f, 0.95f};
};

// With 48 intervals and meters 3 and 4, a downbeat has 2 * 48 = 96 predecessors, another beat has
// 48 and a position between beats has one. That gives 96 * 96 = 9216, 240 * 48 = 11520 and 18242
// entries.
TEST_F(BeatModels, PredecessorCountsPerStateKind)
{
    EXPECT_EQ(transitions.getNumStates(), 18578);
    EXPECT_EQ(transitions.getNumEntries(), 18242 + 11520 + 9216);
    for (int s = 0; s < transitions.getNumStates(); ++s)
        ASSERT_EQ(transitions.getNumPredecessors(s), s < 96 ? 96 : s < 336 ? 48 : 1) << s;
}

TEST_F(BeatModels, PositionBetweenBeatsFollowsThePreviousPosition)
{
    const int s = space.getStateIndex(keyOf(4, 52, 0, 26)); // position 0.5
    ASSERT_EQ(transitions.getNumPredecessors(s), 1);
    EXPECT_EQ(transitions.getPredecessors(s)[0], space.getStateIndex(keyOf(4, 52, 0, 25)));
    EXPECT_EQ(transitions.getProbabilities(s)[0], 1.0f);
    const int afterBeat = space.getStateIndex(keyOf(4, 52, 2, 1));
    EXPECT_EQ(transitions.getPredecessors(afterBeat)[0], space.getStateIndex(keyOf(4, 52, 2, 0)));
}

// Tempo may change only on entering a beat. The weight is exp(-180 * |ratio of steps - 1|) and is
// not normalised: keeping interval 52 gives 1.0 while 51 adds exp(-3.53), about 0.029, on top.
TEST_F(BeatModels, BeatStateComesFromTheEndOfThePreviousBeatAtEveryInterval)
{
    const int s = space.getStateIndex(keyOf(4, 52, 2, 0));
    const auto preds = transitions.getPredecessors(s);
    const auto weights = transitions.getProbabilities(s);
    const auto& intervals = space.getIntervals();
    for (std::size_t r = 0; r < intervals.size(); ++r) {
        const int L = intervals[r];
        EXPECT_EQ(preds[r], space.getStateIndex(keyOf(4, L, 1, L - 1))) << L;
        if (L == 52) {
            EXPECT_EQ(weights[r], 1.0f);
        } else if (L == 51) { // a change of one frame in fifty barely survives the steep penalty
            EXPECT_NEAR(weights[r], std::exp(-180.0 * (52.0 / 51.0 - 1.0)), 1e-4);
            EXPECT_NEAR(weights[r], 0.029, 0.001);
        }
    }
}

// Entry q * n + r is meter q at interval r, taken from the last frame of that meter's last beat.
// The tempo weight is multiplied by 0.95 for the same meter and by 0.05 for the other.
TEST_F(BeatModels, DownbeatListsEveryMeterThenEveryInterval)
{
    const int s = space.getStateIndex(keyOf(3, 40, 0, 0));
    const auto preds = transitions.getPredecessors(s);
    const auto weights = transitions.getProbabilities(s);
    const auto& intervals = space.getIntervals();
    const int n = static_cast<int>(intervals.size());
    ASSERT_EQ(static_cast<int>(preds.size()), 2 * n);
    for (int q = 0; q < 2; ++q) {
        const int meter = q == 0 ? 3 : 4;
        for (int r = 0; r < n; ++r) {
            const int L = intervals[r];
            EXPECT_EQ(preds[q * n + r], space.getStateIndex(keyOf(meter, L, meter - 1, L - 1)));
            const float tempo = std::exp(-180.0f * std::fabs((1.0f / L) / (1.0f / 40) - 1.0f));
            EXPECT_NEAR(weights[q * n + r], tempo * (meter == 3 ? 0.95f : 0.05f), 1e-6f);
        }
    }
    EXPECT_EQ(weights[32], 0.95f); // interval 40 is the 33rd, same meter
}

// With one meter there is nothing to change to, yet the factor stays 0.95 and is not raised to 1.
// Downbeat states and their predecessors run in the same interval order, so entry s of state s is
// the unchanged tempo.
TEST(BeatModelsSingleMeter, EveryDownbeatWeightCarriesTheKeepProbability)
{
    initKernelTable(-1);
    vexRUNGStateSpace space(10, 100.0f, 110.0f, 10, {4}, true);
    vexRUNGTransitionModel transitions(&space, 180.0f, 0.95f);
    for (int s = 0; s < space.getNumDownbeatStates(); ++s) {
        const auto preds = transitions.getPredecessors(s);
        const auto weights = transitions.getProbabilities(s);
        ASSERT_EQ(preds.size(), 7u);
        for (std::size_t r = 0; r < preds.size(); ++r)
            EXPECT_FLOAT_EQ(weights[r] / 0.95f,
                            std::exp(-180.0f * std::fabs(space.getStates()[preds[r]].fStep
                                                              / space.getStates()[s].fStep
                                                          - 1.0f)));
        EXPECT_EQ(weights[s], 0.95f); // the same interval keeps the tempo
    }
}

TEST_F(BeatModels, ObservationsScoreEachStateClass)
{
    const vexRUNGObservationModel observations(&space, 40.0f);
    const float row[3] = {0.2f, 0.3f, 0.5f};
    // The no-beat activation is divided by 40 - 1 = 39. The expected value multiplies by the
    // reciprocal because the comparison is exact and a plain division could round differently.
    EXPECT_EQ(observations.computeObservations(row, 1), (std::vector<float>{0.2f, 0.3f, 0.5f * (1.0f / 39.0f)}));
    const auto& classes = observations.getStateClasses();
    EXPECT_EQ(classes[0], vexRUNGObservationModel::downbeatClass);
    EXPECT_EQ(classes[96], vexRUNGObservationModel::beatClass);
    EXPECT_EQ(classes[336], vexRUNGObservationModel::noBeatClass);
}

} // namespace
