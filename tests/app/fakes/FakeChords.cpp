/*
 * Simulates a chord engine as a small state machine: state 0 takes audio, 1 follows
 * sorviFinishProcess, and 2 means that chords were computed. The beats handed to
 * sorviComputeChords are kept in the shared log, not in the instance, and sorviGetChordSequence
 * builds its segments from there.
 */
#include "FakeEngines.h"

#include <Sorvi/Sorvi.h>

tavrin::SorviImpl::~SorviImpl() { --fake::log().liveChordInstances; }

//==============================================================================
int sorviCreateInstance (tavrin::SorviImpl** slot, float fSampleRate, int iFileSizeInFrames, int iNumOfChannels)
{
    fake::record ("sorviCreateInstance", *slot != nullptr, iFileSizeInFrames);

    if (fSampleRate < 16000.0f || iFileSizeInFrames < 1 || iNumOfChannels < 1)
        return 2;

    // Replaces an earlier instance only once the arguments have passed; its destructor lowers the
    // live count before the new one raises it.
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

    // No audio is taken after sorviFinishProcess, and no call here sets an instance back to state
    // 0; a new one must be created.
    if ((*slot)->state != 0)
        return 3;

    if (iNumFrames > 16384)
        return 2;

    fake::touch (ppfInput, (*slot)->numChannels, iNumFrames);
    (*slot)->framesSeen += iNumFrames;
    return 0;
}

int sorviFinishProcess (tavrin::SorviImpl** slot)
{
    fake::record ("sorviFinishProcess", *slot != nullptr);

    if (*slot == nullptr)
        return 6;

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

    if (iChordSet == 4)
        return 2;

    (*slot)->chordSet = iChordSet;
    return 0;
}

// Needs an instance in the slot, as it has no status to return for an empty one. The call is not
// logged.
int sorviGetChordSet (tavrin::SorviImpl** slot)
{
    return (*slot)->chordSet;
}

int sorviComputeChords (tavrin::SorviImpl** slot, const std::vector<SorviGlobals::Beat>* pBeats,
                        bool subdivideBeats, bool lowSelfTransition)
{
    // Packs both flags into one logged value: 1 for subdivideBeats, 2 for lowSelfTransition, 3 for
    // both.
    fake::record ("sorviComputeChords", *slot != nullptr, 0, (subdivideBeats ? 1 : 0) + (lowSelfTransition ? 2 : 0));

    if (*slot == nullptr)
        return 6;

    if ((*slot)->state == 0)
        return 7;

    // Only the beats of the latest compute are kept. They are copied field by field because the
    // log has its own Beat type.
    fake::log().beatsGivenToChords.clear();

    for (const auto& beat : *pBeats)
        fake::log().beatsGivenToChords.push_back ({ beat.fTime, beat.iBeatInBar, beat.iBeatsPerBar });
    (*slot)->state = 2;
    return 0;
}

// One segment per downbeat given to the last compute (or one at 0 without
// beats), or one per time of fake::log().chordStarts when it has any, named
// after the chord set so that a change of vocabulary shows.
int sorviGetChordSequence (tavrin::SorviImpl** slot, std::vector<SorviGlobals::ChordSegment>* pChordSequence,
                           bool mergeSimilar)
{
    fake::record ("sorviGetChordSequence", *slot != nullptr, 0, mergeSimilar ? 1 : 0);

    if (*slot == nullptr)
        return 6;

    if ((*slot)->state < 2)
        return 8;

    // The chord set is read here, not at compute time, so a change after sorviComputeChords shows
    // without computing again.
    const std::string name = (*slot)->chordSet == 3 ? "C:maj7" : "C:maj";
    std::vector<float> starts { 0.0f };

    // A downbeat at 0 is skipped because the list already starts there: downbeats at 0.5 and 2.5
    // give starts 0, 0.5 and 2.5.
    for (const auto& beat : fake::log().beatsGivenToChords)
        if (beat.iBeatInBar == 1 && beat.fTime > 0.0f)
            starts.push_back (beat.fTime);

    // Replaces the starts taken from the beats altogether, including the one at 0.
    if (! fake::log().chordStarts.empty())
        starts = fake::log().chordStarts;

    for (float start : starts)
        pChordSequence->push_back ({ start, SorviGlobals::Chord (name), 0.5f, {} });

    return 0;
}

const char* sorviGetVersion()
{
    return "2.1.7+3d67426";
}

