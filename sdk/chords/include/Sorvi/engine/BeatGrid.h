#pragma once

#include "Sorvi/SorviGlobals.h"
#include "Sorvi/engine/Viterbi.h"

#include <vector>

namespace tavrin {

// Each beat followed by a beat half-way to the next one; the last beat reuses
// the interval before it and a single beat gets its half-way beat on itself.
std::vector<SorviGlobals::Beat> subdivideBeatGrid(const std::vector<SorviGlobals::Beat>& beats);

// Decoder frames of a beat list.
struct BeatFrameMap
{
    // One decoder frame per usable beat, in the order of the beats. Beats
    // whose time is not finite or whose frame does not fit an int are left
    // out (there is no frame to give them).
    std::vector<int> beatFrames;
    // One entry per decoder frame: the index of the beat placed on it (the
    // later of two beats on one frame), or -1.
    std::vector<int> frameToBeat;
};

// Rounds each beat time to the nearest decoder frame (halves away from zero)
// on the grid whose period is frameTimes[1] - frameTimes[0]. Without two
// frame times, or with a period that is not positive and finite, no beat gets
// a frame.
BeatFrameMap mapBeatsToFrames(const std::vector<SorviGlobals::Beat>& beats, const float* frameTimes, int numFrames);

// Chord-change model: a uniform matrix with a heavier diagonal and, when a
// beat grid is given, changes allowed only on beat frames.
class ChordStateTransition : public Viterbi::StateTransition
{
public:
    ChordStateTransition(int numStates, const std::vector<int>& beatFrames, bool lowSelfTransition);

    float getTransitionProbability(int fromState, int toState, int frame) override;
    // Expects the caller to leave the column as it was given between calls
    // with the same buffer (the decoder does).
    void getTransitionProbabilities(int toState, int frame, float* fromProbabilities, int count) override;
    // Between beats every chord stays.
    bool keepsEveryState(int frame) override { return !(beatFrames.empty() || isBeatFrame(frame)); }

    float getMatrixEntry(int fromState, int toState) const { return fromState == toState ? stay : move; }
    bool isBeatFrame(int frame);

private:
    int numStates;
    float stay;
    float move;
    const std::vector<int>& beatFrames;
    int beatCursor = 0;
    int cursorFrame = 0;
    int decidedFrame = -1;
    bool decidedBeat = false;
    bool lowSelfTransition;
    // The column written last by getTransitionProbabilities.
    const float* lastColumn = nullptr;
    int lastCount = 0;
    bool lastFull = false;
    int lastTo = -1;
};

} // namespace tavrin
