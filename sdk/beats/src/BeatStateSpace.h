#pragma once

// The bar-pointer state space: for every allowed meter and beat interval one
// state per frame position in the bar. The pointer advances one position per
// frame; decoding a path of states gives beat and downbeat times.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <unordered_map>
#include <vector>

struct vexRUNGState
{
    int iBeatsPerBar = 0;
    float fStep = 0.0f;        // 1 / L for a beat interval of L frames
    float fBarPosition = 0.0f; // j / L + i for frame j of beat i
    std::uint8_t isDownbeat = 0;
    std::uint8_t isBeat = 0;   // whole, non-zero position; downbeats excluded
};

struct vexRUNGStateKey
{
    int iBeatsPerBar = 0;
    float fStep = 0.0f;
    float fBarPosition = 0.0f;

    bool operator==(const vexRUNGStateKey& other) const
    {
        return iBeatsPerBar == other.iBeatsPerBar && fStep == other.fStep
               && fBarPosition == other.fBarPosition;
    }
};

struct vexRUNGStateKeyHash
{
    std::size_t operator()(const vexRUNGStateKey& key) const noexcept;
};

namespace tavrin {

class vexRUNGStateSpace
{
public:
    class StateSpaceNotSortedForEfficiencyException : public std::exception
    {
    public:
        const char* what() const noexcept override;
    };

    // Throws std::invalid_argument when the range yields no usable tempo grid
    // (fewer than two tempo samples, no interval, or no meter).
    vexRUNGStateSpace(int iFramePeriodMs, float fTempoMinBpm, float fTempoMaxBpm, int iNumTempi,
                      std::vector<int> meters, bool sortForEfficiency);

    int getNumStates() const { return static_cast<int>(states.size()); }
    // Throws std::out_of_range for a key without state.
    int getStateIndex(const vexRUNGStateKey& key) const;

    const std::vector<vexRUNGState>& getStates() const { return states; }
    const std::vector<int>& getMeters() const { return meters; }
    const std::vector<int>& getIntervals() const { return intervals; }
    int getNumMeters() const { return static_cast<int>(meters.size()); }
    int getNumIntervals() const { return iNumIntervals; }
    bool isSortedForEfficiency() const { return sortedForEfficiency; }

    int countDownbeatStates() const;
    int countBeatStates() const;
    int countOtherStates() const;

    // Only for a grouped state space; otherwise they throw
    // StateSpaceNotSortedForEfficiencyException.
    int getNumDownbeatStates() const;
    int getFirstNonBeatState() const;

    // Times in seconds of the frames whose path state is a downbeat
    // (respectively a beat or a downbeat).
    std::vector<float> getDownbeatTimes(const int* path, std::size_t numFrames) const;
    std::vector<float> getBeatTimes(const int* path, std::size_t numFrames) const;

    // The distinct beat intervals in frames, longest first, for iNumTempi
    // log-spaced tempos over the range.
    static std::vector<int> computeIntervals(int iFramePeriodMs, float fTempoMinBpm, float fTempoMaxBpm,
                                             int iNumTempi);

private:
    void sortForEfficiency();
    float frameTime(std::size_t frame) const;

    StateSpaceNotSortedForEfficiencyException notSorted;
    int iFramePeriodMs = 0;
    float fTempoMinBpm = 0.0f;
    float fTempoMaxBpm = 0.0f;
    int iNumIntervals = 0;
    bool sortedForEfficiency = false;
    int iFirstNonBeatState = 0;
    int iNumDownbeatStates = 0;
    std::vector<int> meters;
    std::vector<int> intervals;
    std::vector<vexRUNGState> states;
    std::unordered_map<vexRUNGStateKey, int, vexRUNGStateKeyHash> stateIndex;
};

} // namespace tavrin
