#pragma once

// The hidden Markov model over the bar-pointer state space: which states each
// state can be reached from, with what weight, and which network activation
// scores each state.

#include "BeatStateSpace.h"

#include <cstddef>
#include <span>
#include <vector>

class vexRUNGTransitionModel
{
public:
    // The pointer advances one position per frame; the tempo may change only
    // when a beat is reached and the meter only at a downbeat.
    vexRUNGTransitionModel(tavrin::vexRUNGStateSpace* stateSpace, float fTempoChangeLambda,
                           float fMeterKeepProbability);

    std::span<const int> getPredecessors(int state) const
    {
        return {predecessors.data() + rowStart[state], static_cast<std::size_t>(rowStart[state + 1] - rowStart[state])};
    }
    std::span<const float> getProbabilities(int state) const
    {
        return {probabilities.data() + rowStart[state], static_cast<std::size_t>(rowStart[state + 1] - rowStart[state])};
    }
    int getNumPredecessors(int state) const { return rowStart[state + 1] - rowStart[state]; }
    // Position of a state's first entry: the entries of states a .. b - 1 are
    // the range [getRowStart(a), getRowStart(b)) of one list.
    int getRowStart(int state) const { return rowStart[state]; }
    const int* getAllPredecessors() const { return predecessors.data(); }
    const float* getAllProbabilities() const { return probabilities.data(); }
    int getNumStates() const { return stateSpace->getNumStates(); }
    int getNumEntries() const { return static_cast<int>(predecessors.size()); }
    const tavrin::vexRUNGStateSpace& getStateSpace() const { return *stateSpace; }

private:
    std::vector<int> predecessors;
    std::vector<int> rowStart;
    std::vector<float> probabilities;
    tavrin::vexRUNGStateSpace* stateSpace;
    float fTempoChangeLambda;
    float fMeterKeepProbability;
};

class vexRUNGObservationModel
{
public:
    enum StateClass { beatClass = 0, downbeatClass = 1, noBeatClass = 2 };

    vexRUNGObservationModel(tavrin::vexRUNGStateSpace* stateSpace, float fObservationLambda);

    // Per frame of [frames x 3] activations (beat, downbeat, no beat):
    // {beat, downbeat, no beat / (lambda - 1)}.
    std::vector<float> computeObservations(const float* activations, std::size_t numFrames) const;

    const std::vector<int>& getStateClasses() const { return stateClasses; }
    float getNonBeatScale() const { return fNonBeatScale; }

private:
    std::vector<int> stateClasses;
    float fNonBeatScale;
};
