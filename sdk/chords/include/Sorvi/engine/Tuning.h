#pragma once

#include "foundation/FrameBuffers.h"

namespace tavrin {

// ln 2, computed once before main.
extern const float lnTwo;

// Removes the local mean of a spectrum and divides by its local spread, both
// taken with a raised-cosine window a given number of octaves wide, so that
// partials stand out against the spectral envelope.
class SpectralWhitening
{
public:
    SpectralWhitening();
    virtual ~SpectralWhitening() = default;

    bool setUp(int numBins, float fWidthInOctaves, int iBinsPerSemitone);

    // out and in hold numBins values each (they may not alias).
    void whiten(float* out, const float* in, float fFloor, bool bSubtractDeviation);
    void updateStatistics(const float* in);
    void smooth(float* out, const float* in) const;

    int getNumBins() const { return numBins; }
    int getHalfWidth() const { return halfWidth; }
    int getKernelLength() const { return kernelLength; }
    float getKernelSum() const { return kernelSum; }
    const float* getKernel() const { return kernel.data; }
    const float* getLocalMean() const { return localMean.data; }
    const float* getLocalDeviation() const { return localDeviation.data; }

private:
    void buildKernel(float fWidthInOctaves, int iBinsPerSemitone);

    int numBins = 0;
    ::Vector kernel;
    int halfWidth = 0;
    int kernelLength = 0;
    float kernelSum = 0.0f;
    ::Vector localMean;
    ::Vector localDeviation;
    ::Vector scratch;
};

// Tuning frequency from the phase of the once-per-semitone component of a
// band spectrum whose band 0 lies at a known frequency.
class TuningFrequencyEstimation
{
public:
    virtual ~TuningFrequencyEstimation() = default;

    void setUp(float fLowestFrequency, int iBinsPerSemitone, int iNumBins);
    // Tuning frequency in Hz, within a semitone of 440 Hz.
    float estimate(const ::Vector& weightedBands) const;

    float getReferencePhase() const { return referencePhase; }

private:
    float lowestFrequency = 0.0f;
    int binsPerSemitone = 0;
    int numBins = 0;
    float referencePhase = 0.0f;
    ::ComplexVector basis;
};

} // namespace tavrin
