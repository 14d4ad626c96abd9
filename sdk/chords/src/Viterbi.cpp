/*
 * Finds the most likely sequence of states over a series of frames, and rates how well the frames
 * support a state. run stores an emission value for each frame and state, then decode walks
 * forward in time, keeping for each state its best score and the predecessor it came from. getPath
 * follows those predecessors back from the best final state and groups equal neighbours into runs;
 * it gives none until run has finished. decode normalises only a per-frame copy, so getLikelihood
 * reads the emissions as they were first computed.
 */
#include "Sorvi/engine/Viterbi.h"

#include "foundation/KernelTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrin {

namespace {
const int kernelTableReady = (initKernelTable(-1), 0);
bool allFinite(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}
} // namespace

void normaliseL1(float* values, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += std::fabs(static_cast<double>(values[i]));
    // A zero or non-finite sum leaves the values as they are, since scaling by its inverse would
    // produce NaN.
    if (sum == 0.0 || !std::isfinite(sum))
        return;
    KernelTable::multiplyScalar(values, static_cast<float>(1.0 / sum), count);
}

Viterbi::Viterbi(int numStates_, int numFrames_, int observationSize_, bool normaliseEmissions_)
    : numStates(std::max(numStates_, 0)),
      numFrames(std::max(numFrames_, 0)),
      observationSize(std::max(observationSize_, 0)),
      normaliseEmissions(normaliseEmissions_)
{
    const std::size_t cells = static_cast<std::size_t>(numStates) * static_cast<std::size_t>(numFrames);
    emissions.resize(cells);
    scores.resize(cells);
    backPointers.assign(cells, 0);
    initialProbabilities.resize(static_cast<std::size_t>(numStates));
    // Equal weights leave the first frame to the emissions alone; they need not sum to 1 because
    // only comparisons between scores matter.
    for (int s = 0; s < numStates; ++s)
        initialProbabilities[s] = 1.0f;
    observation.resize(static_cast<std::size_t>(observationSize));
    candidateScores.resize(static_cast<std::size_t>(numStates));
    frameEmissions.resize(static_cast<std::size_t>(numStates));
    transitionColumn.resize(static_cast<std::size_t>(numStates));
}

Viterbi::~Viterbi() = default;

bool Viterbi::run(const float* const* rows, int numRows, Obs2Emission& emission, StateTransition& transition)
{
    decoded = false;
    // Lowering numFrames itself makes decode, getPath and getLikelihood stop at the last row
    // given.
    if (numRows < numFrames)
        numFrames = std::max(numRows, 0);
    for (int t = 0; t < numFrames; ++t) {
        if (observationSize > 0)
            std::memcpy(observation.data(), rows[t], static_cast<std::size_t>(observationSize) * sizeof(float));
        for (int s = 0; s < numStates; ++s)
            emissions[index(t, s)] = emission.getEmissionProbability(s, t, observation.data());
    }
    decode(transition);
    decoded = true;
    return true;
}

void Viterbi::decode(StateTransition& transition)
{
    if (numStates == 0 || numFrames == 0)
        return;
    const int S = numStates;
    float* e = frameEmissions.data();

    std::memcpy(e, &emissions[index(0, 0)], static_cast<std::size_t>(S) * sizeof(float));
    if (normaliseEmissions)
        normaliseL1(e, S);
    for (int s = 0; s < S; ++s)
        scores[index(0, s)] = e[s] * initialProbabilities[s];

    float* candidates = candidateScores.data();
    float* transitions = transitionColumn.data();
    for (int t = 1; t < numFrames; ++t) {
        std::memcpy(e, &emissions[index(t, 0)], static_cast<std::size_t>(S) * sizeof(float));
        if (normaliseEmissions)
            normaliseL1(e, S);
        const float* previous = &scores[index(t - 1, 0)];
        float* current = &scores[index(t, 0)];
        int* pointers = &backPointers[index(t, 0)];
        // When every state only keeps itself, state k's candidates are
        // (1 x previous[k]) x e[k] and (0 x previous[l]) x e[k] = +-0 for the
        // others: with finite scores and a positive product that product is
        // the unique maximum, at k. Any other case takes the full search.
        const bool keep = transition.keepsEveryState(t) && allFinite(previous, S);
        for (int k = 0; k < S; ++k) {
            const float emission = e[k];
            if (keep && std::isfinite(emission)) {
                const float kept = previous[k] * emission;
                if (kept > 0.0f) {
                    current[k] = kept;
                    pointers[k] = k;
                    continue;
                }
            }
            transition.getTransitionProbabilities(k, t, transitions, S);
            // l is the state before, k the state now. With previous {0.25, 0.75}, transitions
            // {0.1, 0.9} and an emission of 0.5 the candidates are 0.0125 and 0.3375, so k scores
            // 0.3375 and points back to state 1.
            for (int l = 0; l < S; ++l)
                candidates[l] = transitions[l] * previous[l] * emission;
            KernelTable::maxWithIndex(candidates, &current[k], &pointers[k], S);
        }
        float sum = 0.0f;
        for (int s = 0; s < S; ++s)
            sum += current[s];
        if (sum != 0.0f) {
            // Products of probabilities shrink from frame to frame and would underflow over a long
            // input. Scaling a whole row by one factor keeps the order of its scores, so the path
            // is the same.
            normaliseL1(current, S);
        } else {
            // Nothing survives this frame: carry the previous scores over and
            // let every state follow itself, so the path does not jump.
            std::memcpy(current, previous, static_cast<std::size_t>(S) * sizeof(float));
            for (int s = 0; s < S; ++s)
                pointers[s] = s;
        }
    }
}

std::vector<StateRun> Viterbi::getPath() const
{
    std::vector<StateRun> runs;
    if (!decoded || numStates == 0 || numFrames == 0)
        return runs;
    std::vector<int> states(static_cast<std::size_t>(numFrames));
    float best = 0.0f;
    int state = 0;
    KernelTable::maxWithIndex(&scores[index(numFrames - 1, 0)], &best, &state, numStates);
    states[numFrames - 1] = state;
    // The pointer stored at frame t names the state at t - 1, so the pointers of frame 0 are never
    // read.
    for (int t = numFrames - 1; t > 0; --t)
        states[t - 1] = backPointers[index(t, states[t])];

    // States 2, 2, 5 become a run of length 2 from frame 0 and one of length 1 from frame 2.
    for (int t = 0; t < numFrames; ++t) {
        if (runs.empty() || runs.back().iState != states[t])
            runs.push_back({t, 1, states[t]});
        else
            ++runs.back().iLength;
    }
    return runs;
}

float Viterbi::getLikelihood(int state, int startFrame, int length) const
{
    if (length <= 0 || state < 0 || state >= numStates || startFrame < 0 || startFrame + length > numFrames)
        return 0.0f;
    float sum = 0.0f;
    // Summing logarithms gives the geometric mean without the product underflowing: emissions 0.25
    // and 1 give 0.5. A single zero among positive emissions adds minus infinity, and the result
    // is 0.
    for (int t = startFrame; t < startFrame + length; ++t)
        sum += std::log(emissions[index(t, state)]);
    return std::exp((1.0f / static_cast<float>(length)) * sum);
}

float Viterbi::getSegmentLikelihood(const StateRun& run) const
{
    return getLikelihood(run.iState, run.iStartFrame, run.iLength);
}

} // namespace tavrin
