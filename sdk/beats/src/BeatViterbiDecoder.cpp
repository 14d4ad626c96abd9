#include "BeatViterbiDecoder.h"

#include "BeatDecoderSweeps.h"

#include "foundation/FlushToZero.h"
#include "foundation/KernelTable.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <new>
#include <utility>

namespace {

struct Best
{
    float value = 0.0f;
    int position = 0;
};

// Below this the generic level's maximum search keeps its own starting value
// instead of an element; above it, and without a NaN first product, the
// generic level's search gives the same as the others.
constexpr float kSearchFloor = -1e37f;

} // namespace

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

    const auto& space = transitionModel->getStateSpace();
    if (!space.isSortedForEfficiency())
        return;
    const int F = space.getFirstNonBeatState();
    std::map<std::vector<int>, int> listAt;
    for (int s = 0; s < F; ++s) {
        const auto preds = transitionModel->getPredecessors(s);
        const auto [at, added] = listAt.try_emplace(std::vector<int>(preds.begin(), preds.end()),
                                                    static_cast<int>(lists.size()));
        if (added) {
            SearchList list;
            list.source = static_cast<int>(sources.size());
            list.length = static_cast<int>(preds.size());
            sources.insert(sources.end(), preds.begin(), preds.end());
            lists.push_back(list);
        }
        lists[static_cast<std::size_t>(at->second)].states.push_back(s);
    }
    // The beats of every meter weigh their predecessors alike: their columns,
    // equal bit for bit, are stored once.
    std::map<std::vector<std::uint32_t>, int> columnsAt;
    for (auto& list : lists) {
        list.width = (static_cast<int>(list.states.size()) + kLanes - 1) / kLanes * kLanes;
        std::vector<float> columns(static_cast<std::size_t>(list.length) * list.width, 0.0f);
        for (std::size_t i = 0; i < list.states.size(); ++i) {
            const auto probs = transitionModel->getProbabilities(list.states[i]);
            for (int j = 0; j < list.length; ++j)
                columns[static_cast<std::size_t>(j * list.width) + i] = probs[j];
        }
        std::vector<std::uint32_t> bits(columns.size() + 2);
        bits[0] = static_cast<std::uint32_t>(list.length);
        bits[1] = static_cast<std::uint32_t>(list.width);
        if (!columns.empty())
            std::memcpy(bits.data() + 2, columns.data(), columns.size() * sizeof(float));
        const auto [at, added] = columnsAt.try_emplace(std::move(bits), static_cast<int>(columnWeights.size()));
        if (added)
            columnWeights.insert(columnWeights.end(), columns.begin(), columns.end());
        list.columns = at->second;
    }
    for (int k = F; k < numStates; ++k) {
        const int p = transitionModel->getPredecessors(k)[0];
        if (p != k - 1)
            exceptions.emplace_back(k, p);
    }
}

void vexRUNGBackPointers::configure(std::size_t slotsPerFrame, int maxPredecessors)
{
    slots = slotsPerFrame;
    // Positions run from 0 to maxPredecessors - 1.
    width = maxPredecessors <= 0x100 ? 1 : maxPredecessors <= 0x10000 ? 2 : 4;
    bytes.reset();
    size = 0;
}

void vexRUNGBackPointers::Release::operator()(std::uint8_t* p) const
{
    std::free(p);
}

void vexRUNGBackPointers::resizeFrames(std::size_t frames)
{
    const std::size_t wanted = frames * slots * width;
    if (wanted == size)
        return;
    // Freed first, so that an hour's rows are never held twice.
    bytes.reset();
    size = 0;
    // Rows of an hour of audio are hundreds of MB, written once each: on
    // large pages where the system offers them, so that first writes do not
    // fault page after small page.
    constexpr std::size_t kLargePage = std::size_t{1} << 21;
    const std::size_t rounded = (std::max<std::size_t>(wanted, 1) + kLargePage - 1) / kLargePage * kLargePage;
    void* storage = std::aligned_alloc(kLargePage, rounded);
    if (storage == nullptr)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(storage, rounded, MADV_HUGEPAGE); // advice only: failure changes nothing
#endif
    bytes.reset(static_cast<std::uint8_t*>(storage));
    size = wanted;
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
    // Most states' scores fall far below the best ones within a few frames
    // and would sink through the subnormal range, where several processors
    // take a slow assist on every operation. Flushed to zero, they decide
    // nothing that shows: such a state lies over 30 orders of magnitude
    // below the best one, a gap that the observations of later frames do not
    // close.
    const tavrin::ScopedFlushToZero flush;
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

    // Kernel-aligned score buffers, swapped after every frame. The scores of
    // a frame are prev[k] * prevScale: the normalisation of a frame is applied
    // where the next frame reads the scores, in the same sweep.
    tavrin::Vector<float> cur(static_cast<std::size_t>(N));
    tavrin::Vector<float> prev(static_cast<std::size_t>(N));
    tavrin::fillWithZeros(cur);
    tavrin::copyInto(prev, initialProbabilities);
    float prevScale = 1.0f;

    const auto& lists = workspace.lists;
    const auto& sources = workspace.sources;
    int longest = 0;
    int widest = 0;
    for (const auto& list : lists) {
        longest = std::max(longest, list.length);
        widest = std::max(widest, list.width);
    }
    // The scores of every distinct predecessor list, and the results of the
    // searches of one list.
    std::vector<float> gathered(sources.size());
    std::vector<float> bestValues(static_cast<std::size_t>(widest));
    std::vector<int> bestPositions(static_cast<std::size_t>(widest));
    std::vector<float> products(static_cast<std::size_t>(std::max(longest, 1)));
    workspace.resizeFrames(numFrames);
    const auto observations = observationModel->computeObservations(activations, numFrames);

    // 256-bit sweeps where the installed kernels are the AVX ones.
    const bool avx = kernelLevel >= 6;
    using Search = void (*)(const float*, const float*, int, int, float*, int*);
    const Search searches[4] = {avx ? &vexRUNGAvx::searchColumns<1> : &vexRUNGSweeps::searchColumnsSse<1>,
                                avx ? &vexRUNGAvx::searchColumns<2> : &vexRUNGSweeps::searchColumnsSse<2>,
                                avx ? &vexRUNGAvx::searchColumns<3> : &vexRUNGSweeps::searchColumnsSse<3>,
                                avx ? &vexRUNGAvx::searchColumns<4> : &vexRUNGSweeps::searchColumnsSse<4>};
    const auto scaleOthers = avx ? &vexRUNGAvx::scaleTwice : &vexRUNGSweeps::scaleTwiceSse;

    // The scores after the beat block: each takes its predecessor's score,
    // normalised, times the no-beat observation.
    auto shiftOthers = [&](float noBeat) {
        scaleOthers(prev.data + (F - 1), cur.data + F, N - F, prevScale, noBeat);
        for (const auto& [k, p] : workspace.exceptions)
            cur[k] = prev[p] * prevScale * noBeat;
    };

    // One frame: best predecessor of every state, times the frame's
    // observation of the state's class; false when the scores cannot be
    // normalised, else the frame's normalisation in scale.
    auto advance = [&](std::size_t t, float beat, float downbeat, float noBeat, float& scale) {
        for (std::size_t e = 0; e < sources.size(); ++e)
            gathered[e] = prev[sources[e]] * prevScale;
        for (const auto& list : lists) {
            const float* g = gathered.data() + list.source;
            const float* columns = workspace.columnWeights.data() + list.columns;
            if (list.length > 0)
                for (int b = 0; b < list.width; b += 4 * vexRUNGDecoderWorkspace::kLanes) {
                    const int units = std::min(4, (list.width - b) / vexRUNGDecoderWorkspace::kLanes);
                    searches[units - 1](g, columns + b, list.length, list.width, bestValues.data() + b,
                                        bestPositions.data() + b);
                }
            for (std::size_t i = 0; i < list.states.size(); ++i) {
                const int s = list.states[i];
                Best best{bestValues[i], bestPositions[i]};
                // A state without predecessors, with a NaN first product, or
                // whose products all lie at or below the generic level's
                // starting value: the kernel decides.
                if (list.length == 0 || !(best.value > kSearchFloor)) {
                    const auto w = transitionModel->getProbabilities(s);
                    for (int e = 0; e < list.length; ++e)
                        products[e] = g[e] * w[e];
                    KernelTable::maxWithIndex(products.data(), &best.value, &best.position, list.length);
                }
                cur[s] = best.value * (s < D ? downbeat : beat);
                // A beat state of a grid with a single beat interval would
                // have one predecessor only; back-tracking then needs no
                // pointer.
                if (const int slot = workspace.compactIndex[s]; slot >= 0)
                    workspace.backPointers.set(t, slot, best.position);
            }
        }
        if (N > F)
            shiftOthers(noBeat);
        // Scale to sum 1.
        float mean = 0.0f;
        KernelTable::mean(cur.data, &mean, N);
        scale = 1.0f / (static_cast<float>(N) * mean);
        return mean > 0.0f && std::isfinite(mean) && std::isfinite(scale);
    };

    // A frame by the kernels' own steps, on normalised scores in prev: all
    // predecessor scores gathered and weighted at once, a maximum search per
    // state, the scalings and the normalisation as separate passes.
    const int searchEntries = transitionModel->getRowStart(F);
    const int* searchPredecessors = transitionModel->getAllPredecessors();
    const float* searchWeights = transitionModel->getAllProbabilities();
    tavrin::Vector<float> scratch;
    auto advanceByKernels = [&](std::size_t t, float beat, float downbeat, float noBeat) {
        if (scratch.size == 0)
            scratch = tavrin::Vector<float>(static_cast<std::size_t>(std::max(searchEntries, 1)));
        for (int e = 0; e < searchEntries; ++e)
            scratch[e] = prev[searchPredecessors[e]];
        KernelTable::multiply(scratch.data, searchWeights, searchEntries);
        for (int s = 0; s < F; ++s) {
            float best = 0.0f;
            int bestIndex = 0;
            KernelTable::maxWithIndex(scratch.data + transitionModel->getRowStart(s), &best, &bestIndex,
                                      transitionModel->getNumPredecessors(s));
            cur[s] = best;
            if (const int slot = workspace.compactIndex[s]; slot >= 0)
                workspace.backPointers.set(t, slot, bestIndex);
        }
        KernelTable::multiplyScalar(cur.data, downbeat, D);
        KernelTable::multiplyScalar(cur.data + D, beat, F - D);
        if (N > F) {
            std::copy(prev.data + (F - 1), prev.data + (N - 1), cur.data + F);
            for (const auto& [k, p] : workspace.exceptions)
                cur[k] = prev[p];
            KernelTable::multiplyScalar(cur.data + F, noBeat, N - F);
        }
        float mean = 0.0f;
        KernelTable::mean(cur.data, &mean, N);
        const float scale = 1.0f / (static_cast<float>(N) * mean);
        if (!(mean > 0.0f) || !std::isfinite(mean) || !std::isfinite(scale))
            return false;
        KernelTable::multiplyScalar(cur.data, scale, N);
        return true;
    };

    for (std::size_t t = 0; t < numFrames; ++t) {
        const float* o = &observations[3 * t];
        float scale = 1.0f;
        // The kernels' scaling by exactly zero writes zeros whatever the
        // score (also for an infinite or NaN one); such a frame (a zero
        // activation, or a normalisation that underflowed to zero) takes
        // the kernels' own steps.
        if (o[0] == 0.0f || o[1] == 0.0f || o[2] == 0.0f || prevScale == 0.0f) {
            KernelTable::multiplyScalar(prev.data, prevScale, N);
            prevScale = 1.0f;
            if (!advanceByKernels(t, o[0], o[1], o[2]))
                advanceByKernels(t, 1.0f, 1.0f, 1.0f);
            std::swap(prev, cur);
            continue;
        }
        // A frame whose scores vanish or are not finite (activations all zero,
        // NaN or infinite) would turn every later score into NaN. It carries
        // the previous frame's scores forward through the transitions instead,
        // as a frame without evidence, so the bar pointer keeps its pace; when
        // even those cannot be normalised they stay as they are.
        if (!advance(t, o[0], o[1], o[2], scale) && !advance(t, 1.0f, 1.0f, 1.0f, scale))
            scale = 1.0f;
        prevScale = scale;
        std::swap(prev, cur);
    }

    KernelTable::multiplyScalar(prev.data, prevScale, N);
    int s = tavrin::indexOfMaximum(prev);
    for (std::size_t t = numFrames; t-- > 0;) {
        path[t] = s;
        s = transitionModel->getPredecessors(s)[workspace.singlePredecessor[s]
                                                    ? 0
                                                    : workspace.backPointers.get(t, workspace.compactIndex[s])];
    }
}
