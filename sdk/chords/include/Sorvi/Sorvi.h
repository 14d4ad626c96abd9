#pragma once

// The chord engine's handle interface. No function lets an exception out;
// every outcome is a status:
//   0 success, 1 out of memory, 2 invalid argument, 3 the instance no longer
//   takes audio, 6 no instance, 7 input not finished, 8 no chords computed
//   yet, 10 any other failure.
//
// Order of use: sorviCreateInstance, sorviProcess per block,
// sorviFinishProcess, sorviSetChordSet, sorviComputeChords (any number of
// times), sorviGetChordSequence. The caller owns the instance pointer slot and
// destroys the instance with `delete` of the slot's pointer.

#include "Sorvi/SorviGlobals.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace ChromagramExtraction {
class FilterBank;
}
class CTBufferSet;

namespace tavrin {

class Chromagram2ChordSequenceMapper;
class ChordNetwork;

class SorviImpl
{
public:
    virtual ~SorviImpl();

    // Instances live in the foundation allocator's memory.
    static void* operator new(std::size_t bytes);
    static void operator delete(void* block) noexcept;

    SorviImpl(const SorviImpl&) = delete;
    SorviImpl& operator=(const SorviImpl&) = delete;

    // The parts of the handle functions after their null checks; they throw.
    int process(const float* const* ppfInput, int iNumFrames);
    int finishProcess();
    int computeChords(const std::vector<SorviGlobals::Beat>& beats, bool subdivideBeats, bool lowSelfTransition);
    int getChordSequence(std::vector<SorviGlobals::ChordSegment>& out, bool mergeSimilar) const;
    int setChordSet(int iChordSet);
    int getChordSet() const { return chordSet; }

    // Number of times the network stage has run (for diagnostics and tests).
    int getNetworkRuns() const { return networkRuns; }
    const ChromagramExtraction::FilterBank& getFilterBank() const { return *filterBank; }

protected:
    // With the chord network compiled into the library.
    SorviImpl(float fSampleRate, int iFileSizeInFrames, int iNumOfChannels);
    // With a network of the caller's.
    SorviImpl(float fSampleRate, int iFileSizeInFrames, int iNumOfChannels, std::unique_ptr<ChordNetwork> network);

private:
    ChromagramExtraction::FilterBank* filterBank = nullptr;
    CTBufferSet* chromagram = nullptr;
    Chromagram2ChordSequenceMapper* mapper = nullptr;
    int chordSet = 3;
    std::vector<std::pair<SorviGlobals::Chord, float>> customVocabulary;
    float templateWeight = 0.42f;
    float keyWeight = 0.0f;
    SorviGlobals::Key key;
    int state = 0;
    int networkRuns = 0;
};

} // namespace tavrin

int sorviCreateInstance(tavrin::SorviImpl** slot, float fSampleRate, int iFileSizeInFrames, int iNumOfChannels);
int sorviProcess(tavrin::SorviImpl** slot, const float* const* ppfInput, int iNumFrames);
int sorviFinishProcess(tavrin::SorviImpl** slot);
int sorviSetChordSet(tavrin::SorviImpl** slot, int iChordSet);
// Returns the chord set itself; an empty slot answers -1.
int sorviGetChordSet(tavrin::SorviImpl** slot);
// pBeats may point to an empty list (no beat grid); a null pointer gives 2.
int sorviComputeChords(tavrin::SorviImpl** slot, const std::vector<SorviGlobals::Beat>* pBeats, bool subdivideBeats,
                       bool lowSelfTransition);
// Appends the segments of the last compute to the list (which is not cleared).
int sorviGetChordSequence(tavrin::SorviImpl** slot, std::vector<SorviGlobals::ChordSegment>* pChordSequence,
                          bool mergeSimilar);
const char* sorviGetVersion();
