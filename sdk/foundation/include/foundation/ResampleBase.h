#pragma once

#include <cstdint>

// Bandlimited sample-rate conversion of interleaved frames: every output is
// the input convolved with a Kaiser-windowed sinc evaluated at the output's
// position in input time, with the filter stored as 256 entries per zero
// crossing (linearly interpolated) and stretched when downsampling so that
// the cutoff follows the lower rate.
//
// Status codes: 0 success, 1000001 allocation failed, 5000003 invalid parameter.
// Output frame j of a stream lies at input time j / ratio. Each call holds
// back the last `margin` input frames until more input arrives; a caller that
// wants the end of a stream feeds further frames (zeros, say).

class CResampleBase
{
public:
    enum Type
    {
        kFloat = 0,
        kInt16 = 1,
    };

    static int createInstance(CResampleBase** out, int interpolatorLength, int maxInputFrames,
                              int numChannels, int type, bool reserved);
    static int destroyInstance(CResampleBase** p);
    static int setBandwidth(CResampleBase* p, float bandwidth);

    // Consumes numInputFrames interleaved frames and writes the outputs,
    // interleaved, to out; returns the number of output frames. A call with
    // more frames than maxInputFrames, more channels than the core was made
    // for, or a rate ratio whose filter would not fit the history is refused:
    // it consumes nothing and returns 0. (CResampleInt reads and writes int16
    // samples through these pointers.)
    virtual int process(const float* in, float* out, float inRate, float outRate, int numChannels,
                        int numInputFrames) = 0;
    virtual int reset();
    // Copies frames to frames 0 .. numFrames-1 of the history and returns the
    // number of samples taken (0 when they do not fit).
    virtual int setInput(const float* samples, int numChannels, int numFrames) = 0;
    // The exact count process would return for that many frames now.
    virtual int getOutputSize(int numInputFrames, float inRate, float outRate) const;
    virtual int init() = 0;
    virtual void releaseMemory() = 0;
    virtual ~CResampleBase();
    virtual void buildFilterTable(int size) = 0;

    // Delivers exactly numOutputFrames frames when enough are available
    // (surplus frames wait for the next call), else all there are.
    virtual int processToFixedOutputSize(const float* in, float* out, float inRate, float outRate,
                                         int numChannels, int numInputFrames, int numOutputFrames) = 0;
    int getRequiredInputSize(int numOutputFrames, float inRate, float outRate) const;
    void resetForRates(float startTime, float inRate, float outRate);

    int getMargin() const { return margin; }
    int getCarry() const { return carry; }
    int getLastOutputCount() const { return lastOutputCount; }
    float getCutoff() const { return cutoff; }
    int getTableSize() const { return tableSize; }
    int getMaxInputFrames() const { return maxInputFrames; }
    int getOverflowCount() const { return overflowCount; }

    CResampleBase(const CResampleBase&) = delete;
    CResampleBase& operator=(const CResampleBase&) = delete;

protected:
    CResampleBase(int interpolatorLength, int maxInputFrames, int numChannels, bool reserved,
                  bool int16Samples);

    // The margin the rate ratio needs (never below the current one).
    int marginFor(float ratio) const;
    // The output count for m input frames at this ratio.
    int outputCountFor(int m, float ratio) const;
    // Returns the bookkeeping to the first-call state (the subclass clears
    // the samples).
    void resetState();

    int interpolatorLength;
    int maxInputFrames;
    int createdChannels;

    int tableSize;
    int creep = 0;
    int margin;
    int readPosition;
    int nowPosition;
    int lastOutputCount = 0;
    int originShift = 0;
    int phasesPerCrossing = 256;
    int carry = 0;
    int halfLength;
    int roomBefore;
    int numChannels;
    int roomAfter;
    bool firstCall = true;
    float cutoff;
    float kaiserBeta = 9.0f;
    float bandwidth = 0.99f;
    double time;
    bool reserved;
    bool int16Samples;
    int overflowCount = 0;
    int overflowCapacity = 512;
};

// The storage and the processing steps, written once for both sample types.
template <typename Sample>
class CResampleTyped : public CResampleBase
{
public:
    ~CResampleTyped() override;

    int process(const float* in, float* out, float inRate, float outRate, int numChannels,
                int numInputFrames) override;
    int processToFixedOutputSize(const float* in, float* out, float inRate, float outRate,
                                 int numChannels, int numInputFrames, int numOutputFrames) override;
    int reset() override;
    int setInput(const float* samples, int numChannels, int numFrames) override;
    int init() override;
    void releaseMemory() override;
    void buildFilterTable(int size) override;

    const Sample* getTable() const { return table; }
    const Sample* getDeltas() const { return deltas; }

protected:
    using CResampleBase::CResampleBase;

private:
    Sample interpolate(double t, int channel, int channels, float ratio, int step) const;
    // The count outputs of one channel from time t on, t advancing by dt;
    // returns the time after the last.
    template <typename Step>
    double interpolateRun(double t, Step dt, int channel, int channels, float ratio, int step, Sample* out, int count);
    // Float samples whose table step is a whole number P of entries: the
    // taps of a wing then use every P-th entry from one starting entry on,
    // at one fraction. Rows of consecutive taps (row p: entries p, p + P,
    // p + 2P, ...) let groups of outputs be computed with vector products;
    // false when the step does not allow it.
    bool preparePhaseRows(int step);
    void interpolateGroup(const double* times, int channel, float ratio, int step, float* out, int outStride) const;

    Sample* overflow = nullptr;
    Sample* table = nullptr;
    Sample* deltas = nullptr;
    Sample* origin = nullptr;
    Sample* history = nullptr;
    float* phaseTable = nullptr;  // float samples only
    float* phaseDeltas = nullptr;
    int phaseCapacity = 0;
    int phaseStep = 0;     // the step the rows were made for, 0 for none
    int phaseRowLength = 0;
};

template <> void CResampleTyped<float>::buildFilterTable(int size);
template <> void CResampleTyped<std::int16_t>::buildFilterTable(int size);
template <> float CResampleTyped<float>::interpolate(double, int, int, float, int) const;
template <> std::int16_t CResampleTyped<std::int16_t>::interpolate(double, int, int, float, int) const;

extern template class CResampleTyped<float>;
extern template class CResampleTyped<std::int16_t>;

// 32-bit float samples; the class every caller uses.
class CResampleFloat final : public CResampleTyped<float>
{
public:
    CResampleFloat(int interpolatorLength, int maxInputFrames, int numChannels, bool reserved)
        : CResampleTyped<float>(interpolatorLength, maxInputFrames, numChannels, reserved, false)
    {
    }
};

// 16-bit fixed-point twin of CResampleFloat.
class CResampleInt final : public CResampleTyped<std::int16_t>
{
public:
    CResampleInt(int interpolatorLength, int maxInputFrames, int numChannels, bool reserved)
        : CResampleTyped<std::int16_t>(interpolatorLength, maxInputFrames, numChannels, reserved, true)
    {
    }
};
