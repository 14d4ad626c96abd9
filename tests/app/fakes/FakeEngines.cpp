/*
 * Holds the call log together with a simulated chord engine and a simulated beat tracker that both
 * write to it. Audio only advances a frame counter in either engine; the results come from simple
 * rules, so a test can work them out beforehand. Chords go through create, process, finish,
 * compute and get, and beats through create, process, analyse, compute and get, with a nonzero
 * status for a call out of order. The beats of the last chord compute lie in the log, where the
 * chord sequence is built from them.
 */
#include "FakeEngines.h"

#include <Sorvi/Sorvi.h>
#include <vexRUNG/vexRUNG.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace tavrin
{
// Lowers the count that sorviCreateInstance raised, so a test can tell from the log whether
// instances were left behind.
SorviImpl::~SorviImpl() { --fake::log().liveChordInstances; }

// State behind a beat handle. The flags only ever go from false to true, so an instance is never
// rewound; creating again on the same handle gives a fresh one.
class vexRUNGImpl
{
public:
    ~vexRUNGImpl() { --fake::log().liveBeatInstances; }

    float sampleRate = 0.0f;
    int numChannels = 0;
    int maxBlockSize = 0;
    // Sum over all accepted blocks; it decides how many beats are computed.
    long long framesSeen = 0;
    bool finished = false;
    bool analysed = false;
    bool ready = false;
    std::vector<float> beatTimes;
};
} // namespace tavrin

namespace fake
{
Log& log()
{
    // Built on the first call and shared by the engines and the tests for the rest of the run.
    static Log instance;
    return instance;
}

void clear()
{
    // The live instance counts are left alone: instances may outlive a clear, and their
    // destructors would then take a zeroed count below zero.
    log().calls.clear();
    log().beatsGivenToChords.clear();
}

std::vector<std::string> Log::names() const
{
    std::vector<std::string> result;

    for (const auto& c : calls)
        result.push_back (c.name);

    return result;
}

int Log::count (const std::string& name) const
{
    int n = 0;

    // Compares whole names, so a name that was never logged gives 0.
    for (const auto& c : calls)
        n += c.name == name ? 1 : 0;

    return n;
}

namespace
{
// Called at the top of a handle function, before its checks, so hadInstance tells whether the slot
// was filled when the call came in.
void record (const char* name, bool hadInstance, int frames = 0, int value = 0)
{
    log().calls.push_back ({ name, frames, value, hadInstance });
}

// Reads every sample, so that a pointer to too few samples is caught by the
// address sanitizer.
float touch (const float* const* channels, int numChannels, int numFrames)
{
    // The sum gives the reads a result to return; the callers here ignore it.
    float sum = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numFrames; ++i)
            sum += std::abs (channels[ch][i]);

    return sum;
}
} // namespace
} // namespace fake

//==============================================================================
int sorviCreateInstance (tavrin::SorviImpl** slot, float fSampleRate, int iFileSizeInFrames, int iNumOfChannels)
{
    fake::record ("sorviCreateInstance", *slot != nullptr, iFileSizeInFrames);

    if (fSampleRate < 16000.0f || iFileSizeInFrames < 1 || iNumOfChannels < 1)
        return 2;

    // A create that fails its checks never gets here, so the slot then keeps its old instance.
    // Deleting a null slot does nothing.
    delete *slot;
    *slot = new tavrin::SorviImpl();
    ++fake::log().liveChordInstances;
    (*slot)->sampleRate = fSampleRate;
    (*slot)->lengthInFrames = iFileSizeInFrames;
    (*slot)->numChannels = iNumOfChannels;
    return 0;
}

int sorviProcess (tavrin::SorviImpl** slot, const float* const* ppfInput, int iNumFrames)
{
    fake::record ("sorviProcess", *slot != nullptr, iNumFrames);

    if (*slot == nullptr)
        return 6;

    // Audio is accepted only in state 0, that is, before sorviFinishProcess.
    if ((*slot)->state != 0)
        return 3;

    // The largest block is 16384 frames; a larger one is refused before its samples are read or
    // counted.
    if (iNumFrames > 16384)
        return 2;

    fake::touch (ppfInput, (*slot)->numChannels, iNumFrames);
    (*slot)->framesSeen += iNumFrames;

    if (fake::log().blockDelayMs > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (fake::log().blockDelayMs));
    return 0;
}

int sorviFinishProcess (tavrin::SorviImpl** slot)
{
    fake::record ("sorviFinishProcess", *slot != nullptr);

    if (*slot == nullptr)
        return 6;

    // Finishing twice returns 3, as does finishing after a compute.
    if ((*slot)->state != 0)
        return 3;

    (*slot)->state = 1;
    return 0;
}

int sorviSetChordSet (tavrin::SorviImpl** slot, int iChordSet)
{
    fake::record ("sorviSetChordSet", *slot != nullptr, 0, iChordSet);

    if (*slot == nullptr)
        return 6;

    // Chord set 4 is refused and the previous set stays; other values are stored unchecked.
    if (iChordSet == 4)
        return 2;

    (*slot)->chordSet = iChordSet;
    return 0;
}

int sorviGetChordSet (tavrin::SorviImpl** slot)
{
    return (*slot)->chordSet;
}

int sorviComputeChords (tavrin::SorviImpl** slot, const std::vector<SorviGlobals::Beat>* pBeats,
                        bool subdivideBeats, bool lowSelfTransition)
{
    // The logged value is a sum of flags: subdivideBeats adds 1 and lowSelfTransition adds 2.
    fake::record ("sorviComputeChords", *slot != nullptr, 0, (subdivideBeats ? 1 : 0) + (lowSelfTransition ? 2 : 0));

    if (*slot == nullptr)
        return 6;

    // Needs a finished instance. States 1 and 2 both pass, so chords can be computed again with
    // other beats.
    if ((*slot)->state == 0)
        return 7;

    fake::log().beatsGivenToChords = *pBeats;
    (*slot)->state = 2;
    return 0;
}

// One segment per downbeat given to the last compute (or one at 0 without
// beats), named after the chord set so that a change of vocabulary shows.
int sorviGetChordSequence (tavrin::SorviImpl** slot, std::vector<SorviGlobals::ChordSegment>* pChordSequence,
                           bool mergeSimilar)
{
    fake::record ("sorviGetChordSequence", *slot != nullptr, 0, mergeSimilar ? 1 : 0);

    if (*slot == nullptr)
        return 6;

    if ((*slot)->state < 2)
        return 8;

    // Set 3, which a new instance starts with, gives the seventh chord; any other set gives the
    // plain major one.
    const std::string name = (*slot)->chordSet == 3 ? "C:maj7" : "C:maj";
    std::vector<float> starts { 0.0f };

    // Beats at 0.5, 1.0, 1.5, 2.0 and 2.5 numbered 1, 2, 3, 4, 1 give starts at 0, 0.5 and 2.5.
    for (const auto& beat : fake::log().beatsGivenToChords)
        if (beat.iBeatInBar == 1 && beat.fTime > 0.0f)
            starts.push_back (beat.fTime);

    // Segments are appended, so what the vector already holds stays in front of them.
    for (float start : starts)
        pChordSequence->push_back ({ start, SorviGlobals::Chord (name), 0.5f, {} });

    return 0;
}

const char* sorviGetVersion()
{
    return "2.1.7+3d67426";
}

//==============================================================================
int vexRUNGCreateInstance (vexRUNGHandle* phHandle, float fSampleRate, int iNumChannels, int iMaxBlockSize,
                           float fTempoMinBpm, float fTempoMaxBpm, std::vector<int> meters)
{
    fake::record ("vexRUNGCreateInstance", *phHandle != nullptr, iMaxBlockSize);

    if (fSampleRate < 11025.0f || iNumChannels < 1 || iMaxBlockSize < 1)
        return 2;

    // Checks the order as well as the limits: 50 to 250 is accepted, while 49 to 200, 100 to 100
    // and 60 to 251 return 12.
    if (fTempoMinBpm < 50.0f || fTempoMinBpm >= fTempoMaxBpm || fTempoMaxBpm > 250.0f)
        return 12;

    // Only an empty list of meters is accepted.
    if (! meters.empty())
        return 13;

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

    // Unlike sorviProcess, the limit is the caller's own block size from creation, and an empty
    // block is refused too.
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

    // At least one accepted block must come before an analysis.
    if (impl.framesSeen == 0)
        return 4;

    // With bIsFinal false the instance stays open for more audio; with true, further process and
    // analyse calls return 5.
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

    // Starts over on each compute, so repeating it after more audio does not duplicate the earlier
    // beats.
    impl.beatTimes.clear();
    const double seconds = (double) impl.framesSeen / impl.sampleRate;

    // A beat exactly at the end is left out: 3 s of audio give five beats, 0.5 to 2.5. Each time
    // is calculated from i, so no rounding error adds up.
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

    // Status 8 means computed but without beats, as for 0.5 s of audio or less; 7 means not
    // computed yet.
    if (impl.beatTimes.empty())
        return 8;

    pBeats->clear();

    // Index 0 is a downbeat, so the sixth beat, index 5, is number 2 of its bar: 5 % 4 + 1.
    for (size_t i = 0; i < impl.beatTimes.size(); ++i)
        pBeats->push_back ({ impl.beatTimes[i], (int) (i % 4) + 1, 4 });

    return 0;
}

int vexRUNGReset (vexRUNGHandle* phHandle)
{
    fake::record ("vexRUNGReset", *phHandle != nullptr);
    return *phHandle == nullptr ? 3 : 0;
}
