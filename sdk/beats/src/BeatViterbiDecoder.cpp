#include "BeatViterbiDecoder.h"

#include "foundation/KernelTable.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace {

struct Best
{
    float value = 0.0f;
    int position = 0;
};

// Below this the generic level's maximum search keeps its own starting value
// instead of an element.
constexpr float kSearchFloor = -1e37f;

// The largest of the products g[e] * w[e] over `padded` entries (a multiple of
// 8, padded with products of -infinity) and the first position holding it:
// the result of KernelTable::maxWithIndex over the products at every level,
// as long as no product is NaN (the caller's part) and the largest exceeds
// the generic level's starting value; false otherwise. Values only in the
// first pass, the position in a second one that stops at the first product
// equal to the largest.
bool largestProduct(const float* g, const float* w, int padded, Best& best)
{
    __m128 m0 = _mm_mul_ps(_mm_loadu_ps(g), _mm_loadu_ps(w));
    __m128 m1 = _mm_mul_ps(_mm_loadu_ps(g + 4), _mm_loadu_ps(w + 4));
    for (int e = 8; e < padded; e += 8) {
        m0 = _mm_max_ps(_mm_mul_ps(_mm_loadu_ps(g + e), _mm_loadu_ps(w + e)), m0);
        m1 = _mm_max_ps(_mm_mul_ps(_mm_loadu_ps(g + e + 4), _mm_loadu_ps(w + e + 4)), m1);
    }
    __m128 m = _mm_max_ps(m0, m1);
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 1, 1, 1)));
    const float largest = _mm_cvtss_f32(m);
    if (!(largest > kSearchFloor))
        return false;
    const __m128 target = _mm_set1_ps(largest);
    for (int e = 0; e < padded; e += 4) {
        const int equal = _mm_movemask_ps(_mm_cmpeq_ps(_mm_mul_ps(_mm_loadu_ps(g + e), _mm_loadu_ps(w + e)), target));
        if (equal != 0) {
            const int at = e + __builtin_ctz(static_cast<unsigned>(equal));
            best = {g[at] * w[at], at};
            return true;
        }
    }
    return false; // not reached: the largest is one of the products
}

// dst[k] = src[k] * a * b, in that order, for k < n.
void scaleTwice(const float* src, float* dst, int n, float a, float b)
{
    const __m128 a4 = _mm_set1_ps(a);
    const __m128 b4 = _mm_set1_ps(b);
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m128 x = _mm_mul_ps(_mm_loadu_ps(src + k), a4);
        const __m128 y = _mm_mul_ps(_mm_loadu_ps(src + k + 4), a4);
        _mm_storeu_ps(dst + k, _mm_mul_ps(x, b4));
        _mm_storeu_ps(dst + k + 4, _mm_mul_ps(y, b4));
    }
    for (; k < n; ++k)
        dst[k] = src[k] * a * b;
}

// The same two sweeps in 256-bit registers, for processors with AVX (the
// kernel level says so). Intrinsics only: no inline function shared with
// other code may be compiled for AVX here.
__attribute__((target("avx"))) bool largestProductAvx(const float* g, const float* w, int padded, Best& best)
{
    __m256 m0 = _mm256_mul_ps(_mm256_loadu_ps(g), _mm256_loadu_ps(w));
    __m256 m1 = m0;
    int e = 8;
    for (; e + 16 <= padded; e += 16) {
        m0 = _mm256_max_ps(_mm256_mul_ps(_mm256_loadu_ps(g + e), _mm256_loadu_ps(w + e)), m0);
        m1 = _mm256_max_ps(_mm256_mul_ps(_mm256_loadu_ps(g + e + 8), _mm256_loadu_ps(w + e + 8)), m1);
    }
    if (e < padded)
        m0 = _mm256_max_ps(_mm256_mul_ps(_mm256_loadu_ps(g + e), _mm256_loadu_ps(w + e)), m0);
    const __m256 m = _mm256_max_ps(m0, m1);
    __m128 r = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
    r = _mm_max_ps(r, _mm_movehl_ps(r, r));
    r = _mm_max_ps(r, _mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 1, 1, 1)));
    const float largest = _mm_cvtss_f32(r);
    if (!(largest > kSearchFloor))
        return false;
    const __m256 target = _mm256_set1_ps(largest);
    for (e = 0; e < padded; e += 8) {
        const __m256 p = _mm256_mul_ps(_mm256_loadu_ps(g + e), _mm256_loadu_ps(w + e));
        const int equal = _mm256_movemask_ps(_mm256_cmp_ps(p, target, _CMP_EQ_OQ));
        if (equal != 0) {
            const int at = e + __builtin_ctz(static_cast<unsigned>(equal));
            best = {g[at] * w[at], at};
            return true;
        }
    }
    return false;
}

__attribute__((target("avx"))) void scaleTwiceAvx(const float* src, float* dst, int n, float a, float b)
{
    const __m256 a8 = _mm256_set1_ps(a);
    const __m256 b8 = _mm256_set1_ps(b);
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256 x = _mm256_mul_ps(_mm256_loadu_ps(src + k), a8);
        const __m256 y = _mm256_mul_ps(_mm256_loadu_ps(src + k + 8), a8);
        _mm256_storeu_ps(dst + k, _mm256_mul_ps(x, b8));
        _mm256_storeu_ps(dst + k + 8, _mm256_mul_ps(y, b8));
    }
    for (; k < n; ++k)
        dst[k] = src[k] * a * b;
}

float numStatesAsFloat(int n)
{
    return static_cast<float>(n);
}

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
    std::map<std::vector<std::uint32_t>, int> rowAt;
    for (int s = 0; s < F; ++s) {
        const auto preds = transitionModel->getPredecessors(s);
        const auto probs = transitionModel->getProbabilities(s);
        SearchState state;
        state.length = static_cast<int>(preds.size());
        state.padded = std::max(kLanes, (state.length + kLanes - 1) / kLanes * kLanes);
        const std::size_t padding = static_cast<std::size_t>(state.padded - state.length);

        std::vector<int> list(preds.begin(), preds.end());
        const auto [list_, newList] = listAt.try_emplace(list, static_cast<int>(sources.size()));
        if (newList) {
            sources.insert(sources.end(), list.begin(), list.end());
            sources.insert(sources.end(), padding, -1);
        }
        state.source = list_->second;

        std::vector<std::uint32_t> bits(probs.size());
        if (!probs.empty())
            std::memcpy(bits.data(), probs.data(), probs.size() * sizeof(float));
        const auto [row, newRow] = rowAt.try_emplace(bits, static_cast<int>(weights.size()));
        if (newRow) {
            weights.insert(weights.end(), probs.begin(), probs.end());
            weights.insert(weights.end(), padding, 1.0f);
        }
        state.weights = row->second;
        searchStates.push_back(state);
        finiteWeights.push_back(std::all_of(probs.begin(), probs.end(), [](float w) { return std::isfinite(w); }));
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

void vexRUNGBackPointers::resizeFrames(std::size_t frames)
{
    const std::size_t wanted = frames * slots * width;
    if (wanted == size)
        return;
    // Freed first, so that an hour's rows are never held twice.
    bytes.reset();
    size = 0;
    bytes.reset(new std::uint8_t[wanted]);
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

    const auto& states = workspace.searchStates;
    const auto& sources = workspace.sources;
    const float* weights = workspace.weights.data();
    int longest = 0;
    for (const auto& state : states)
        longest = std::max(longest, state.length);
    // The scores of every distinct predecessor list; padding never wins.
    std::vector<float> gathered(sources.size(), -std::numeric_limits<float>::infinity());
    std::vector<float> products(static_cast<std::size_t>(std::max(longest, 1)));
    workspace.resizeFrames(numFrames);
    const auto observations = observationModel->computeObservations(activations, numFrames);

    // The scores after the beat block: each takes its predecessor's score,
    // normalised, times the no-beat observation.
    // 256-bit sweeps where the installed kernels are the AVX ones.
    const bool avx = kernelLevel >= 6;
    const auto largestOf = avx ? &largestProductAvx : &largestProduct;
    const auto scaleOthers = avx ? &scaleTwiceAvx : &scaleTwice;
    auto shiftOthers = [&](float noBeat) {
        scaleOthers(prev.data + (F - 1), cur.data + F, N - F, prevScale, noBeat);
        for (const auto& [k, p] : workspace.exceptions)
            cur[k] = prev[p] * prevScale * noBeat;
    };

    // One frame: best predecessor of every state, times the frame's
    // observation of the state's class; false when the scores cannot be
    // normalised, else the frame's normalisation in scale.
    auto advance = [&](std::size_t t, float beat, float downbeat, float noBeat, float& scale) {
        bool finite = true;
        for (std::size_t e = 0; e < sources.size(); ++e) {
            if (const int p = sources[e]; p >= 0) {
                const float v = prev[p] * prevScale;
                gathered[e] = v;
                finite = finite && v - v == 0.0f;
            }
        }
        for (int s = 0; s < F; ++s) {
            const auto& state = states[static_cast<std::size_t>(s)];
            const float* g = gathered.data() + state.source;
            const float* w = weights + state.weights;
            Best best;
            if (!(finite && workspace.finiteWeights[s] && state.length > 0
                  && largestOf(g, w, state.padded, best))) {
                for (int e = 0; e < state.length; ++e)
                    products[e] = g[e] * w[e];
                KernelTable::maxWithIndex(products.data(), &best.value, &best.position, state.length);
            }
            cur[s] = best.value * (s < D ? downbeat : beat);
            // A beat state of a grid with a single beat interval would have
            // one predecessor only; back-tracking then needs no pointer.
            if (const int slot = workspace.compactIndex[s]; slot >= 0)
                workspace.backPointers.set(t, slot, best.position);
        }
        if (N > F)
            shiftOthers(noBeat);
        // Scale to sum 1.
        float mean = 0.0f;
        KernelTable::mean(cur.data, &mean, N);
        scale = 1.0f / (numStatesAsFloat(N) * mean);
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
        const float scale = 1.0f / (numStatesAsFloat(N) * mean);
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
