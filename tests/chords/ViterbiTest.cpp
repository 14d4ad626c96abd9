#include "Sorvi/engine/Viterbi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using tavrin::StateRun;
using tavrin::Viterbi;

namespace {

// Emission and transition read from tables; the observation rows carry the
// frame index so that the emission model can check what it was given.
struct TableEmission : Viterbi::Obs2Emission
{
    std::vector<std::vector<float>> values; // [frame][state]
    float getEmissionProbability(int state, int frame, const float* observation) override
    {
        EXPECT_EQ(static_cast<int>(observation[0]), frame);
        return values[static_cast<std::size_t>(frame)][static_cast<std::size_t>(state)];
    }
};

struct TableTransition : Viterbi::StateTransition
{
    std::vector<std::vector<float>> values; // [from][to]
    int lastFrame = 0;
    float getTransitionProbability(int from, int to, int frame) override
    {
        EXPECT_GE(frame, lastFrame); // frames are asked in ascending order
        lastFrame = frame;
        return values[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)];
    }
};

std::vector<int> expand(const std::vector<StateRun>& runs)
{
    std::vector<int> states;
    for (const auto& run : runs)
        for (int i = 0; i < run.iLength; ++i)
            states.push_back(run.iState);
    return states;
}

std::vector<int> decode(const TableEmission& emissionTable, const TableTransition& transitionTable)
{
    const int T = static_cast<int>(emissionTable.values.size());
    const int S = static_cast<int>(emissionTable.values[0].size());
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(T), std::vector<float>(1));
    std::vector<const float*> rowPointers;
    for (int t = 0; t < T; ++t) {
        rows[static_cast<std::size_t>(t)][0] = static_cast<float>(t);
        rowPointers.push_back(rows[static_cast<std::size_t>(t)].data());
    }
    TableEmission emission = emissionTable;
    TableTransition transition = transitionTable;
    Viterbi viterbi(S, T, 1, true);
    viterbi.run(rowPointers.data(), T, emission, transition);
    return expand(viterbi.getPath());
}

double pathProbability(const std::vector<int>& path, const TableEmission& e, const TableTransition& a)
{
    double p = e.values[0][static_cast<std::size_t>(path[0])];
    for (std::size_t t = 1; t < path.size(); ++t)
        p *= static_cast<double>(a.values[static_cast<std::size_t>(path[t - 1])][static_cast<std::size_t>(path[t])]) *
             e.values[t][static_cast<std::size_t>(path[t])];
    return p;
}

// Every path, in the order the decoder prefers among equals: the smallest
// last state, then the smallest state before it, and so on backwards.
std::vector<int> bruteForce(const TableEmission& e, const TableTransition& a, double* bestOut)
{
    const int T = static_cast<int>(e.values.size());
    const int S = static_cast<int>(e.values[0].size());
    std::vector<int> path(static_cast<std::size_t>(T), 0), best;
    double bestP = -1.0;
    while (true) {
        const double p = pathProbability(path, e, a);
        if (p > bestP) {
            bestP = p;
            best = path;
        } else if (p == bestP) {
            for (int t = T - 1; t >= 0; --t) {
                if (path[static_cast<std::size_t>(t)] != best[static_cast<std::size_t>(t)]) {
                    if (path[static_cast<std::size_t>(t)] < best[static_cast<std::size_t>(t)])
                        best = path;
                    break;
                }
            }
        }
        int t = 0;
        while (t < T && ++path[static_cast<std::size_t>(t)] == S)
            path[static_cast<std::size_t>(t++)] = 0;
        if (t == T)
            break;
    }
    *bestOut = bestP;
    return best;
}

template <typename Pick>
void randomModel(int S, int T, Pick pick, TableEmission& e, TableTransition& a)
{
    e.values.assign(static_cast<std::size_t>(T), std::vector<float>(static_cast<std::size_t>(S)));
    a.values.assign(static_cast<std::size_t>(S), std::vector<float>(static_cast<std::size_t>(S)));
    for (auto* table : {&e.values, &a.values})
        for (auto& row : *table)
            for (auto& v : row)
                v = pick();
}
} // namespace

TEST(Viterbi, FindsTheMostProbablePathOfRandomModels)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(0.01f, 1.0f);
    for (int trial = 0; trial < 40; ++trial) {
        const int S = 2 + trial % 3;
        const int T = 2 + trial % 6;
        TableEmission e;
        TableTransition a;
        randomModel(S, T, [&] { return value(rng); }, e, a);
        double best = 0.0;
        bruteForce(e, a, &best);
        const auto path = decode(e, a);
        ASSERT_EQ(path.size(), static_cast<std::size_t>(T));
        EXPECT_NEAR(pathProbability(path, e, a) / best, 1.0, 1e-4) << "trial " << trial;
    }
}

TEST(Viterbi, BreaksTiesTowardsTheLowestStates)
{
    // Values are powers of two, so equal path probabilities stay exactly
    // equal through the rescaling and every tie is a real one.
    std::mt19937 rng(11);
    const float choices[] = {0.25f, 0.5f, 1.0f};
    for (int trial = 0; trial < 60; ++trial) {
        const int S = 2 + trial % 3;
        const int T = 2 + trial % 5;
        TableEmission e;
        TableTransition a;
        randomModel(S, T, [&] { return choices[rng() % 3]; }, e, a);
        double best = 0.0;
        EXPECT_EQ(decode(e, a), bruteForce(e, a, &best)) << "trial " << trial;
    }
    // Everything equal: the lowest state all along.
    TableEmission e;
    TableTransition a;
    e.values.assign(4, std::vector<float>(3, 0.5f));
    a.values.assign(3, std::vector<float>(3, 0.5f));
    EXPECT_EQ(decode(e, a), (std::vector<int>{0, 0, 0, 0}));
}

TEST(Viterbi, AFrameWithoutSurvivorsKeepsEveryStateOnItsOwnPath)
{
    TableEmission e;
    TableTransition a;
    e.values = {{0.1f, 0.1f, 0.8f}, {0.0f, 0.0f, 0.0f}, {0.1f, 0.1f, 0.8f}};
    a.values.assign(3, std::vector<float>(3, 1.0f / 3.0f));
    // The dead frame must not send the path through state 0.
    EXPECT_EQ(decode(e, a), (std::vector<int>{2, 2, 2}));
}

TEST(Viterbi, RunsAndLikelihoods)
{
    TableEmission e;
    TableTransition a;
    e.values = {{0.9f, 0.1f}, {0.8f, 0.2f}, {0.1f, 0.9f}, {0.2f, 0.8f}, {0.3f, 0.7f}};
    a.values = {{0.9f, 0.1f}, {0.1f, 0.9f}};
    std::vector<std::vector<float>> rows(5, std::vector<float>(1));
    std::vector<const float*> pointers;
    for (int t = 0; t < 5; ++t) {
        rows[static_cast<std::size_t>(t)][0] = static_cast<float>(t);
        pointers.push_back(rows[static_cast<std::size_t>(t)].data());
    }
    Viterbi viterbi(2, 5, 1, true);
    EXPECT_TRUE(viterbi.getPath().empty());
    viterbi.run(pointers.data(), 5, e, a);
    const auto runs = viterbi.getPath();
    ASSERT_EQ(runs, (std::vector<StateRun>{{0, 2, 0}, {2, 3, 1}}));
    // Emissions are kept as the model gave them; likelihood = geometric mean.
    EXPECT_NEAR(viterbi.getSegmentLikelihood(runs[0]), std::sqrt(0.9f * 0.8f), 1e-6);
    EXPECT_NEAR(viterbi.getSegmentLikelihood(runs[1]), std::cbrt(0.9f * 0.8f * 0.7f), 1e-6);
    EXPECT_NEAR(viterbi.getLikelihood(1, 0, 2), std::sqrt(0.1f * 0.2f), 1e-6);

    // Fewer observation rows than frames shorten the search.
    Viterbi shorter(2, 5, 1, true);
    TableTransition a2;
    a2.values = a.values;
    shorter.run(pointers.data(), 3, e, a2);
    EXPECT_EQ(expand(shorter.getPath()).size(), 3u);

    // No states: nothing to decode, nothing read.
    Viterbi empty(0, 5, 1, true);
    TableTransition a3;
    a3.values = a.values;
    empty.run(pointers.data(), 5, e, a3);
    EXPECT_TRUE(empty.getPath().empty());
}

TEST(Viterbi, NormaliseL1)
{
    float v[] = {1.0f, -3.0f, 4.0f};
    tavrin::normaliseL1(v, 3);
    EXPECT_FLOAT_EQ(v[0], 0.125f);
    EXPECT_FLOAT_EQ(v[1], -0.375f);
    EXPECT_FLOAT_EQ(v[2], 0.5f);
    float zeros[] = {0.0f, 0.0f};
    tavrin::normaliseL1(zeros, 2);
    EXPECT_EQ(zeros[0], 0.0f);
    EXPECT_EQ(zeros[1], 0.0f);
}

namespace {
// Stays in every state between "beats" and moves freely on them; it says
// so to the decoder only when asked to.
struct BeatwiseTransition : Viterbi::StateTransition
{
    int numStates = 0;
    std::vector<bool> beat;
    bool announce = false;
    float getTransitionProbability(int from, int to, int frame) override
    {
        if (beat[static_cast<std::size_t>(frame)])
            return from == to ? 0.6f : 0.4f / static_cast<float>(numStates - 1);
        return from == to ? 1.0f : 0.0f;
    }
    bool keepsEveryState(int frame) override { return announce && !beat[static_cast<std::size_t>(frame)]; }
};
} // namespace

// A decoder told that a frame keeps every state may skip the search there,
// but every score, back pointer and the path must come out as the full
// search gives them, also where a product vanishes or a value is not finite.
TEST(Viterbi, FramesThatKeepEveryStateDecodeAsTheFullSearch)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    const int S = 7, T = 60;
    std::vector<std::vector<float>> rows(T, std::vector<float>(1));
    std::vector<const float*> rowPointers;
    for (int t = 0; t < T; ++t) {
        rows[static_cast<std::size_t>(t)][0] = static_cast<float>(t);
        rowPointers.push_back(rows[static_cast<std::size_t>(t)].data());
    }
    TableEmission emission;
    emission.values.assign(T, std::vector<float>(S));
    for (auto& row : emission.values)
        for (auto& v : row)
            v = value(rng) < 0.15f ? 0.0f : value(rng);
    emission.values[20][3] = 1e-38f;                       // the kept product underflows
    emission.values[30].assign(S, 0.0f);                   // a frame without survivors
    emission.values[40][2] = std::numeric_limits<float>::infinity();
    emission.values[45][5] = std::numeric_limits<float>::quiet_NaN();

    BeatwiseTransition transition;
    transition.numStates = S;
    for (int t = 0; t < T; ++t)
        transition.beat.push_back(t % 9 == 0 || t == 41);

    auto run = [&](bool announce) {
        auto model = transition;
        model.announce = announce;
        auto table = emission;
        auto viterbi = std::make_unique<Viterbi>(S, T, 1, true);
        viterbi->run(rowPointers.data(), T, table, model);
        return viterbi;
    };
    const auto full = run(false);
    const auto skipping = run(true);
    for (int t = 0; t < T; ++t)
        for (int s = 0; s < S; ++s)
            ASSERT_EQ(skipping->getBackPointer(t, s), full->getBackPointer(t, s)) << "frame " << t << " state " << s;
    EXPECT_EQ(skipping->getPath(), full->getPath());
}
