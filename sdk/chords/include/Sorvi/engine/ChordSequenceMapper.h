#pragma once

#include "Sorvi/SorviGlobals.h"
#include "Sorvi/engine/BeatGrid.h"
#include "Sorvi/engine/ChordVocabulary.h"
#include "Sorvi/engine/FoundationAllocated.h"
#include "Sorvi/engine/Viterbi.h"

#include "foundation/FrameBuffers.h"

#include <memory>
#include <vector>

namespace tavrin {

// What the decoder reads: one row of `rowLength` values per decoder frame and
// each frame's time in seconds.
struct DecoderInput
{
    const float* const* rows = nullptr;
    const float* times = nullptr;
    int numFrames = 0;

    // Rows of buffer 0 and times of buffer 1 of a decoder-input set.
    static DecoderInput of(const CTBufferSet& set)
    {
        if (set.framesUsed <= 0)
            return {};
        return {set.buffers[0].rows, set.buffers[1].rows[0], set.framesUsed};
    }
};

// Scores a state against a frame's 24 values: the chord-template half and
// the root-template half, both divided by the norm of the chord half.
class ChordEmission : public Viterbi::Obs2Emission
{
public:
    ChordEmission(const ChordVocabulary& vocabulary, int chordHalfOffset, int rootHalfOffset, float templateWeight,
                  const SorviGlobals::Key& key, float keyWeight, float noChordWeight);

    float getEmissionProbability(int state, int frame, const float* observation) override;
    float getChordPrior(int state) const { return chordPriors[static_cast<std::size_t>(state)]; }

private:
    const ChordVocabulary& vocabulary;
    int chordHalfOffset;
    int rootHalfOffset;
    float templateWeight;
    SorviGlobals::Key key;
    float keyWeight;
    float noChordWeight;
    std::vector<float> chordPriors;
};

// Maps the decoder input to a chord sequence: an HMM over the vocabulary,
// decoded with the Viterbi search, optionally on a beat grid.
class Chromagram2ChordSequenceMapper : public FoundationAllocated
{
public:
    using Obs2Emission = ChordEmission;
    using StateTransition = ChordStateTransition;

    Chromagram2ChordSequenceMapper(int numFrames, int chordSet, const CustomVocabulary* custom);
    virtual ~Chromagram2ChordSequenceMapper();

    void setUp(const DecoderInput& decoderInput, int chordHalfOffset, int rootHalfOffset, float templateWeight,
               const std::vector<SorviGlobals::Beat>& beats, const SorviGlobals::Key& key, float keyWeight,
               bool lowSelfTransition, bool subdivideBeats, float noChordWeight);

    // Appends the segments of the best path to out (which is not cleared).
    void getChordSequence(std::vector<SorviGlobals::ChordSegment>* out, bool mergeSimilar) const;

    // Runs of similar chords (same root, third and fifth) joined into one run
    // with the state of the longest member; the no-chord state never joins.
    std::vector<StateRun> mergeSimilarRuns(const std::vector<StateRun>& runs) const;

    const ChordVocabulary& getVocabulary() const { return vocabulary; }
    const Viterbi& getViterbi() const { return *viterbi; }
    const std::vector<SorviGlobals::Beat>& getBeats() const { return beats; }
    const BeatFrameMap& getBeatFrameMap() const { return beatMap; }

private:
    void appendSegment(std::vector<SorviGlobals::ChordSegment>* out, float startTime, const StateRun& run) const;

    std::vector<float> frameTimes;
    std::vector<SorviGlobals::Beat> beats;
    bool hasBeats = false;
    BeatFrameMap beatMap;
    ChordVocabulary vocabulary;
    std::unique_ptr<Viterbi> viterbi;
};

} // namespace tavrin
