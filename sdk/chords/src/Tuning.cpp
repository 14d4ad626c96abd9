/*
 * Flattens a log-frequency spectrum and estimates the pitch its content is tuned to.
 * SpectralWhitening smooths the input with a bell-shaped kernel to get a local mean and deviation,
 * then subtracts the mean, drops what lies under a floor and divides by the deviation.
 * TuningFrequencyEstimation sums weighted bands against a complex wave that repeats every semitone
 * and turns the angle of that sum into a frequency near 440 Hz. In both classes setUp sizes the
 * buffers and must run before the other calls.
 */
#include "Sorvi/engine/Tuning.h"

#include "foundation/KernelTable.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace tavrin {

const float lnTwo = std::log(2.0f);

namespace {
const int kernelTableReady = (initKernelTable(-1), 0);
constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;
constexpr float kSmallestNormal = 1.1754944e-38f;
} // namespace

SpectralWhitening::SpectralWhitening() { initKernelTable(-1); }

bool SpectralWhitening::setUp(int numBins_, float fWidthInOctaves, int iBinsPerSemitone)
{
    numBins = std::max(numBins_, 0);
    buildKernel(fWidthInOctaves, iBinsPerSemitone);
    localMean.resize(numBins, true);
    localDeviation.resize(numBins, true);
    scratch.resize(numBins, true);
    return true;
}

void SpectralWhitening::buildKernel(float fWidthInOctaves, int iBinsPerSemitone)
{
    // Width counts bins: 1.5 octaves at 3 bins per semitone give 54, so halfWidth is 27 and the
    // kernel has 55 taps, falling from 1 at the centre to 0.08 at both ends.
    const float width = fWidthInOctaves * 12.0f * static_cast<float>(iBinsPerSemitone);
    halfWidth = static_cast<int>(width * 0.5f + 0.5f);
    kernelLength = 2 * halfWidth + 1;
    kernel.resize(kernelLength, true);
    kernelSum = 0.0f;
    for (int i = 0; i < kernelLength; ++i) {
        kernel[i] = 0.54f + 0.46f * std::cos(static_cast<float>(i - halfWidth) * kTwoPi / width);
        kernelSum += kernel[i];
    }
}

void SpectralWhitening::smooth(float* out, const float* in) const
{
    const int n = numBins;
    const int c = halfWidth;
    // Partial windows at both edges, aligned so that input i always meets the
    // centre tap; ranges are clamped so a spectrum shorter than the kernel is
    // never read or written outside.
    auto partial = [&](int i) {
        const int from = std::max(0, i - c);
        const int to = std::min(n - 1, i + c);
        const int w = to - from + 1;
        // With c = 2 and n = 10, bin 0 reads inputs 0 to 2 with taps 2 to 4, and bin 9 reads
        // inputs 7 to 9 with taps 0 to 2.
        const int firstTap = c - (i - from);
        KernelTable::dotProduct(in + from, kernel.data + firstTap, &out[i], w);
    };
    const int lowEnd = std::min(c, n);
    for (int i = 0; i < lowEnd; ++i)
        partial(i);
    for (int j = c; j < n - c; ++j)
        KernelTable::dotProduct(in + (j - c), kernel.data, &out[j], kernelLength);
    for (int j = std::max(n - c, lowEnd); j < n; ++j)
        partial(j);
    // Edge bins are divided by the full kernel sum too, as if the spectrum were zero beyond its
    // ends.
    KernelTable::multiplyScalar(out, 1.0f / kernelSum, n);
}

void SpectralWhitening::updateStatistics(const float* in)
{
    const int n = numBins;
    const int c = halfWidth;
    smooth(localMean.data, in);
    std::memcpy(scratch.data, in, static_cast<std::size_t>(n) * sizeof(float));
    KernelTable::subtract(scratch.data, localMean.data, n);
    KernelTable::multiply(scratch.data, scratch.data, n);
    smooth(localDeviation.data, scratch.data);
    KernelTable::thresholdBelow(localDeviation.data, kSmallestNormal, 0.0f, n);
    KernelTable::sqrt(localDeviation.data, n);
    // whiten divides by this array, so the smallest normal float replaces the zeros that flat
    // regions leave.
    KernelTable::thresholdBelow(localDeviation.data, kSmallestNormal, kSmallestNormal, n);
    if (n >= kernelLength) {
        for (int i = 0; i < c; ++i) {
            localMean[i] = localMean[c];
            localDeviation[i] = localDeviation[c];
            localMean[n - 1 - i] = localMean[n - c];
            localDeviation[n - 1 - i] = localDeviation[n - c];
        }
    }
}

void SpectralWhitening::whiten(float* out, const float* in, float fFloor, bool bSubtractDeviation)
{
    const int n = numBins;
    updateStatistics(in);
    std::memcpy(out, in, static_cast<std::size_t>(n) * sizeof(float));
    KernelTable::subtract(out, localMean.data, n);
    if (bSubtractDeviation)
        KernelTable::subtract(out, localDeviation.data, n);
    KernelTable::thresholdBelow(out, fFloor, 0.0f, n);
    KernelTable::divide(out, localDeviation.data, n);
}

void TuningFrequencyEstimation::setUp(float fLowestFrequency, int iBinsPerSemitone, int iNumBins)
{
    initKernelTable(-1);
    lowestFrequency = fLowestFrequency;
    binsPerSemitone = iBinsPerSemitone;
    numBins = std::max(iNumBins, 0);
    const float b = static_cast<float>(binsPerSemitone);
    // Angle of the 440 Hz bin on the basis wave, plus half a turn. From 110 Hz at 3 bins per
    // semitone, 440 lies 72 bins up, or 24 full turns, so the wrapped result is -pi.
    const float phase = std::log(440.0f / lowestFrequency) / lnTwo * 12.0f * b * (-kTwoPi / b) + kPi;
    referencePhase = std::fmod(phase, -kTwoPi);
    basis.setSize(static_cast<unsigned>(numBins));
    for (int i = 0; i < numBins; ++i) {
        const float angle = -kTwoPi * static_cast<float>(i) / b;
        const auto [re, im] = basis.at(i);
        *re = std::cos(angle);
        *im = std::sin(angle);
    }
}

float TuningFrequencyEstimation::estimate(const ::Vector& weightedBands) const
{
    const std::complex<float> sum = basis.weightedSum(weightedBands);
    const float angle = std::atan2(sum.imag(), sum.real());
    // The divisor is 12 times two pi, so a full turn is one twelfth of an octave. With a
    // referencePhase of -pi, an angle of 0 gives 0 here and thus 440.
    const float semitones = std::fmod(referencePhase - angle + kPi, -kTwoPi) / 75.398224f;
    return 440.0f * std::pow(2.0f, semitones);
}

} // namespace tavrin
