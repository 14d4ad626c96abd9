#pragma once
// Test stand-in for the beat tracker's handle functions: checks its
// arguments like the tracker and records every call (see FakeEngines.h).

#include <vector>

namespace tavrin
{
class vexRUNGImpl;
}

using vexRUNGHandle = tavrin::vexRUNGImpl*;

struct vexRUNGBeat
{
    float fTime;
    int iBeatInBar;
    int iBeatsPerBar;
};

int vexRUNGCreateInstance (vexRUNGHandle* phHandle, float fSampleRate, int iNumChannels, int iMaxBlockSize,
                           float fTempoMinBpm, float fTempoMaxBpm, std::vector<int> meters);
void vexRUNGDestroyInstance (vexRUNGHandle* phHandle);
int vexRUNGProcess (vexRUNGHandle* phHandle, const float* const* ppfInput, int iNumFrames);
int vexRUNGAnalyse (vexRUNGHandle* phHandle, bool bIsFinal);
int vexRUNGComputeBeats (vexRUNGHandle* phHandle);
int vexRUNGGetBeats (vexRUNGHandle* phHandle, std::vector<vexRUNGBeat>* pBeats);
int vexRUNGReset (vexRUNGHandle* phHandle);
