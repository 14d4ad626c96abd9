/*
 * Builds the two tables of a hidden Markov model for beat decoding from a state space of bar
 * positions. The transition model stores, for each state, the states that can precede it and their
 * weights, as rows of one flat list. The observation model assigns each state a class and scales
 * the network's three activations per frame. Both read the states once in their constructors, and
 * their tables follow the order of getStates().
 */
#include "BeatModels.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace {

// meter -> step (ascending, so longest interval first) -> state indices by position.
using StateGroups = std::map<int, std::map<float, std::vector<int>>>;

StateGroups groupStatesByMeterAndStep(const tavrin::vexRUNGStateSpace& space)
{
    StateGroups groups;
    const auto& states = space.getStates();
    for (int k = 0; k < static_cast<int>(states.size()); ++k)
        groups[states[k].iBeatsPerBar][states[k].fStep].push_back(k);
    // Sorting by bar position makes a list's index equal to the number of steps from the bar's
    // start, which positionIndex relies on.
    for (auto& [meter, bySteps] : groups)
        for (auto& [step, list] : bySteps)
            std::stable_sort(list.begin(), list.end(), [&](int a, int b) {
                return states[a].fBarPosition < states[b].fBarPosition;
            });
    return groups;
}

int positionIndex(float position, float step)
{
    // Rounded, not truncated: a quotient such as 19.999998 has to give 20, or the predecessor
    // would be one state off.
    return static_cast<int>(std::lround(position / step));
}

} // namespace

vexRUNGTransitionModel::vexRUNGTransitionModel(tavrin::vexRUNGStateSpace* stateSpace_, float fTempoChangeLambda_,
                                               float fMeterKeepProbability_)
    : stateSpace(stateSpace_), fTempoChangeLambda(fTempoChangeLambda_), fMeterKeepProbability(fMeterKeepProbability_)
{
    const auto& space = *stateSpace;
    const auto& states = space.getStates();
    const auto groups = groupStatesByMeterAndStep(space);
    const int numStates = space.getNumStates();
    const int numIntervals = space.getNumIntervals();
    // One predecessor for an ordinary state, one per interval for a beat, and one per interval and
    // meter for a downbeat. This only reserves memory; the rows are delimited by rowStart.
    const std::size_t numEntries = static_cast<std::size_t>(space.countOtherStates())
                                   + static_cast<std::size_t>(numIntervals) * space.countBeatStates()
                                   + static_cast<std::size_t>(numIntervals) * space.getNumMeters()
                                         * space.countDownbeatStates();
    predecessors.reserve(numEntries);
    probabilities.reserve(numEntries);
    rowStart.resize(static_cast<std::size_t>(numStates) + 1);
    rowStart[0] = 0;

    auto tempoWeight = [&](float predecessorStep, float step) {
        // An unchanged step gives exp(0) = 1. With a lambda of 100, a predecessor step 5 % larger
        // gives exp(-5), about 0.007.
        return std::exp(-fTempoChangeLambda * std::fabs(predecessorStep / step - 1.0f));
    };

    for (int s = 0; s < numStates; ++s) {
        const auto& state = states[s];
        const auto& sameMeter = groups.at(state.iBeatsPerBar);
        if (state.isDownbeat) {
            for (const auto& [meter, bySteps] : groups) {
                const float meterWeight =
                    meter == state.iBeatsPerBar ? fMeterKeepProbability : 1.0f - fMeterKeepProbability;
                for (const auto& [step, list] : bySteps) {
                    // A bar can follow the end of any bar, so the last state of each meter and
                    // tempo leads here. This is the only place where the meter can change.
                    predecessors.push_back(list.back());
                    probabilities.push_back(tempoWeight(step, state.fStep) * meterWeight);
                }
            }
        } else if (state.isBeat) {
            for (const auto& [step, list] : sameMeter) {
                // The tempo may change on a beat, so the index is computed with the predecessor's
                // step: for position 1 and step 0.05 it is 20, and the state just before is 19.
                predecessors.push_back(list.at(positionIndex(state.fBarPosition, step) - 1));
                probabilities.push_back(tempoWeight(step, state.fStep));
            }
        } else {
            // Between beats the tempo is fixed, leaving the previous position at the same step as
            // the sole predecessor. The float key is found because it was copied unchanged from
            // these same states.
            const auto& list = sameMeter.at(state.fStep);
            predecessors.push_back(list.at(positionIndex(state.fBarPosition, state.fStep) - 1));
            probabilities.push_back(1.0f);
        }
        // Row s spans rowStart[s] up to, but not including, rowStart[s + 1]; the extra last entry
        // closes the final row.
        rowStart[s + 1] = static_cast<int>(predecessors.size());
    }
}

vexRUNGObservationModel::vexRUNGObservationModel(tavrin::vexRUNGStateSpace* stateSpace, float fObservationLambda)
    : fNonBeatScale(1.0f / (fObservationLambda - 1.0f))
{
    const auto& states = stateSpace->getStates();
    stateClasses.resize(states.size());
    // isDownbeat is tested first, so a state carrying both flags counts as a downbeat.
    for (std::size_t k = 0; k < states.size(); ++k)
        stateClasses[k] = states[k].isDownbeat ? downbeatClass : states[k].isBeat ? beatClass : noBeatClass;
}

std::vector<float> vexRUNGObservationModel::computeObservations(const float* activations, std::size_t numFrames) const
{
    std::vector<float> observations(numFrames * 3);
    for (std::size_t t = 0; t < numFrames; ++t) {
        observations[3 * t + 0] = activations[3 * t + 0];
        observations[3 * t + 1] = activations[3 * t + 1];
        // Only the third value is scaled: with a lambda of 16 the factor is 1/15, so 0.9 becomes
        // 0.06.
        observations[3 * t + 2] = activations[3 * t + 2] * fNonBeatScale;
    }
    return observations;
}
