/*
 * Checks the decoder's state path against two slower reference decodings and against synthetic
 * pulses whose beats are known. Activations hold three floats a frame, in the order beat,
 * downbeat, no beat. A Hmm bundles the state space, the models and the decoder, and the references
 * run on those same models, so a differing path points at the decoding itself. Paths are compared
 * exactly, ties included, which is why the references fix the order of their float operations.
 * Each test calls initKernelTable before it builds a decoder.
 */
#include "BeatViterbiDecoder.h"

#include "foundation/KernelTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {

using tavrin::vexRUNGStateSpace;

// Textbook Viterbi over every state and every predecessor, without the
// grouping shortcuts; the same single-precision operations in the same order.
std::vector<int> denseViterbi(const vexRUNGTransitionModel& transitions, const vexRUNGObservationModel& observer,
                              const std::vector<float>& activations)
{
    const int N = transitions.getNumStates();
    const std::size_t T = activations.size() / 3;
    const auto obs = observer.computeObservations(activations.data(), T);
    const auto& classes = observer.getStateClasses();
    // All states start equal at one. The frame loop applies a transition before the first
    // observation too, so frame 0 already prefers states with strong incoming weights.
    std::vector<float> prev(N, 1.0f), cur(N);
    // back[t][s] is the state at frame t - 1 on the best way into state s at frame t.
    std::vector<std::vector<int>> back(T, std::vector<int>(N));
    auto advance = [&](std::size_t t, const float* o) {
        for (int s = 0; s < N; ++s) {
            const auto preds = transitions.getPredecessors(s);
            const auto weights = transitions.getProbabilities(s);
            // Starting below every finite score lets a row of negative scores still have a winner,
            // which a start at zero would not.
            float best = -std::numeric_limits<float>::infinity();
            for (std::size_t q = 0; q < preds.size(); ++q) {
                const float v = prev[preds[q]] * weights[q];
                // The strict comparison keeps the first of equal predecessors: scores 0.2, 0.3,
                // 0.3 record the second entry. With >= a tie could lead to another path than the
                // decoder's.
                if (v > best) {
                    best = v;
                    back[t][s] = preds[q];
                }
            }
            const int c = classes[s];
            // The observation columns are ordered beat, downbeat, no beat, so the downbeat class
            // reads index 1 and the beat class index 0.
            cur[s] = best * o[c == vexRUNGObservationModel::downbeatClass ? 1
                              : c == vexRUNGObservationModel::beatClass ? 0
                                                                        : 2];
        }
        float mean = 0.0f;
        KernelTable::mean(cur.data(), &mean, N);
        // N times the mean is the sum of the scores, so this scaling makes them add up to about
        // one: four states with mean 0.5 sum to 2 and are scaled by 0.5. Without it the repeated
        // products would underflow on a long input.
        const float scale = 1.0f / (static_cast<float>(N) * mean);
        // The negated form also rejects a NaN mean, for which the comparison is false. A positive
        // mean so small that its reciprocal overflows is caught by the test on scale.
        if (!(mean > 0.0f && std::isfinite(mean) && std::isfinite(scale)))
            return false;
        KernelTable::multiplyScalar(cur.data(), scale, N);
        return true;
    };
    // A factor of one for every class leaves only the transitions to act on the scores.
    const float noEvidence[3] = {1.0f, 1.0f, 1.0f};
    for (std::size_t t = 0; t < T; ++t) {
        // A rejected frame has changed cur but not prev, so it can be run again from the same
        // scores, this time without its observations.
        if (!advance(t, &obs[3 * t]))
            advance(t, noEvidence);
        prev = cur;
    }
    std::vector<int> path(T);
    int s = 0;
    // As with the predecessors, the lowest index wins among equal final scores.
    for (int k = 1; k < N; ++k)
        if (prev[k] > prev[s])
            s = k;
    // The test comes before the decrement, so the unsigned index runs from T - 1 down to 0 and an
    // empty input skips the loop. The state read from back[0] lies before the first frame and is
    // not stored.
    for (std::size_t t = T; t-- > 0;) {
        path[t] = s;
        s = back[t][s];
    }
    return path;
}

// The grouped decoding as separate kernel passes per frame: every
// predecessor score of the beat block gathered and weighted at once, one
// maximum search per state, the scalings, the mean and the normalisation each
// over its whole block. The decoder must give its path bit for bit at every
// kernel level, however it merges and orders these steps.
std::vector<int> kernelPassesViterbi(const vexRUNGTransitionModel& transitions, const vexRUNGObservationModel& observer,
                                     const std::vector<float>& activations)
{
    const auto& space = transitions.getStateSpace();
    const int N = space.getNumStates();
    const int D = space.getNumDownbeatStates();
    // The states are numbered in blocks: downbeats from 0 to D - 1, other beats up to F - 1, and
    // the states between beats from F on. The block scalings below rely on this order.
    const int F = space.getFirstNonBeatState();
    const std::size_t T = activations.size() / 3;
    const auto obs = observer.computeObservations(activations.data(), T);
    // Row starts are offsets into the flat predecessor arrays, so the start of row F equals the
    // number of entries of the whole beat block.
    const int entries = transitions.getRowStart(F);
    tavrin::Vector<float> prev(N), cur(N), scratch(std::max(entries, 1));
    tavrin::fillWithValue(prev, 1.0f);
    // Unlike in the dense version, an entry is a position within the state's row of predecessors,
    // and only the F beat states need one.
    std::vector<std::vector<int>> back(T, std::vector<int>(F));
    auto advance = [&](std::size_t t, float beat, float downbeat, float noBeat) {
        for (int e = 0; e < entries; ++e)
            scratch[e] = prev[transitions.getAllPredecessors()[e]];
        KernelTable::multiply(scratch.data, transitions.getAllProbabilities(), entries);
        for (int s = 0; s < F; ++s)
            KernelTable::maxWithIndex(scratch.data + transitions.getRowStart(s), &cur[s], &back[t][s],
                                      transitions.getNumPredecessors(s));
        KernelTable::multiplyScalar(cur.data, downbeat, D);
        KernelTable::multiplyScalar(cur.data + D, beat, F - D);
        // A state between beats takes over the score of its first listed predecessor without a
        // weight, so it needs neither a search nor a back-pointer.
        for (int k = F; k < N; ++k)
            cur[k] = prev[transitions.getPredecessors(k)[0]];
        KernelTable::multiplyScalar(cur.data + F, noBeat, N - F);
        float mean = 0.0f;
        KernelTable::mean(cur.data, &mean, N);
        const float scale = 1.0f / (static_cast<float>(N) * mean);
        if (!(mean > 0.0f && std::isfinite(mean) && std::isfinite(scale)))
            return false;
        KernelTable::multiplyScalar(cur.data, scale, N);
        return true;
    };
    for (std::size_t t = 0; t < T; ++t) {
        if (!advance(t, obs[3 * t], obs[3 * t + 1], obs[3 * t + 2]))
            advance(t, 1.0f, 1.0f, 1.0f);
        // Swapping is enough because advance writes every element of cur before it reads any. The
        // lambda holds both vectors by reference and so sees them exchanged.
        std::swap(prev, cur);
    }
    std::vector<int> path(T);
    int s = tavrin::indexOfMaximum(prev);
    for (std::size_t t = T; t-- > 0;) {
        path[t] = s;
        // Turns the stored row position back into a state number; states from F on use position 0,
        // matching the copy in advance.
        s = transitions.getPredecessors(s)[s < F ? back[t][s] : 0];
    }
    return path;
}

// Draws rows that sum to about one. The products pull the beat and downbeat columns towards zero,
// and z of at least 0.5 keeps the divisor away from zero. The same seed repeats the same rows.
std::vector<float> randomActivations(std::size_t frames, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> a(frames * 3);
    for (std::size_t t = 0; t < frames; ++t) {
        const float x = u(rng) * u(rng), y = u(rng) * u(rng) * u(rng), z = u(rng) + 0.5f;
        const float sum = x + y + z;
        a[3 * t] = x / sum;
        a[3 * t + 1] = y / sum;
        a[3 * t + 2] = z / sum;
    }
    return a;
}

// Checks that each state of the path can follow the one before it. ASSERT_NE leaves only this
// helper at the first bad step; the calling test goes on.
void expectPredecessorSteps(const vexRUNGTransitionModel& transitions, const std::vector<int>& path)
{
    for (std::size_t t = 1; t < path.size(); ++t) {
        const auto preds = transitions.getPredecessors(path[t]);
        ASSERT_NE(std::find(preds.begin(), preds.end(), path[t - 1]), preds.end()) << t;
    }
}

// Owns one complete decoding chain. Later members are built from the addresses of earlier ones,
// and C++ initialises members in declaration order, so the fields must stay in this order.
struct Hmm
{
    Hmm(float minBpm, float maxBpm, int tempi, std::vector<int> meters, float meterKeepProbability = 0.95f)
        : space(10, minBpm, maxBpm, tempi, std::move(meters), true), transitions(&space, 180.0f, meterKeepProbability),
          observations(&space, 40.0f), decoder(&transitions, &observations)
    {
    }
    vexRUNGStateSpace space;
    vexRUNGTransitionModel transitions;
    vexRUNGObservationModel observations;
    vexRUNGViterbiDecoder decoder;
};

// The dense reference tries every listed predecessor of every state, so agreement shows that
// grouping changes no path. Each input is decoded twice on one decoder to show that the first run
// leaves nothing behind that alters the second.
TEST(BeatViterbiDecoder, MatchesDenseViterbi)
{
    initKernelTable(-1);
    const struct
    {
        float minBpm, maxBpm;
        int tempi;
        std::vector<int> meters;
        std::size_t frames;
        unsigned seed;
        // Expected width of one stored back-pointer: a byte can number 256 predecessors, so 96 fit
        // and 270 need two bytes.
        std::size_t backPointerBytes;
    } cases[] = {
        {100.0f, 110.0f, 10, {4}, 600, 1, 1},
        {100.0f, 110.0f, 10, {3, 4}, 400, 2, 1},
        {100.0f, 110.0f, 10, {3}, 1, 3, 1},
        {60.0f, 240.0f, 50, {3, 4}, 300, 4, 1}, // the program's settings: 96 predecessors at a downbeat
        // 30 intervals times 9 meters: 270 predecessors at a downbeat, more
        // than one byte can number.
        {60.0f, 120.0f, 30, {2, 3, 4, 5, 6, 7, 8, 9, 10}, 40, 5, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minBpm << "-" << c.maxBpm << " BPM, " << c.meters.size() << " meters, "
                                        << c.frames << " frames");
        Hmm hmm(c.minBpm, c.maxBpm, c.tempi, c.meters);
        EXPECT_EQ(hmm.decoder.getBackPointerBytes(), c.backPointerBytes);
        const auto activations = randomActivations(c.frames, c.seed);
        std::vector<int> path;
        hmm.decoder.decode(activations.data(), c.frames, path);
        EXPECT_EQ(path, denseViterbi(hmm.transitions, hmm.observations, activations));
        expectPredecessorSteps(hmm.transitions, path);
        std::vector<int> again;
        hmm.decoder.decode(activations.data(), c.frames, again);
        EXPECT_EQ(again, path);
    }
}

// A steady pulse: beat activations every `interval` frames from `offset`,
// every `meter`-th of them a downbeat.
std::vector<float> pulse(std::size_t frames, int interval, int meter, int offset, std::vector<int>& beats,
                         std::vector<int>& downbeats)
{
    std::vector<float> a(frames * 3);
    for (std::size_t t = 0; t < frames; ++t) {
        a[3 * t] = 0.01f;
        a[3 * t + 1] = 0.01f;
        a[3 * t + 2] = 0.98f;
    }
    // The first pulse is a downbeat: offset 5, interval 47 and meter 3 give beats on frames 5, 52,
    // 99 and 146, with downbeats on 5 and 146. The two lists are appended to, so callers pass them
    // in empty.
    for (int t = offset, n = 0; t < static_cast<int>(frames); t += interval, ++n) {
        const bool down = n % meter == 0;
        a[3 * t] = down ? 0.05f : 0.9f;
        a[3 * t + 1] = down ? 0.9f : 0.05f;
        a[3 * t + 2] = 0.05f;
        beats.push_back(t);
        if (down)
            downbeats.push_back(t);
    }
    return a;
}

// Converts frames of 10 ms to seconds, frame 50 to about 0.5. The results are compared for exact
// equality, so the factor is rounded to float before the product and that order matters.
std::vector<float> timesOf(const std::vector<int>& frames)
{
    std::vector<float> times;
    for (int f : frames)
        times.push_back(static_cast<float>(10 * 0.001) * static_cast<float>(f));
    return times;
}

// Activations that stress the merged frame steps: rows of a few powers of two
// (many equal scores, so the first of equal predecessors must win), exact
// zeros in one column (a scaling by zero), dead and broken rows, negative
// values and values large or small enough to overflow or underflow the
// scores.
std::vector<float> hazardousActivations(std::size_t frames, unsigned seed)
{
    std::mt19937 rng(seed);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The first three rows must stay the plain powers of two, because common draws from indices 0
    // to 2.
    const float rows[][3] = {
        {0.25f, 0.25f, 0.5f}, {0.5f, 0.25f, 0.25f}, {0.25f, 0.5f, 0.25f}, {0.0f, 0.5f, 0.5f},
        {0.5f, 0.0f, 0.5f},   {0.5f, 0.5f, 0.0f},   {0.0f, 0.0f, 0.0f},   {nan, 0.5f, 0.5f},
        {inf, 0.5f, 0.5f},    {-0.5f, 0.5f, 1.0f},  {0.5f, -0.0f, 0.5f},  {1e30f, 1e30f, 1e30f},
        {1e-30f, 1e-30f, 1e-30f}, {1e-38f, 2e-39f, 1e-38f}, {-1e30f, 1e30f, 0.5f}, {3e38f, 3e38f, 3e38f},
    };
    std::uniform_int_distribution<int> common(0, 2), any(0, static_cast<int>(std::size(rows)) - 1);
    std::uniform_int_distribution<int> odds(0, 9);
    std::vector<float> a(frames * 3);
    for (std::size_t t = 0; t < frames; ++t) {
        // Eight draws in ten take one of the first three rows and the rest choose among all 16, so
        // about 0.2 * 13 / 16, or 16 percent, of the frames are hazardous.
        const auto& row = rows[odds(rng) < 8 ? common(rng) : any(rng)];
        std::copy(row, row + 3, a.begin() + 3 * t);
    }
    return a;
}

TEST(BeatViterbiDecoder, MatchesTheKernelPassesBitForBit)
{
    initKernelTable(-1);
    Hmm tracker(60.0f, 240.0f, 180, {3, 4}); // the tracker's grid: 76 intervals
    Hmm small(100.0f, 110.0f, 10, {4});
    Hmm three(100.0f, 110.0f, 10, {3});
    Hmm manyMeters(60.0f, 120.0f, 30, {2, 3, 4, 5, 6, 7, 8, 9, 10}); // two-byte back-pointers
    Hmm oneInterval(100.0f, 100.0f, 2, {3, 4}); // beat states with a single predecessor
    // Two tempi are asked for, but equal limits leave one interval. The assertion keeps this case
    // from silently testing something else if the grid is built differently.
    ASSERT_EQ(oneInterval.space.getNumIntervals(), 1);
    std::vector<int> beats, downbeats;
    // Only the activations are used here; the beat lists are not compared.
    const auto steady = pulse(400, 47, 3, 5, beats, downbeats);
    // Keeping and switching the meter weigh alike: the two meters' last
    // states, equal at the start, tie as predecessors of every downbeat, and
    // a downbeat in the second frame puts the tie on the path.
    Hmm evenMeters(100.0f, 110.0f, 10, {3, 4}, 0.5f);
    auto tie = randomActivations(200, 28);
    std::copy_n(std::begin({0.01f, 0.98f, 0.01f}), 3, tie.begin() + 3);
    const struct
    {
        // A reference, because the models inside a Hmm were built on the addresses of its own
        // members, which a copy would not renew.
        Hmm& hmm;
        const char* what;
        std::vector<float> activations;
    } cases[] = {
        {tracker, "random", randomActivations(300, 21)},
        {tracker, "pulse", steady},
        {tracker, "hazards", hazardousActivations(300, 22)},
        {small, "random", randomActivations(500, 23)},
        {evenMeters, "tie", tie},
        {small, "hazards", hazardousActivations(500, 24)},
        {three, "hazards", hazardousActivations(400, 25)},
        {manyMeters, "hazards", hazardousActivations(60, 26)},
        {oneInterval, "hazards", hazardousActivations(300, 27)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hmm.space.getNumStates() << " states, " << c.what);
        const std::size_t frames = c.activations.size() / 3;
        std::vector<int> path;
        c.hmm.decoder.decode(c.activations.data(), frames, path);
        EXPECT_EQ(path, kernelPassesViterbi(c.hmm.transitions, c.hmm.observations, c.activations));
    }
}

// Whole lists of times are compared, so a missed, extra or shifted beat fails. With interval 50
// from frame 20, the 1500 frames hold 30 beats, the last on frame 1470.
TEST(BeatViterbiDecoder, SteadyPulseDecodesToItsBeatsAndDownbeats)
{
    initKernelTable(-1);
    // 120 BPM is 50 frames a beat; the grid of 80 to 160 BPM holds that
    // interval, the default grid holds 52 frames (about 115 BPM).
    Hmm grid120(80.0f, 160.0f, 50, {3, 4});
    Hmm gridDefault(60.0f, 240.0f, 50, {3, 4});
    const struct
    {
        Hmm& hmm;
        int interval;
        int meter;
    } cases[] = {{grid120, 50, 4}, {grid120, 50, 3}, {gridDefault, 52, 4}, {gridDefault, 52, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interval << " frames, meter " << c.meter);
        auto& hmm = c.hmm;
        const int meter = c.meter;
        std::vector<int> beats, downbeats;
        const auto activations = pulse(1500, c.interval, meter, 20, beats, downbeats);
        std::vector<int> path;
        hmm.decoder.decode(activations.data(), 1500, path);
        EXPECT_EQ(hmm.space.getBeatTimes(path.data(), path.size()), timesOf(beats));
        EXPECT_EQ(hmm.space.getDownbeatTimes(path.data(), path.size()), timesOf(downbeats));
        // The state on each beat must also belong to a bar of the pulse's meter, not merely give
        // the right time.
        for (int t : beats)
            EXPECT_EQ(hmm.space.getStates()[path[t]].iBeatsPerBar, meter);
    }
}

TEST(BeatViterbiDecoder, DeadOrBrokenFramesKeepThePreviousScores)
{
    initKernelTable(-1);
    Hmm hmm(80.0f, 160.0f, 50, {3, 4});
    std::vector<int> beats, downbeats;
    auto activations = pulse(1000, 50, 4, 20, beats, downbeats);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float rows[][3] = {{0, 0, 0}, {nan, nan, nan}, {inf, 0, 0}, {0.5f, nan, 0.5f}};
    // The bad rows land on frames 303, 313, 323 and 333, beside the pulses on 320 and 370, so no
    // beat evidence is lost and the expected lists still hold.
    for (int k = 0; k < 4; ++k)
        std::copy(rows[k], rows[k] + 3, activations.begin() + 3 * (300 + 10 * k + 3));
    std::vector<int> path;
    hmm.decoder.decode(activations.data(), 1000, path);
    EXPECT_EQ(hmm.space.getBeatTimes(path.data(), path.size()), timesOf(beats));
    EXPECT_EQ(hmm.space.getDownbeatTimes(path.data(), path.size()), timesOf(downbeats));
    expectPredecessorSteps(hmm.transitions, path);
    // The same holds for the dense reference, so both agree on such input too.
    Hmm small(100.0f, 110.0f, 10, {3});
    auto random = randomActivations(200, 9);
    std::copy(rows[1], rows[1] + 3, random.begin() + 3 * 50);
    std::copy(rows[0], rows[0] + 3, random.begin() + 3 * 120);
    // path still holds 1000 states from the decode above, so the comparison also requires decode
    // to bring it down to 200.
    small.decoder.decode(random.data(), 200, path);
    EXPECT_EQ(path, denseViterbi(small.transitions, small.observations, random));
}

// Building the models and the decoder on an ungrouped space must still succeed; the refusal is
// expected from decode, even for a single frame.
TEST(BeatViterbiDecoder, UngroupedSpaceIsRefused)
{
    initKernelTable(-1);
    vexRUNGStateSpace space(10, 100.0f, 110.0f, 10, {4}, false);
    vexRUNGTransitionModel transitions(&space, 180.0f, 0.95f);
    vexRUNGObservationModel observations(&space, 40.0f);
    vexRUNGViterbiDecoder decoder(&transitions, &observations);
    const float row[3] = {0.1f, 0.1f, 0.8f};
    std::vector<int> path;
    EXPECT_THROW(decoder.decode(row, 1, path), vexRUNGStateSpace::StateSpaceNotSortedForEfficiencyException);
}

} // namespace
