#pragma once

#include "Sorvi/engine/FloatArray.h"
#include "Sorvi/engine/FoundationAllocated.h"

#include <cstddef>
#include <vector>

namespace tavrin {

// One run of equal states on the best path.
struct StateRun
{
    int iStartFrame = 0;
    int iLength = 0;
    int iState = 0;

    bool operator==(const StateRun&) const = default;
};

// Scales the values so that their absolute values sum to 1 (the sum taken in
// double, the factor in float). A vector whose sum is 0 or not finite is left
// as it is rather than turned into NaN.
void normaliseL1(float* values, int count);

// Best state sequence of a hidden Markov model over all frames, searched in the
// probability domain with every frame rescaled to sum 1 so that long inputs do
// not underflow.
class Viterbi : public FoundationAllocated
{
public:
    class Obs2Emission
    {
    public:
        virtual float getEmissionProbability(int state, int frame, const float* observation) = 0;
        virtual ~Obs2Emission() = default;
    };

    class StateTransition
    {
    public:
        virtual float getTransitionProbability(int fromState, int toState, int frame) = 0;
        // The probabilities of reaching toState from every state 0..numStates-1,
        // in that order; models may answer in bulk.
        virtual void getTransitionProbabilities(int toState, int frame, float* fromProbabilities, int numStates)
        {
            for (int from = 0; from < numStates; ++from)
                fromProbabilities[from] = getTransitionProbability(from, toState, frame);
        }
        // True when at this frame every state goes to itself with probability
        // 1 and to no other state (0): the decoder may then skip the search
        // over the previous states. Asked once per frame, frames ascending.
        virtual bool keepsEveryState(int /*frame*/) { return false; }
        virtual ~StateTransition() = default;
    };

    // std::bad_alloc when the matrices cannot be allocated.
    Viterbi(int numStates, int numFrames, int observationSize, bool normaliseEmissions);
    virtual ~Viterbi();

    Viterbi(const Viterbi&) = delete;
    Viterbi& operator=(const Viterbi&) = delete;

    // Scores every state against every frame (rows[t] holds observationSize
    // values) and runs the search. Fewer rows than frames shorten the search.
    bool run(const float* const* rows, int numRows, Obs2Emission& emission, StateTransition& transition);

    // Runs of the best path in time order, covering every frame; empty before
    // run or when there are no states or frames.
    std::vector<StateRun> getPath() const;

    // Geometric mean of the run's state's emission values over the run's frames.
    float getSegmentLikelihood(const StateRun& run) const;
    // The same measure for any state over the frames of a run.
    float getLikelihood(int state, int startFrame, int length) const;

    bool isDecoded() const { return decoded; }
    int getNumStates() const { return numStates; }
    int getNumFrames() const { return numFrames; }
    float getEmission(int frame, int state) const { return emissions[index(frame, state)]; }
    int getBackPointer(int frame, int state) const { return backPointers[index(frame, state)]; }

private:
    void decode(StateTransition& transition);
    std::size_t index(int frame, int state) const
    {
        return static_cast<std::size_t>(frame) * static_cast<std::size_t>(numStates) + static_cast<std::size_t>(state);
    }

    bool decoded = false;
    int numStates = 0;
    int numFrames = 0;
    int observationSize = 0;
    bool normaliseEmissions = true;
    FloatArray emissions;
    FloatArray scores;
    std::vector<int> backPointers;
    FloatArray initialProbabilities;
    FloatArray observation;
    FloatArray candidateScores;
    FloatArray frameEmissions;
    FloatArray transitionColumn;
};

} // namespace tavrin
