#pragma once

#include "Sorvi/engine/FloatArray.h"

#include <vector>

namespace tavrin {

// Triangular filters on a log-frequency grid, applied to the magnitude bins
// of a real FFT (the Nyquist bin excluded).
struct LogFilterBankDesign
{
    float lowestFrequency = 0.0f;   // centre of band 0
    std::vector<int> centreBins;    // one per centre, one more than bands
    std::vector<int> filterStart;   // first FFT bin of each filter
    std::vector<FloatArray> filters; // weights of each filter, summing to 1

    int getNumBands() const { return static_cast<int>(filters.size()); }
};

// Centres fRef * 2^(k / binsPerOctave) between fMin and fMax; each filter
// rises from the previous centre's bin to its own and falls to the next
// centre's bin, or is a single weight where the neighbours are too close.
LogFilterBankDesign designFilters(int frameSize, float sampleRate, int binsPerOctave, float fMin, float fMax,
                                  float fRef, bool mergeDuplicates);

} // namespace tavrin
