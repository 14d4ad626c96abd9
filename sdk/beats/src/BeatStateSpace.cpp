/*
 * Builds the table of bar-pointer states behind beat decoding and turns a decoded path back into
 * times. The constructor first derives whole-frame beat intervals from the tempo range, then lays
 * out one state for each frame of each beat of each meter at each interval, and indexes them by
 * meter, step and position. Grouping then moves downbeat states to the front, followed by the
 * other beats, and rebuilds the index. The block boundaries can be read only after grouping, while
 * counts, lookups and time conversion work in either order.
 */
#include "BeatStateSpace.h"

#include "foundation/Vector.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <stdexcept>

std::size_t vexRUNGStateKeyHash::operator()(const vexRUNGStateKey& key) const noexcept
{
    const std::uint64_t h1 = std::hash<int>{}(key.iBeatsPerBar);
    const std::uint64_t h2 = std::hash<float>{}(key.fStep);
    const std::uint64_t h3 = std::hash<float>{}(key.fBarPosition);
    return static_cast<std::size_t>(((h1 ^ (h2 << 1)) >> 1) ^ (h3 << 1));
}

namespace tavrin {

namespace {
// Half-frames go away from zero, so an interval of 62.5 frames becomes 63.
int roundHalfAway(float x)
{
    return static_cast<int>(std::lround(x));
}
} // namespace

const char* vexRUNGStateSpace::StateSpaceNotSortedForEfficiencyException::what() const noexcept
{
    return "StateSpace is not sorted for efficiency, but methods assuming this have been called!";
}

std::vector<int> vexRUNGStateSpace::computeIntervals(int iFramePeriodMs, float fTempoMinBpm, float fTempoMaxBpm,
                                                     int iNumTempi)
{
    // Two tempo samples are the least a log-spaced grid with both ends can
    // have; with one the spacing divides by zero.
    if (iNumTempi < 2)
        throw std::invalid_argument("iNumTempi");
    const double period = iFramePeriodMs * 0.001;
    // Narrowing to float before ceil and floor absorbs tiny double errors: a quotient just above
    // 100 stays 100 instead of becoming 101. With a 10 ms period, 60 to 240 BPM gives intervals
    // from 100 down to 25 frames.
    const int longest = static_cast<int>(std::ceil(static_cast<float>(60.0 / (fTempoMinBpm * period))));
    const int shortest = static_cast<int>(std::floor(static_cast<float>(60.0 / (fTempoMaxBpm * period))));
    if (shortest < 1 || longest < shortest)
        throw std::invalid_argument("fTempoMaxBpm");
    // The ends are recomputed from the whole intervals, so the grid starts and stops on tempos
    // that last whole frames: at 10 ms, a 70 BPM minimum gives 86 frames and thus about 69.8 BPM.
    const float slowest = static_cast<float>(60.0 / (longest * period));
    const float fastest = static_cast<float>(60.0 / (shortest * period));

    // Evenly spaced on a logarithmic scale, both ends included.
    Vector<float> tempi(static_cast<std::size_t>(iNumTempi));
    fillLinearRamp(tempi, std::log10(slowest), std::log10(fastest), true);
    // Multiplying a base-10 logarithm by ln 10 gives the natural logarithm, so the exponential
    // returns BPM.
    scaleInPlace(tempi, std::log(10.0f));
    expInPlace(tempi);

    std::vector<int> result;
    for (float tempo : tempi) {
        const int interval = roundHalfAway(static_cast<float>(60.0 / (tempo * period)));
        // Tempos rise along the grid, so intervals never grow and equal ones are neighbours;
        // comparing with the last is enough to keep them distinct.
        if (result.empty() || result.back() != interval)
            result.push_back(interval);
    }
    return result;
}

vexRUNGStateSpace::vexRUNGStateSpace(int iFramePeriodMs_, float fTempoMinBpm_, float fTempoMaxBpm_, int iNumTempi,
                                     std::vector<int> meters_, bool sortForEfficiency_)
    : iFramePeriodMs(iFramePeriodMs_), fTempoMinBpm(fTempoMinBpm_), fTempoMaxBpm(fTempoMaxBpm_),
      meters(std::move(meters_))
{
    if (iFramePeriodMs <= 0)
        throw std::invalid_argument("iFramePeriodMs");
    if (meters.empty() || *std::min_element(meters.begin(), meters.end()) < 1)
        throw std::invalid_argument("meters");
    // A meter given twice would give every state of it twice, under one key.
    std::sort(meters.begin(), meters.end());
    meters.erase(std::unique(meters.begin(), meters.end()), meters.end());
    intervals = computeIntervals(iFramePeriodMs, fTempoMinBpm, fTempoMaxBpm, iNumTempi);
    iNumIntervals = static_cast<int>(intervals.size());

    const std::size_t meterSum = std::accumulate(meters.begin(), meters.end(), std::size_t{0});
    const std::size_t intervalSum = std::accumulate(intervals.begin(), intervals.end(), std::size_t{0});
    // Meters 3 and 4 with intervals 50 and 25 need (3 + 4) * (50 + 25) = 525 states.
    states.reserve(meterSum * intervalSum);
    for (int m : meters)
        for (int i = 0; i < m; ++i)
            for (int L : intervals) {
                if (L == 0)
                    continue;
                for (int j = 0; j < L; ++j) {
                    vexRUNGState s;
                    s.iBeatsPerBar = m;
                    s.fStep = static_cast<float>(1.0 / L);
                    // Frame 25 of beat 2 at 50 frames per beat lies at 2.5. For j = 0 the result
                    // is exactly i, which lets the tests below compare without a tolerance.
                    s.fBarPosition = static_cast<float>(j) / static_cast<float>(L) + static_cast<float>(i);
                    s.isDownbeat = s.fBarPosition == 0.0f;
                    s.isBeat = std::fmod(static_cast<double>(s.fBarPosition), 1.0) == 0.0 && !s.isDownbeat;
                    states.push_back(s);
                }
            }
    // Keys compare their floats exactly, so a lookup must compute step and position with the same
    // float arithmetic as above.
    stateIndex.reserve(states.size());
    for (std::size_t k = 0; k < states.size(); ++k)
        stateIndex.emplace(vexRUNGStateKey{states[k].iBeatsPerBar, states[k].fStep, states[k].fBarPosition},
                           static_cast<int>(k));
    if (sortForEfficiency_)
        sortForEfficiency();
}

void vexRUNGStateSpace::sortForEfficiency()
{
    // The counts come from meters and intervals, not from a scan: meters 3 and 4 with two
    // intervals give 4 downbeat states and 10 beat states, so the rest start at 14.
    iNumDownbeatStates = countDownbeatStates();
    iFirstNonBeatState = iNumDownbeatStates + countBeatStates();
    // Three blocks, each in creation order: downbeats, beats, the rest.
    std::stable_partition(states.begin(), states.end(), [](const vexRUNGState& s) { return s.isDownbeat != 0; });
    // Stability keeps the remaining frames of a beat consecutive, which lets the decoder take most
    // predecessor scores from the neighbouring index.
    std::stable_partition(states.begin() + iNumDownbeatStates, states.end(),
                          [](const vexRUNGState& s) { return s.isBeat != 0; });
    // Every index may have moved, and emplace would leave an existing key at its old value.
    stateIndex.clear();
    for (std::size_t k = 0; k < states.size(); ++k)
        stateIndex.emplace(vexRUNGStateKey{states[k].iBeatsPerBar, states[k].fStep, states[k].fBarPosition},
                           static_cast<int>(k));
    sortedForEfficiency = true;
}

// The result is a place in the current order, so an index obtained before grouping is not valid
// after it.
int vexRUNGStateSpace::getStateIndex(const vexRUNGStateKey& key) const
{
    const auto it = stateIndex.find(key);
    if (it == stateIndex.end())
        throw std::out_of_range("invalid unordered_map<K, T> key");
    return it->second;
}

int vexRUNGStateSpace::countDownbeatStates() const
{
    return getNumMeters() * iNumIntervals;
}

// A meter of m beats has m - 1 beats besides its downbeat, each with one whole-position state per
// interval.
int vexRUNGStateSpace::countBeatStates() const
{
    int count = 0;
    for (int m : meters)
        count += iNumIntervals * (m - 1);
    return count;
}

int vexRUNGStateSpace::countOtherStates() const
{
    return getNumStates() - countDownbeatStates() - countBeatStates();
}

int vexRUNGStateSpace::getNumDownbeatStates() const
{
    if (!sortedForEfficiency)
        throw notSorted;
    return iNumDownbeatStates;
}

// This is also the end of the beat block. The decoder calls it up front just to reject an
// ungrouped space.
int vexRUNGStateSpace::getFirstNonBeatState() const
{
    if (!sortedForEfficiency)
        throw notSorted;
    return iFirstNonBeatState;
}

// Multiplying by the frame number avoids the drift of a running sum; frame 150 at 10 ms is 1.5 s.
float vexRUNGStateSpace::frameTime(std::size_t frame) const
{
    const float period = static_cast<float>(iFramePeriodMs * 0.001);
    return period * static_cast<float>(frame);
}

// A path entry outside the table, including a negative one, makes at() throw std::out_of_range.
std::vector<float> vexRUNGStateSpace::getDownbeatTimes(const int* path, std::size_t numFrames) const
{
    std::vector<float> times;
    for (std::size_t t = 0; t < numFrames; ++t)
        if (states.at(static_cast<std::size_t>(path[t])).isDownbeat)
            times.push_back(frameTime(t));
    return times;
}

// Downbeats are included with the same computed times as in the downbeat list, so the two lists
// can be matched by time.
std::vector<float> vexRUNGStateSpace::getBeatTimes(const int* path, std::size_t numFrames) const
{
    std::vector<float> times;
    for (std::size_t t = 0; t < numFrames; ++t) {
        const auto& s = states.at(static_cast<std::size_t>(path[t]));
        if (s.isDownbeat || s.isBeat)
            times.push_back(frameTime(t));
    }
    return times;
}

} // namespace tavrin
