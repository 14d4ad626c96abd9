/*
 * Converts interleaved audio between sample rates with a Kaiser-windowed sinc filter, kept as a
 * one-sided table of 256 entries per zero crossing plus the differences used to interpolate
 * between entries. init allocates the buffers and builds the table, so it must come before any
 * processing. process appends input to a history buffer, computes every channel from the same
 * fractional time, then slides the history back so that the current time sits at frame margin
 * again. processToFixedOutputSize wraps it with a queue for surplus output. The float and 16-bit
 * cores share this flow and differ in their filter arithmetic.
 */
#include "foundation/ResampleBase.h"

#include "foundation/AlignedAllocator.h"
#include "foundation/CvorskfFFT.h"
#include "foundation/KernelTable.h"
#include "FourFloats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

namespace {

constexpr float kPi = 3.1415927f;

// Modified Bessel function of order 0 by its power series, in single
// precision, stopping after the first term below 1e-21 of the sum.
float besselI0(float x)
{
    // Term b is the square of (x/2)^b / b!, so each step multiplies the last term by (h/b)^2. For
    // x = 2 the terms are 1, 1, 0.25, 0.0278 and so on; they shrink once b exceeds h, which ends
    // the loop.
    const float h = x * 0.5f;
    float term = 1.0f;
    float sum = 1.0f;
    for (int b = 1;; ++b) {
        const float q = h / static_cast<float>(b);
        term = term * (q * q);
        sum += term;
        if (static_cast<double>(term) < static_cast<double>(sum) * 1e-21)
            break;
    }
    return sum;
}

template <typename Sample>
Sample* allocateSamples(int count)
{
    const std::size_t bytes = sizeof(Sample) * static_cast<std::size_t>(count);
    if constexpr (std::is_same_v<Sample, float>)
        return allocateFloats(count);
    else
        return static_cast<Sample*>(allocateAligned(bytes, 8));
}

template <typename Sample>
void freeSamples(Sample*& p)
{
    freeAligned(p);
    p = nullptr;
}

// The float core computes its step sizes in single precision, the 16-bit core
// in double precision.
template <typename Sample>
using StepReal = std::conditional_t<std::is_same_v<Sample, float>, float, double>;

} // namespace

// ---------------------------------------------------------------------------
// Shared bookkeeping

CResampleBase::CResampleBase(int L, int maxInputFrames_, int ch, bool reserved_, bool int16Samples_)
    : interpolatorLength(L),
      maxInputFrames(maxInputFrames_),
      createdChannels(ch),
      tableSize(256 * L),
      margin(2 * L + 2),
      readPosition(2 * L + 2),
      nowPosition(2 * L + 2),
      halfLength(L + 1),
      roomBefore(ch * ((L + 1) * 1000 + 1)),
      numChannels(ch),
      roomAfter(ch * (maxInputFrames_ + 1002 * L + 1003)),
      cutoff(static_cast<float>(L) * 0.025f * 0.03125f + 0.9f),
      time(2 * L + 2),
      reserved(reserved_),
      int16Samples(int16Samples_)
{
}

CResampleBase::~CResampleBase() = default;

int CResampleBase::reset()
{
    return 0;
}

// Undoes any widening of the margin and drops queued output by zeroing its count. originShift
// becomes 0, so the caller must have put origin back at history + roomBefore.
void CResampleBase::resetState()
{
    carry = 0;
    margin = readPosition = nowPosition = 2 * (interpolatorLength + 1);
    originShift = 0;
    overflowCount = 0;
    creep = 0;
    lastOutputCount = 0;
    firstCall = true;
    time = 2 * (interpolatorLength + 1);
}

// Frames needed on each side of the current time: one filter wing, stretched by 1/ratio when the
// rate goes down, plus one. With L = 10 and the initial margin of 22, a ratio of 0.25 needs 4 * 11
// + 1 = 45, while a ratio of 2 needs 12 and keeps 22. The result is never below the present
// margin.
int CResampleBase::marginFor(float ratio) const
{
    if (int16Samples) {
        const double inv = 1.0 / static_cast<double>(ratio);
        const double need = std::max(1.0, inv) * (interpolatorLength + 1) + 1.0;
        return std::max(margin, static_cast<int>(need));
    }
    const float need = std::max(1.0f, 1.0f / ratio) * static_cast<float>(interpolatorLength + 1) + 1.0f;
    return static_cast<int>(std::max(static_cast<float>(margin), need));
}

// Number of outputs whose time falls within the next m input frames. Positions are compared in
// hundredths of a frame, so that tiny rounding errors do not add an output.
int CResampleBase::outputCountFor(int m, float ratio) const
{
    if (m <= 0)
        return 0;
    if (ratio >= 1.0f) {
        // A rounded-up m * ratio: 3 frames at 1.5 give 450 hundredths and 5 outputs, while 441.001
        // rounds to 44100 hundredths and stays 441.
        const long target = lrintf(static_cast<float>(m) * ratio * 100.0f);
        return target > 0 ? static_cast<int>((target + 99) / 100) : 0;
    }
    // The first k whose position k / ratio reaches m (in hundredths of a frame).
    const long long target = static_cast<long long>(m) * 100;
    auto reach = [&](int k) -> long long {
        if (int16Samples)
            return std::llrint(static_cast<double>(k) * (1.0 / static_cast<double>(ratio)) * 100.0);
        const float dt = 1.0f / ratio;
        return lrintf(static_cast<float>(k) * dt * 100.0f);
    };
    // Starts a little below the estimate and lets the two loops settle the exact count. For m = 5
    // at ratio 0.5 the target is 500; k = 2 reaches 400 and k = 3 reaches 600, so the result is 3.
    int k = std::max(0, static_cast<int>(static_cast<double>(m) * ratio) - 2);
    while (k > 0 && reach(k - 1) >= target)
        --k;
    while (reach(k) < target)
        ++k;
    return k;
}

// Predicts what process would return for the same valid arguments, without changing any state. The
// first call yields less because a margin of input is held back for the right side of the filter.
// Frames waiting in the overflow queue are not counted.
int CResampleBase::getOutputSize(int numInputFrames, float inRate, float outRate) const
{
    const float ratio = outRate / inRate;
    int m = numInputFrames + carry;
    if (firstCall)
        m -= marginFor(ratio);
    return outputCountFor(m, ratio);
}

// The first call must also fill the margin: with L = 10, 100 outputs at inRate/outRate = 2 take
// 200 + 23 = 223 frames. Later calls subtract what is already held: a carry of 3 and 10 queued
// outputs reduce 200 to 177.
int CResampleBase::getRequiredInputSize(int numOutputFrames, float inRate, float outRate) const
{
    const float r = inRate / outRate;
    if (firstCall) {
        const float need = std::max(static_cast<float>(margin),
                                    std::max(1.0f, r) * static_cast<float>(interpolatorLength + 1) + 1.0f);
        const double v = std::ceil(static_cast<double>(static_cast<float>(numOutputFrames) * r)
                                   + static_cast<double>(need));
        return v < 0 ? 0 : static_cast<int>(v);
    }
    const float v = std::ceil(static_cast<float>(numOutputFrames) * r - static_cast<float>(carry)
                              - static_cast<float>(overflowCount) * r);
    return v < 0.0f ? 0 : static_cast<int>(v);
}

// Widens the margin ahead of the first process call, which then finds nothing to widen at this
// ratio. Unlike there, origin can stay put, because the history holds only zeros after the reset.
// startTime is in input frames and delays the position of the first output.
void CResampleBase::resetForRates(float startTime, float inRate, float outRate)
{
    reset();
    const int need = marginFor(outRate / inRate);
    const int d = need - margin;
    if (d > 0) {
        margin = need;
        readPosition += d;
        nowPosition += d;
        time += d;
    }
    time += startTime;
}

// A null p is accepted. The caller's pointer is cleared, so a second call deletes null, which does
// nothing.
int CResampleBase::destroyInstance(CResampleBase** p)
{
    if (p != nullptr) {
        delete *p;
        *p = nullptr;
    }
    return kFoundationOk;
}

// The comparison is written so that NaN is rejected along with zero and negatives. The value acts
// as a plain factor on the output; the filter table is not rebuilt.
int CResampleBase::setBandwidth(CResampleBase* p, float bw)
{
    if (p == nullptr || !(bw > 0.0f))
        return kFoundationInvalidParameter;
    p->bandwidth = bw;
    return kFoundationOk;
}

// ---------------------------------------------------------------------------
// Sample storage and processing

namespace {
// Entry i of the one-sided table of n entries: the Kaiser-windowed sinc at
// i/256 zero crossings, in single precision.
float windowedSinc(int i, int n, float cutoff, float kaiserBeta, float inverseI0Beta)
{
    const float x = static_cast<float>(i) / 256.0f;
    // Entry 0 would divide zero by zero, so the callers start at i = 1 and store the limit,
    // cutoff, themselves.
    const float sinc = std::sin(x * kPi * cutoff) / (x * kPi);
    const float t = (1.0f / static_cast<float>(n - 1)) * static_cast<float>(i);
    const float window = besselI0(kaiserBeta * std::sqrt(1.0f - t * t)) * inverseI0Beta;
    return window * sinc;
}
} // namespace

template <>
void CResampleTyped<float>::buildFilterTable(int n)
{
    phaseStep = 0; // the rows are made again from the new table
    table[0] = cutoff;
    const float inverseI0Beta = 1.0f / besselI0(kaiserBeta);
    for (int i = 1; i < n; ++i) {
        table[i] = windowedSinc(i, n, cutoff, kaiserBeta, inverseI0Beta);
        deltas[i - 1] = table[i] - table[i - 1];
    }
    // deltas[i] leads from entry i to entry i + 1. The last entry has no successor, so
    // interpolation stays flat there.
    deltas[n - 1] = 0.0f;
}

template <>
void CResampleTyped<std::int16_t>::buildFilterTable(int n)
{
    // Coefficients are scaled by 32767. With the length limited to 120 the cutoff is at most
    // 0.99375, so the centre tap fits 16 bits.
    table[0] = static_cast<std::int16_t>(static_cast<int>(cutoff * 32767.0f));
    const float inverseI0Beta = 1.0f / besselI0(kaiserBeta);
    for (int i = 1; i < n; ++i) {
        table[i] = static_cast<std::int16_t>(lrintf(windowedSinc(i, n, cutoff, kaiserBeta, inverseI0Beta) * 32767.0f));
        deltas[i - 1] = static_cast<std::int16_t>(table[i] - table[i - 1]);
    }
    deltas[n - 1] = 0;
}

namespace {
// Taps of one wing: from table position idx in steps of step while below limit.
inline std::int64_t tapCount(std::int64_t idx, std::int64_t limit, std::int64_t step)
{
    // A division rounded up: from 100 below 1000 in steps of 300 the positions are 100, 400 and
    // 700, and (900 + 299) / 300 gives 3. The step must be positive.
    return idx < limit ? (limit - idx + step - 1) / step : 0;
}
} // namespace

template <>
float CResampleTyped<float>::interpolate(double t, int channel, int ch, float ratio, int step) const
{
    // Time becomes fixed point with 15 fraction bits, and table positions carry 7 fraction bits
    // below the entry number. For t = 30.25 and step 32768, frac is 8192 and x0 is 30; the left
    // wing starts at position 8192, entry 64, and the right one at 24576, entry 192.
    const auto T = static_cast<std::int64_t>(t * 32768.0);
    const std::int64_t frac = T & 0x7fff;
    const std::int64_t x0 = T >> 15;
    const std::int64_t limit = static_cast<std::int64_t>(tableSize) * 128;
    const auto coefficient = [this](std::int64_t idx) {
        return table[idx >> 7] + static_cast<float>(idx & 127) * 0.0078125f * deltas[idx >> 7];
    };

    // The left wing runs from frame x0 backwards, the right one from x0 + 1
    // forwards; each sum keeps its own order of terms, but the two are
    // accumulated side by side so that neither waits for the other's adds.
    std::int64_t idx1 = (frac * step) >> 15;
    // The mask turns 32768 into 0 when frac is 0, so both wings would start on the centre tap; the
    // step added below moves the right wing on to the next frame.
    std::int64_t idx2 = (((32768 - frac) & 0x7fff) * step) >> 15;
    if (frac == 0)
        idx2 += step; // the centre tap belongs to the left wing
    const std::int64_t n1 = tapCount(idx1, limit, step);
    // The right wing stops one table entry earlier than the left, a bound that interpolateGroup
    // must repeat to give the same sums.
    const std::int64_t n2 = tapCount(idx2, limit - 128, step);
    const std::ptrdiff_t stride = ch;
    const float* left = origin + channel + x0 * stride;
    const float* right = left + stride;

    float sum1 = 0.0f;
    float sum2 = 0.0f;
    const std::int64_t both = std::min(n1, n2);
    std::int64_t i = 0;
    for (; i < both; ++i, idx1 += step, idx2 += step) {
        sum1 += coefficient(idx1) * left[-i * stride];
        sum2 += coefficient(idx2) * right[i * stride];
    }
    for (std::int64_t j = i; j < n1; ++j, idx1 += step)
        sum1 += coefficient(idx1) * left[-j * stride];
    for (std::int64_t j = i; j < n2; ++j, idx2 += step)
        sum2 += coefficient(idx2) * right[j * stride];
    // Going down in rate, the filter is stretched and about 1/ratio times as many taps are summed;
    // the factor ratio brings the level back.
    const float gain = ratio < 1.0f ? bandwidth * ratio : bandwidth;
    return (sum2 + sum1) * gain;
}

template <>
std::int16_t CResampleTyped<std::int16_t>::interpolate(double t, int channel, int ch, float ratio, int step) const
{
    const auto T = static_cast<std::int64_t>(t * 32768.0);
    const std::int64_t frac = T & 0x7fff;
    const std::int64_t x0 = T >> 15;
    const std::int16_t* s = origin + channel;
    const std::int64_t limit = static_cast<std::int64_t>(tableSize) * 128;

    // Integer form of the same interpolation: table 1000, delta -64 and fraction 32 give -2048 >>
    // 7 = -16, hence 984. Dropping 8 bits here and 7 after the sum removes the 15-bit coefficient
    // scale.
    auto term = [&](std::int64_t idx, std::int64_t f) -> std::int64_t {
        const std::int64_t coefficient = ((deltas[idx >> 7] * (idx & 127)) >> 7) + table[idx >> 7];
        return (coefficient * s[f * ch]) >> 8;
    };
    std::int64_t sum1 = 0;
    std::int64_t idx = (frac * step) >> 15;
    for (std::int64_t f = x0; idx < limit; --f, idx += step)
        sum1 += term(idx, f);
    std::int64_t sum2 = 0;
    idx = (((32768 - frac) & 0x7fff) * step) >> 15;
    if (frac == 0)
        idx += step;
    for (std::int64_t f = x0 + 1; idx < limit - 128; ++f, idx += step)
        sum2 += term(idx, f);
    const float gain = ratio < 1.0f ? bandwidth * ratio : bandwidth;
    // The gain is also a 15-bit fraction: 0.5 becomes 16384, which turns 1000 into 500. The filter
    // can overshoot full scale, so the clamp prevents wrap-around in the narrowing cast.
    const std::int64_t value = (static_cast<std::int64_t>(static_cast<int>(gain * 32768.0f)) * ((sum1 + sum2) >> 7)) >> 15;
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, -32768, 32767));
}

// Writes count outputs of one channel into the interleaved buffer and returns the time reached.
// Both paths advance t by the same repeated additions, so grouping does not alter the output
// times.
template <typename Sample>
template <typename Step>
double CResampleTyped<Sample>::interpolateRun(double t, Step dt, int channel, int ch, float ratio, int step,
                                              Sample* out, int count)
{
    int j = 0;
    if constexpr (std::is_same_v<Sample, float>) {
        if (preparePhaseRows(step)) {
            constexpr int group = 4;
            double times[group];
            for (; j + group <= count; j += group) {
                for (double& time : times) {
                    time = t;
                    t += dt;
                }
                interpolateGroup(times, channel, ratio, step, out + static_cast<std::ptrdiff_t>(j) * ch + channel, ch);
            }
        }
    }
    // Takes the last one to three outputs after the groups, or the whole run when no phase rows
    // could be made or the samples are 16-bit.
    for (; j < count; ++j) {
        out[static_cast<std::ptrdiff_t>(j) * ch + channel] = interpolate(t, channel, ch, ratio, step);
        t += dt;
    }
    return t;
}

// Rearranges the table so that the taps of one wing lie next to each other. This works only when
// step is a whole number of entries, P, because the fraction then stays constant along a wing.
// Ratios of 1 and above give P = 256 and 0.5 gives 128; other steps return false and use
// interpolate.
template <typename Sample>
bool CResampleTyped<Sample>::preparePhaseRows(int step)
{
    if (step == phaseStep)
        return true;
    if (step < 128 || step % 128 != 0 || phaseTable == nullptr)
        return false;
    const int P = step / 128;
    // With a table of 2560 entries and P = 256 a row has 10 + 1 elements, and 257 rows take 2827.
    const int rowLength = (tableSize + P - 1) / P + 1;
    if ((P + 1) * rowLength > phaseCapacity)
        return false;
    // Row P is needed as well: a right wing that starts a full step out, when the time has no
    // fraction, begins at entry P. Elements past the end of the table are zero.
    for (int p = 0; p <= P; ++p)
        for (int i = 0; i < rowLength; ++i) {
            const int entry = p + i * P;
            phaseTable[p * rowLength + i] = entry < tableSize ? static_cast<float>(table[entry]) : 0.0f;
            phaseDeltas[p * rowLength + i] = entry < tableSize ? static_cast<float>(deltas[entry]) : 0.0f;
        }
    phaseStep = step;
    phaseRowLength = rowLength;
    return true;
}

namespace {
using namespace fourfloats;
// Rows to columns: column j holds element j of every row.
void transpose4(const Float4 (&rows)[4], Float4 (&columns)[4])
{
    // Interleaving gives t0 = r0[0], r1[0], r0[1], r1[1] and t1 the same from rows 2 and 3;
    // joining their first halves makes column 0.
    const Float4 t0 = __builtin_shuffle(rows[0], rows[1], Int4{0, 4, 1, 5});
    const Float4 t1 = __builtin_shuffle(rows[2], rows[3], Int4{0, 4, 1, 5});
    const Float4 t2 = __builtin_shuffle(rows[0], rows[1], Int4{2, 6, 3, 7});
    const Float4 t3 = __builtin_shuffle(rows[2], rows[3], Int4{2, 6, 3, 7});
    columns[0] = __builtin_shuffle(t0, t1, Int4{0, 1, 4, 5});
    columns[1] = __builtin_shuffle(t0, t1, Int4{2, 3, 6, 7});
    columns[2] = __builtin_shuffle(t2, t3, Int4{0, 1, 4, 5});
    columns[3] = __builtin_shuffle(t2, t3, Int4{2, 3, 6, 7});
}
} // namespace

// Computes four outputs of one channel from the phase rows, which preparePhaseRows must have made
// for this step. The taps are added in the order interpolate uses, since another order would round
// differently. out already points at this channel's first output; channel only selects the input.
template <typename Sample>
void CResampleTyped<Sample>::interpolateGroup(const double* times, int channel, float ratio, int step, float* out,
                                              int ch) const
{
    constexpr int group = 4;
    const std::int64_t limit = static_cast<std::int64_t>(tableSize) * 128;
    const std::ptrdiff_t stride = ch;
    // Each output's left wing (frames x0, x0 - 1, ...) and right wing
    // (x0 + 1, ...): its taps read consecutive entries of one row at one
    // fraction, and each wing is summed tap by tap in that order.
    struct Wing
    {
        const float* rowTable;
        const float* rowDeltas;
        float fraction;
        const float* samples; // tap 0
        std::ptrdiff_t direction;
        std::int64_t taps;
        float sum;
        float product(std::int64_t i) const
        {
            return (rowTable[i] + fraction * rowDeltas[i]) * samples[i * direction];
        }
    };
    Wing wings[2][group];
    std::int64_t common = std::numeric_limits<std::int64_t>::max();
    for (int o = 0; o < group; ++o) {
        const auto T = static_cast<std::int64_t>(times[o] * 32768.0);
        const std::int64_t frac = T & 0x7fff;
        const std::int64_t x0 = T >> 15;
        std::int64_t idx[2] = {(frac * step) >> 15, (((32768 - frac) & 0x7fff) * step) >> 15};
        if (frac == 0)
            idx[1] += step; // the centre tap belongs to the left wing
        // The cast lets the template compile for 16-bit samples too; interpolateRun calls this for
        // float only.
        const float* left = reinterpret_cast<const float*>(origin) + channel + x0 * stride;
        for (int w = 0; w < 2; ++w) {
            const std::int64_t row = (idx[w] >> 7) * phaseRowLength;
            Wing& wing = wings[w][o];
            wing.rowTable = phaseTable + row;
            wing.rowDeltas = phaseDeltas + row;
            wing.fraction = static_cast<float>(idx[w] & 127) * 0.0078125f;
            wing.samples = w == 0 ? left : left + stride;
            wing.direction = w == 0 ? -stride : stride;
            wing.taps = tapCount(idx[w], w == 0 ? limit : limit - 128, step);
            wing.sum = 0.0f;
            // The shortest of the eight wings limits the vector loop, so no lane takes a tap its
            // wing does not have.
            common = std::min(common, wing.taps);
        }
    }

    // Four taps of the four outputs at a time while every wing has them:
    // the products as rows per output, turned into columns per tap, added
    // tap after tap to the outputs' sums, one lane per output.
    std::int64_t done = 0;
    // Only with one channel are successive frames adjacent in memory. Otherwise done stays 0 and
    // the scalar loop below takes all taps.
    if (stride == 1) {
        Float4 sums[2] = {};
        for (; done + 4 <= common; done += 4)
            for (int w = 0; w < 2; ++w) {
                Float4 rows[group];
                for (int o = 0; o < group; ++o) {
                    const Wing& wing = wings[w][o];
                    const Float4 f = splat4(wing.fraction);
                    // The left wing runs backwards in time, so the four frames ending at its
                    // current tap are loaded and reversed.
                    const Float4 samples = w == 0 ? __builtin_shuffle(load4(wing.samples - done - 3), Int4{3, 2, 1, 0})
                                                  : load4(wing.samples + done);
                    rows[o] = (load4(wing.rowTable + done) + f * load4(wing.rowDeltas + done)) * samples;
                }
                Float4 columns[group];
                transpose4(rows, columns);
                for (const Float4& column : columns)
                    sums[w] += column;
            }
        for (int w = 0; w < 2; ++w)
            for (int o = 0; o < group; ++o)
                wings[w][o].sum = sums[w][o];
    }
    const float gain = ratio < 1.0f ? bandwidth * ratio : bandwidth;
    for (int o = 0; o < group; ++o) {
        for (Wing* wing : {&wings[0][o], &wings[1][o]})
            for (std::int64_t i = done; i < wing->taps; ++i)
                wing->sum += wing->product(i);
        out[o * stride] = (wings[1][o].sum + wings[0][o].sum) * gain;
    }
}

template <typename Sample>
CResampleTyped<Sample>::~CResampleTyped()
{
    releaseMemory();
}

// Room is kept on both sides of origin: the filter reads earlier frames at negative offsets, and
// process moves origin back when the margin widens. The zeroed history acts as silence before the
// first input.
template <typename Sample>
int CResampleTyped<Sample>::init()
{
    const int total = roomBefore + roomAfter;
    history = allocateSamples<Sample>(total);
    std::memset(history, 0, sizeof(Sample) * static_cast<std::size_t>(total));
    origin = history + roomBefore;
    table = static_cast<Sample*>(allocateAligned(8 * static_cast<std::size_t>(tableSize), 8));
    deltas = static_cast<Sample*>(allocateAligned(8 * static_cast<std::size_t>(tableSize), 8));
    overflow = allocateSamples<Sample>(overflowCapacity);
    std::memset(overflow, 0, sizeof(Sample) * static_cast<std::size_t>(overflowCapacity));
    if constexpr (std::is_same_v<Sample, float>) {
        // Rows for every step of at least one entry: (P + 1) rows of
        // ceil(tableSize / P) + 1 taps stay below 2 tableSize + 260.
        phaseCapacity = 2 * tableSize + 260;
        phaseTable = allocateFloats(phaseCapacity);
        phaseDeltas = allocateFloats(phaseCapacity);
        phaseStep = 0;
    }
    buildFilterTable(tableSize);
    return kFoundationOk;
}

template <typename Sample>
void CResampleTyped<Sample>::releaseMemory()
{
    freeSamples(table);
    freeSamples(deltas);
    freeSamples(history);
    freeSamples(overflow);
    freeSamples(phaseTable);
    freeSamples(phaseDeltas);
    // The rows are gone, so no step may count as prepared.
    phaseStep = 0;
    origin = nullptr;
}

// Returns to the state after init without rebuilding the filter table or phase rows, which do not
// depend on the stream. origin is restored here to match the originShift that resetState zeroes.
template <typename Sample>
int CResampleTyped<Sample>::reset()
{
    std::memset(history, 0, sizeof(Sample) * static_cast<std::size_t>(roomBefore + roomAfter));
    origin = history + roomBefore;
    resetState();
    return 0;
}

// Replaces the history from frame 0 on and sets the read position behind it, so that process
// continues from there. Returns the number of samples, not frames, or 0 if the arguments are
// rejected or do not fit. originShift adds to the room because origin may have moved back.
template <typename Sample>
int CResampleTyped<Sample>::setInput(const float* samples, int ch, int numFrames)
{
    if (samples == nullptr || ch < 1 || ch > createdChannels || numFrames < 0
        || static_cast<long long>(numFrames) * ch > roomAfter + originShift)
        return 0;
    std::memcpy(origin, samples, sizeof(Sample) * static_cast<std::size_t>(numFrames) * ch);
    readPosition = numFrames;
    return numFrames * ch;
}

// Returns the output frames per channel. The buffers hold Sample values whatever their declared
// type. A rejected call also returns 0, and it does so before any state has changed.
template <typename Sample>
int CResampleTyped<Sample>::process(const float* inRaw, float* outRaw, float inRate, float outRate,
                                    int ch, int n)
{
    const auto* in = reinterpret_cast<const Sample*>(inRaw);
    auto* out = reinterpret_cast<Sample*>(outRaw);
    const float ratio = outRate / inRate;
    if (n < 0 || n > maxInputFrames || ch < 1 || ch > createdChannels || !(ratio > 0.0f)
        || !std::isfinite(ratio) || (n > 0 && in == nullptr))
        return 0;

    // 1. Widen the margin for this ratio; the data keep their place.
    const int need = marginFor(ratio);
    const int d = need - margin;
    // Moving origin back by d frames takes that room from the front and adds it behind, so both
    // sides are checked for the layout after the move.
    const long long roomBeforeLeft = roomBefore - originShift - static_cast<long long>(d > 0 ? d : 0) * ch;
    const long long endAfter = static_cast<long long>(readPosition + (d > 0 ? d : 0)) + carry + n;
    if (static_cast<long long>(need) * 2 * ch > roomBeforeLeft
        || endAfter * ch > roomAfter + originShift + static_cast<long long>(d > 0 ? d : 0) * ch)
        return 0; // the filter would not fit the history
    // For L = 10 and ratio 0.5 the margin grows from 22 to 23, so d is 1: origin steps back one
    // frame, and the sample that was frame 22 becomes frame 23. Read position, current position
    // and time must follow together, or they would point at other samples.
    if (d > 0) {
        margin = need;
        readPosition += d;
        nowPosition += d;
        origin -= static_cast<std::ptrdiff_t>(d) * ch;
        originShift += d * ch;
        time += d;
    }
    numChannels = ch;

    // 2.-3. Append the input.
    const int writeFrame = readPosition + carry;
    if (n > 0)
        std::memcpy(origin + static_cast<std::ptrdiff_t>(writeFrame) * ch, in,
                    sizeof(Sample) * static_cast<std::size_t>(n) * ch);
    // m is how many input frames the time may advance in this call. The first call holds back one
    // margin, so the right wing of the last output still finds input.
    int m = n + carry;
    if (firstCall) {
        m -= margin;
        firstCall = false;
    }
    const int end = writeFrame + n;

    // 4. Every channel from the same starting time.
    const int k = outputCountFor(m, ratio);
    // Table positions per input frame: 32768 for ratios of 1 and above, and 16384 at 0.5, which
    // makes the filter twice as wide.
    const int step = static_cast<int>(std::min(ratio * 256.0f, 256.0f) * 128.0f + 0.5f);
    const StepReal<Sample> dt = StepReal<Sample>(1) / static_cast<StepReal<Sample>>(ratio);
    double reached = time;
    // The member time stays untouched until the loop ends, because each channel has to start from
    // it; all of them reach the same value.
    for (int c = 0; c < ch; ++c)
        reached = interpolateRun(time, dt, c, ch, ratio, step, out, k);
    time = reached;

    // 5. Advance the time origin, removing whole samples of drift.
    nowPosition += m;
    // Input held beyond the two margins, added to the next call's m. It goes negative when the
    // time has run ahead: end 50, m 5 and margin 23 leave -1, so the next call advances one frame
    // less.
    carry = end - m - 2 * margin;
    time -= m;
    // Outputs need not end exactly m frames on. At ratio 0.5 with margin 23 and m = 5, three
    // outputs take the time from 23 to 29; subtracting m leaves 24, so creep is 1 and the time
    // returns to 23. A part of a frame stays in time for the next call.
    creep = static_cast<int>(time - margin);
    if (creep != 0) {
        nowPosition += creep;
        time -= creep;
    }

    // 6. Move the history back so that "now" sits at frame `margin` again.
    const int shift = nowPosition - margin;
    // With L = 10, ratio 1 and a first call of 100 frames, end is 122 and the current position
    // 100, so shift is 78 and 66 frames move: 56 to 121 become -22 to 43. The ranges overlap,
    // hence memmove. The read position becomes 66 - 100 + 78 = 44, the first free frame.
    const int framesToMove = end - shift + margin;
    if (framesToMove > 0 && shift != 0)
        std::memmove(origin - static_cast<std::ptrdiff_t>(margin) * ch,
                     origin + static_cast<std::ptrdiff_t>(shift - margin) * ch,
                     sizeof(Sample) * static_cast<std::size_t>(framesToMove) * ch);

    // 7.
    readPosition = 3 * margin - nowPosition + m;
    nowPosition = margin;
    lastOutputCount = k;
    return k;
}

// Delivers at most wanted frames per channel and queues any surplus for later calls. A shorter
// result means that the queue and the new output together were not enough; the rest of the
// caller's buffer is left unwritten.
template <typename Sample>
int CResampleTyped<Sample>::processToFixedOutputSize(const float* in, float* outRaw, float inRate,
                                                     float outRate, int ch, int n, int wanted)
{
    if (ch < 1 || ch > createdChannels || wanted < 0)
        return 0;
    // Room for what is already waiting plus everything this call produces.
    const long long needed = std::max<long long>(static_cast<long long>(wanted) + 256,
                                                 static_cast<long long>(overflowCount) + getOutputSize(n, inRate, outRate))
                             * ch;
    if (needed > std::numeric_limits<int>::max())
        return 0;
    if (overflowCapacity < needed) {
        // Float buffers follow the alignment of the kernel level in use. The buffer is reallocated
        // rather than replaced because waiting frames sit at its front.
        const std::size_t alignment = sizeof(Sample) == 4 ? floatAlignmentForLevel(kernelLevel) : 8;
        overflow = static_cast<Sample*>(
            reallocateAligned(overflow, sizeof(Sample) * static_cast<std::size_t>(needed), alignment));
        overflowCapacity = static_cast<int>(needed);
    }
    // New output goes behind the waiting frames, which keeps the stream in order.
    const int produced = process(in, reinterpret_cast<float*>(overflow + static_cast<std::ptrdiff_t>(overflowCount) * ch),
                                 inRate, outRate, ch, n);
    const int available = overflowCount + produced;
    const int given = std::min(available, wanted);
    auto* out = reinterpret_cast<Sample*>(outRaw);
    std::memcpy(out, overflow, sizeof(Sample) * static_cast<std::size_t>(given) * ch);
    // With 30 waiting, 100 produced and 120 wanted, 10 frames remain and move to the front. With
    // 150 wanted, all 130 are given and the queue empties.
    const int rest = available - wanted;
    if (rest >= 0) {
        overflowCount = rest;
        std::memmove(overflow, overflow + static_cast<std::ptrdiff_t>(wanted) * ch,
                     sizeof(Sample) * static_cast<std::size_t>(rest) * ch);
        return wanted;
    }
    overflowCount = 0;
    return given;
}

// The member templates are defined in this source file, so these two instantiations supply the
// code that other files link to.
template class CResampleTyped<float>;
template class CResampleTyped<std::int16_t>;

// Checks the arguments, builds the core for the sample type and initialises it. A bad length, size
// or channel count leaves *out as it was, while an unknown type or failed init leaves it null. On
// success the caller owns the object and releases it with destroyInstance.
int CResampleBase::createInstance(CResampleBase** out, int interpolatorLength, int maxInputFrames,
                                  int numChannels, int type, bool reserved)
{
    if (interpolatorLength < 1 || interpolatorLength > 120)
        return kFoundationInvalidParameter;
    // Does nothing if the kernel table is already set up, and sets it up for callers that run
    // before its static initialiser.
    initKernelTable(-1);
    if (out == nullptr || maxInputFrames < 0 || numChannels < 1)
        return kFoundationInvalidParameter;
    *out = nullptr;
    // The smart pointer frees a half-built core on the early returns below; ownership passes to
    // the caller only after init has succeeded.
    std::unique_ptr<CResampleBase> core;
    if (type == kFloat)
        core = std::make_unique<CResampleFloat>(interpolatorLength, maxInputFrames, numChannels, reserved);
    else if (type == kInt16)
        core = std::make_unique<CResampleInt>(interpolatorLength, maxInputFrames, numChannels, reserved);
    else
        return kFoundationInvalidParameter;
    const int status = core->init();
    if (status != kFoundationOk)
        return status;
    *out = core.release();
    return kFoundationOk;
}

