#include "BeatViterbiDecoder.h"

#include "foundation/KernelTable.h"

#include <algorithm>
#include <cmath>
#include <utility>

vexRUNGDecoderWorkspace::vexRUNGDecoderWorkspace(const vexRUNGTransitionModel* transitionModel_)
    : transitionModel(transitionModel_)
{
    const int numStates = transitionModel->getNumStates();
    singlePredecessor.resize(static_cast<std::size_t>(numStates));
    compactIndex.assign(static_cast<std::size_t>(numStates), -1);
    int maxPredecessors = 1;
    for (int s = 0; s < numStates; ++s) {
        const int n = transitionModel->getNumPredecessors(s);
        singlePredecessor[s] = n == 1;
        if (!singlePredecessor[s])
            compactIndex[s] = count++;
        maxPredecessors = std::max(maxPredecessors, n);
    }
    backPointers.configure(static_cast<std::size_t>(count), maxPredecessors);
}

void vexRUNGBackPointers::configure(std::size_t slotsPerFrame, int maxPredecessors)
{
    slots = slotsPerFrame;
    // Positions run from 0 to maxPredecessors - 1.
    width = maxPredecessors <= 0x100 ? 1 : maxPredecessors <= 0x10000 ? 2 : 4;
    bytes.clear();
}

void vexRUNGBackPointers::resizeFrames(std::size_t frames)
{
    bytes.assign(frames * slots * width, 0);
}

vexRUNGViterbiDecoder::vexRUNGViterbiDecoder(vexRUNGTransitionModel* transitionModel_,
                                             vexRUNGObservationModel* observationModel_)
    : transitionModel(transitionModel_), observationModel(observationModel_),
      initialProbabilities(static_cast<std::size_t>(transitionModel_->getNumStates())), workspace(transitionModel_)
{
    tavrin::fillWithValue(initialProbabilities, 1.0f);
}

void vexRUNGViterbiDecoder::decode(const float* activations, std::size_t numFrames, std::vector<int>& path)
{
    // Throws the state space's "not sorted" exception for an ungrouped space.
    (void)transitionModel->getStateSpace().getFirstNonBeatState();
    decodeSorted(activations, numFrames, path);
}

void vexRUNGViterbiDecoder::decodeSorted(const float* activations, std::size_t numFrames, std::vector<int>& path)
{
    const auto& space = transitionModel->getStateSpace();
    const int N = space.getNumStates();
    const int D = space.getNumDownbeatStates();
    const int F = space.getFirstNonBeatState();

    path.assign(numFrames, 0);
    if (numFrames == 0 || N == 0)
        return;

    // Kernel-aligned score buffers, swapped after every frame.
    tavrin::Vector<float> cur(static_cast<std::size_t>(N));
    tavrin::Vector<float> prev(static_cast<std::size_t>(N));
    tavrin::fillWithZeros(cur);
    tavrin::copyInto(prev, initialProbabilities);
    // The entries of all beat and downbeat states form one block of the
    // transition lists; they are gathered and weighted in one go.
    const int searchEntries = transitionModel->getRowStart(F);
    const int* searchPredecessors = transitionModel->getAllPredecessors();
    const float* searchWeights = transitionModel->getAllProbabilities();
    tavrin::Vector<float> scratch(static_cast<std::size_t>(std::max(searchEntries, 1)));
    workspace.resizeFrames(numFrames);
    const auto observations = observationModel->computeObservations(activations, numFrames);

    // States after the beat block whose one predecessor is not the state just
    // before them: the first position after each beat.
    std::vector<std::pair<int, int>> exceptions;
    for (int k = F; k < N; ++k) {
        const int p = transitionModel->getPredecessors(k)[0];
        if (p != k - 1)
            exceptions.emplace_back(k, p);
    }

    const float numStatesAsFloat = static_cast<float>(N);
    // One frame: best predecessor of every state, times the frame's
    // observation of the state's class.
    auto advance = [&](std::size_t t, float beat, float downbeat, float noBeat) {
        for (int e = 0; e < searchEntries; ++e)
            scratch[e] = prev[searchPredecessors[e]];
        KernelTable::multiply(scratch.data, searchWeights, searchEntries);
        for (int s = 0; s < F; ++s) {
            const int first = transitionModel->getRowStart(s);
            float best = 0.0f;
            int bestIndex = 0;
            KernelTable::maxWithIndex(scratch.data + first, &best, &bestIndex, transitionModel->getNumPredecessors(s));
            cur[s] = best;
            // A beat state of a grid with a single beat interval would have
            // one predecessor only; back-tracking then needs no pointer.
            if (const int slot = workspace.compactIndex[s]; slot >= 0)
                workspace.backPointers.set(t, slot, bestIndex);
        }
        KernelTable::multiplyScalar(cur.data, downbeat, D);
        KernelTable::multiplyScalar(cur.data + D, beat, F - D);
        if (N > F) {
            std::copy(prev.data + (F - 1), prev.data + (N - 1), cur.data + F);
            for (const auto& [k, p] : exceptions)
                cur[k] = prev[p];
            KernelTable::multiplyScalar(cur.data + F, noBeat, N - F);
        }
        // Scale to sum 1.
        float mean = 0.0f;
        KernelTable::mean(cur.data, &mean, N);
        const float scale = 1.0f / (numStatesAsFloat * mean);
        if (!(mean > 0.0f) || !std::isfinite(mean) || !std::isfinite(scale))
            return false;
        KernelTable::multiplyScalar(cur.data, scale, N);
        return true;
    };

    for (std::size_t t = 0; t < numFrames; ++t) {
        // A frame whose scores vanish or are not finite (activations all zero,
        // NaN or infinite) would turn every later score into NaN. It carries
        // the previous frame's scores forward through the transitions instead,
        // as a frame without evidence, so the bar pointer keeps its pace.
        if (!advance(t, observations[3 * t + 0], observations[3 * t + 1], observations[3 * t + 2]))
            advance(t, 1.0f, 1.0f, 1.0f);
        std::swap(prev, cur);
    }

    int s = tavrin::indexOfMaximum(prev);
    for (std::size_t t = numFrames; t-- > 0;) {
        path[t] = s;
        s = transitionModel->getPredecessors(s)[workspace.singlePredecessor[s]
                                                    ? 0
                                                    : workspace.backPointers.get(t, workspace.compactIndex[s])];
    }
}
