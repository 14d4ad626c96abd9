/*
 * Simulates a beat tracker whose beats depend only on how much audio it was given. Status codes
 * enforce the order create, process, analyse, compute, get, and the flags in the instance carry
 * the progress from one call to the next. Each handle function logs itself before it checks
 * anything, so refused calls show in the log too.
 */
#include "FakeEngines.h"

#include <vexRUNG/vexRUNG.h>

namespace tavrin
{
class vexRUNGImpl
{
public:
    // Balances the increment in vexRUNGCreateInstance, whether the instance is destroyed or
    // replaced by another create.
    ~vexRUNGImpl() { --fake::log().liveBeatInstances; }

    float sampleRate = 0.0f;
    int numChannels = 0;
    int maxBlockSize = 0;
    long long framesSeen = 0;
    // Set by a final analysis: process and analyse then return 5, while compute and get go on
    // working.
    bool finished = false;
    bool analysed = false;
    bool ready = false;
    std::vector<float> beatTimes;
};
} // namespace tavrin

//==============================================================================
int vexRUNGCreateInstance (vexRUNGHandle* phHandle, float fSampleRate, int iNumChannels, int iMaxBlockSize,
                           float fTempoMinBpm, float fTempoMaxBpm, std::vector<int> meters)
{
    fake::record ("vexRUNGCreateInstance", *phHandle != nullptr, iMaxBlockSize);

    if (fSampleRate < 11025.0f || iNumChannels < 1 || iMaxBlockSize < 1)
        return 2;

    // The tempo range must lie within 50 to 250 BPM and not be empty: 50 to 250 passes, 120 to 120
    // returns 12.
    if (fTempoMinBpm < 50.0f || fTempoMinBpm >= fTempoMaxBpm || fTempoMaxBpm > 250.0f)
        return 12;

    if (! meters.empty())
        return 13;

    // Comes after the argument checks, so a refused create leaves an earlier instance in place.
    // The handle must be null or hold a live instance.
    delete *phHandle;
    *phHandle = new tavrin::vexRUNGImpl();
    ++fake::log().liveBeatInstances;
    (*phHandle)->sampleRate = fSampleRate;
    (*phHandle)->numChannels = iNumChannels;
    (*phHandle)->maxBlockSize = iMaxBlockSize;
    return 0;
}

void vexRUNGDestroyInstance (vexRUNGHandle* phHandle)
{
    fake::record ("vexRUNGDestroyInstance", *phHandle != nullptr);
    delete *phHandle;
}

int vexRUNGProcess (vexRUNGHandle* phHandle, const float* const* ppfInput, int iNumFrames)
{
    fake::record ("vexRUNGProcess", *phHandle != nullptr, iNumFrames);

    if (*phHandle == nullptr)
        return 3;

    auto& impl = **phHandle;

    if (impl.finished)
        return 5;

    // A block larger than the size given at creation is refused before its frames are counted.
    if (ppfInput == nullptr || iNumFrames < 1 || iNumFrames > impl.maxBlockSize)
        return 2;

    fake::touch (ppfInput, impl.numChannels, iNumFrames);
    impl.framesSeen += iNumFrames;
    return 0;
}

int vexRUNGAnalyse (vexRUNGHandle* phHandle, bool bIsFinal)
{
    fake::record ("vexRUNGAnalyse", *phHandle != nullptr, 0, bIsFinal ? 1 : 0);

    if (*phHandle == nullptr)
        return 3;

    auto& impl = **phHandle;

    if (impl.finished)
        return 5;

    if (impl.framesSeen == 0)
        return 4;

    // After a non-final analysis more blocks may follow and be analysed again.
    impl.finished = bIsFinal;
    impl.analysed = true;
    return 0;
}

// A beat every 0.5 s of the audio seen, a downbeat every fourth.
int vexRUNGComputeBeats (vexRUNGHandle* phHandle)
{
    fake::record ("vexRUNGComputeBeats", *phHandle != nullptr);

    if (*phHandle == nullptr)
        return 3;

    auto& impl = **phHandle;

    if (! impl.analysed)
        return 6;

    impl.beatTimes.clear();
    const double seconds = (double) impl.framesSeen / impl.sampleRate;

    // The end is exclusive: 88200 frames at 44100 Hz are 2 s and give beats at 0.5, 1.0 and 1.5.
    // Audio of 0.5 s or less gives none, which vexRUNGGetBeats reports as 8.
    for (int i = 1; i * 0.5 < seconds; ++i)
        impl.beatTimes.push_back ((float) (i * 0.5));

    impl.ready = true;
    return 0;
}

int vexRUNGGetBeats (vexRUNGHandle* phHandle, std::vector<vexRUNGBeat>* pBeats)
{
    fake::record ("vexRUNGGetBeats", *phHandle != nullptr);

    if (*phHandle == nullptr)
        return 3;

    auto& impl = **phHandle;

    if (! impl.ready)
        return 7;

    if (impl.beatTimes.empty())
        return 8;

    pBeats->clear();

    for (size_t i = 0; i < impl.beatTimes.size(); ++i)
        pBeats->push_back ({ impl.beatTimes[i], (int) (i % 4) + 1, 4 });

    return 0;
}

int vexRUNGReset (vexRUNGHandle* phHandle)
{
    fake::record ("vexRUNGReset", *phHandle != nullptr);
    return *phHandle == nullptr ? 3 : 0;
}
