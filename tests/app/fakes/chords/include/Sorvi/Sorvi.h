#pragma once
// Test stand-in for the chord engine's handle functions: checks its
// arguments like the engine and records every call (see FakeEngines.h).

#include "SorviGlobals.h"

#include <vector>

namespace tavrin
{
class SorviImpl
{
public:
    virtual ~SorviImpl();

    float sampleRate = 0.0f;
    int lengthInFrames = 0;
    int numChannels = 0;
    int state = 0;
    int chordSet = 3;
    long long framesSeen = 0;
};
} // namespace tavrin

int sorviCreateInstance (tavrin::SorviImpl** slot, float fSampleRate, int iFileSizeInFrames, int iNumOfChannels);
int sorviProcess (tavrin::SorviImpl** slot, const float* const* ppfInput, int iNumFrames);
int sorviFinishProcess (tavrin::SorviImpl** slot);
int sorviSetChordSet (tavrin::SorviImpl** slot, int iChordSet);
int sorviGetChordSet (tavrin::SorviImpl** slot);
int sorviComputeChords (tavrin::SorviImpl** slot, const std::vector<SorviGlobals::Beat>* pBeats,
                        bool subdivideBeats, bool lowSelfTransition);
int sorviGetChordSequence (tavrin::SorviImpl** slot, std::vector<SorviGlobals::ChordSegment>* pChordSequence,
                           bool mergeSimilar);
const char* sorviGetVersion();
