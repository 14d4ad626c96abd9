/*
 * Designs triangular filters that reduce a magnitude spectrum to bands evenly spaced in pitch.
 * designFilters finds the centre frequencies between fMin and fMax, snaps each to its nearest FFT
 * bin, and shapes every band from its own centre and its neighbours'. The last centre serves only
 * as a right edge, so there is one band fewer than centres.
 */
#include "Sorvi/engine/FilterDesign.h"

#include <cmath>

namespace tavrin {

namespace {
float centreFrequency(int k, int binsPerOctave, float fRef)
{
    const float exponent = static_cast<float>(k) / static_cast<float>(binsPerOctave);
    return static_cast<float>(static_cast<double>(fRef) * std::pow(2.0, static_cast<double>(exponent)));
}
} // namespace

LogFilterBankDesign designFilters(int frameSize, float sampleRate, int binsPerOctave, float fMin, float fMax,
                                  float fRef, bool mergeDuplicates)
{
    LogFilterBankDesign design;
    const float octaves = static_cast<float>(binsPerOctave);
    // Rounds outwards first; the loops below then step back inside the range. For 65 Hz against
    // 440 Hz at 36 per octave, lo starts at -100 (about 64.2 Hz) and moves to -99 (about 65.4 Hz).
    int lo = static_cast<int>(std::floor(octaves * std::log2(fMin / fRef)));
    int hi = static_cast<int>(std::ceil(octaves * std::log2(fMax / fRef)));
    while (centreFrequency(lo, binsPerOctave, fRef) < fMin)
        ++lo;
    while (centreFrequency(hi, binsPerOctave, fRef) > fMax)
        --hi;
    design.lowestFrequency = centreFrequency(lo, binsPerOctave, fRef);

    const int numBins = frameSize / 2;
    const float binWidth = sampleRate / static_cast<float>(frameSize);
    for (int k = lo; k <= hi; ++k) {
        const float centre = centreFrequency(k, binsPerOctave, fRef);
        int best = 0;
        float bestDistance = std::fabs(0.0f - centre);
        for (int i = 1; i < numBins; ++i) {
            const float distance = std::fabs(static_cast<float>(i) * binWidth - centre);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        // Centres ascend, so comparing with the last one is enough to find a duplicate.
        if (mergeDuplicates && !design.centreBins.empty() && design.centreBins.back() == best)
            continue;
        design.centreBins.push_back(best);
    }

    const int numBands = static_cast<int>(design.centreBins.size()) - 1;
    for (int j = 0; j < numBands; ++j) {
        // The first band has no left neighbour and uses centre 0, its own, so it has only a
        // falling side.
        const int L = design.centreBins[static_cast<std::size_t>(j == 0 ? 0 : j - 1)];
        const int M = design.centreBins[static_cast<std::size_t>(j)];
        const int R = design.centreBins[static_cast<std::size_t>(j + 1)];
        FloatArray weights;
        // Too narrow for a triangle: the band reads its centre bin alone.
        if (R - L < 2) {
            design.filterStart.push_back(M);
            weights.resize(1);
            weights[0] = 1.0f;
        } else {
            design.filterStart.push_back(L);
            weights.resize(static_cast<std::size_t>(R - L));
            std::size_t w = 0;
            const float rise = 1.0f / static_cast<float>(M - L);
            float value = 0.0f;
            // For L = 10, M = 12, R = 15 the weights are 0, 0.5, 1, 0.667, 0.333; bin R would be
            // zero and is left out. If L equals M this loop does not run and rise goes unused.
            for (int b = L; b < M; ++b, value += rise)
                weights[w++] = value;
            const float fall = 1.0f / static_cast<float>(R - M);
            value = 1.0f;
            for (int b = M; b < R; ++b, value -= fall)
                weights[w++] = value;
        }
        float sum = 0.0f;
        for (std::size_t i = 0; i < weights.size(); ++i)
            sum += weights[i];
        // Weights that sum to one keep wide and narrow bands on the same scale.
        const float scale = 1.0f / sum;
        for (std::size_t i = 0; i < weights.size(); ++i)
            weights[i] *= scale;
        design.filters.push_back(std::move(weights));
    }
    return design;
}

} // namespace tavrin
