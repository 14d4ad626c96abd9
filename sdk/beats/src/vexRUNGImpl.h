#pragma once

#include "BeatTracker.h"

#include <vector>

namespace tavrin {

// What stands behind a handle slot: the caller's settings, the tracker and
// the last decoded times.
class vexRUNGImpl
{
public:
    vexRUNGImpl(float fSampleRate, int iNumChannels, int iMaxBlockSize, float fTempoMinBpm, float fTempoMaxBpm,
                const std::vector<int>& meters);

    bool inputFinished = false;
    float fSampleRate;
    int iNumChannels;
    int iMaxBlockSize;
    vexRUNGTracker tracker;
    bool resultsReady = false;
    std::vector<float> downbeatTimes;
    std::vector<float> beatTimes;

    std::vector<vexRUNGBeat> getBeats() const;
};

} // namespace tavrin

// The meter list of instances created with an empty list: {3, 4}.
extern const std::vector<int> defaultMeters;
