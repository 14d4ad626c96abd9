#pragma once

// Whole transforms of the large orders checked against spectra known in
// closed form: a few impulses, whose spectrum is a sum of exponentials that
// each bin gets on the fly in double precision, so even the 2^28-point
// transforms need no stored reference.  The impulses sit where every twiddle
// slot of every combination stage, in every level, multiplies a nonzero leg.

#include "real_fft_dft.h"
#include "real_fft_large_order.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

inline double peakResidentGiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / (1024.0 * 1024.0);
}

struct Impulse
{
    std::size_t at;
    double value;
};

// The largest difference between the packed spectrum and scale * X, X[k] =
// sum of value e^(-2 pi i k at / N), relative to scale * sum |value|.  The
// phases k * at are reduced modulo N in integers; the exponentials are
// stepped by multiplication (written out in real arithmetic, which runs
// several times faster than the complex type's) and set afresh every 1024
// bins.
inline double sparseSpectrumError(const float* packed, std::size_t N, const std::vector<Impulse>& impulses,
                                  double scale)
{
    const double twoPi = 6.283185307179586476925;
    const std::size_t count = impulses.size();
    std::vector<double> value(count), stepRe(count), stepIm(count), re(count), im(count);
    const auto exact = [&](std::size_t k, std::size_t i, double& c, double& s) {
        const auto phase = static_cast<std::size_t>((static_cast<unsigned __int128>(k) * impulses[i].at) % N);
        const double angle = -twoPi * static_cast<double>(phase) / static_cast<double>(N);
        c = std::cos(angle);
        s = std::sin(angle);
    };
    double total = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        value[i] = impulses[i].value * scale;
        total += std::abs(impulses[i].value);
        exact(1, i, stepRe[i], stepIm[i]);
    }
    double error = 0.0;
    for (std::size_t k = 0; k <= N / 2; ++k) {
        if (k % 1024 == 0 || k == N / 2)
            for (std::size_t i = 0; i < count; ++i)
                exact(k, i, re[i], im[i]);
        double xRe = 0.0;
        double xIm = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            xRe += value[i] * re[i];
            xIm += value[i] * im[i];
        }
        if (k == 0) {
            error = worseError(error, std::abs(packed[0] - xRe));
        } else if (k == N / 2) {
            error = worseError(error, std::abs(packed[1] - xRe));
        } else {
            error = worseError(error, std::abs(packed[2 * k] - xRe));
            error = worseError(error, std::abs(packed[2 * k + 1] - xIm));
        }
        for (std::size_t i = 0; i < count; ++i) {
            const double r = re[i] * stepRe[i] - im[i] * stepIm[i];
            im[i] = re[i] * stepIm[i] + im[i] * stepRe[i];
            re[i] = r;
        }
    }
    return error / (scale * total);
}

// The radices of a level's combination stages for s bits: radix 4 while 2, 4
// or 6 bits are left, else radix 8.
inline std::vector<std::size_t> stageRadices(std::int32_t split)
{
    std::vector<std::size_t> radices;
    for (std::int32_t left = split; left > 0; left -= radices.back() == 4 ? 2 : 3)
        radices.push_back(left == 2 || left == 4 || left == 6 ? 4 : 8);
    return radices;
}

// Row i of eight in a level of s bits: stage k sees the row as leg digit k
// (rows spaced by the product of the earlier radices), and the digits are
// chosen so that across the eight rows each stage meets every leg, hence
// every twiddle slot, with no row used twice.
inline std::size_t coveringRow(std::int32_t split, std::size_t i)
{
    std::size_t row = 0;
    std::size_t spacing = 1;
    std::size_t stage = 0;
    for (std::size_t radix : stageRadices(split)) {
        row += ((i + stage * (i / radix)) % radix) * spacing;
        spacing *= radix;
        ++stage;
    }
    return row;
}

inline std::size_t reversed(std::size_t x, std::int32_t bits)
{
    std::size_t r = 0;
    for (std::int32_t b = 0; b < bits; ++b)
        r |= ((x >> b) & 1) << (bits - 1 - b);
    return r;
}

// Eight impulses of the real input of 2^order points.  After the bit
// reversal, run r of a level of s bits holds the complex values at r' + 2^s t
// with r' the reversal of r, so an impulse at complex index
// rev(row) + 2^s (rev(lower row) + 2^s' t) lies in the chosen row of the top
// level and of the level below it (when the order has two), and at base
// position t.  Even and odd real positions alternate, so the impulses fall on
// both parts of the complex values.
inline std::vector<Impulse> coveringImpulses(const FftBuild& build, std::int32_t order)
{
    static const double values[] = {1.0, -0.75, 0.5, 0.875, -0.625, 0.375, -0.8125, 0.25};
    const std::int32_t m = order - 1;
    const std::int32_t topSplit = levelShape(build, m).split;
    const std::int32_t below = m - topSplit;
    const bool twoLevels = below > largeKernels(build).baseOrder;
    const std::int32_t lowerSplit = twoLevels ? levelShape(build, below).split : 0;
    const std::int32_t baseOrder = below - lowerSplit;
    const std::size_t base = std::size_t{1} << baseOrder;
    std::vector<Impulse> impulses;
    for (std::size_t i = 0; i < 8; ++i) {
        // Both ends of the base transform, odd positions between.
        const std::size_t t = i == 0 ? 0 : i == 7 ? base - 1 : ((2 * i + 1) * 0x9E3779B1u) & (base - 1);
        std::size_t index = t;
        if (twoLevels)
            index = reversed(coveringRow(lowerSplit, i), lowerSplit) + (index << lowerSplit);
        index = reversed(coveringRow(topSplit, i), topSplit) + (index << topSplit);
        impulses.push_back({2 * index + (i & 1), values[i]});
    }
    return impulses;
}

// Forward then inverse, both in place, on the impulses of coveringImpulses:
// once scaled forward by 1/N and once scaled inverse by 1/N, so each
// direction runs scaled and unscaled.  Every bin of the spectrum is checked
// against the closed form, and every sample of the round trip against the
// input.  One array, in place; the spec memory is set up twice in one place
// and the init buffer freed at once: at order 28 the 1 GiB array, about
// 0.5 GiB of spec and, while setting up, 0.25 GiB of init buffer.
inline void checkSparseTransforms(const FftBuild& build, std::int32_t order)
{
    const std::size_t N = std::size_t{1} << order;
    const std::vector<Impulse> impulses = coveringImpulses(build, order);
    double total = 0.0;
    for (const Impulse& p : impulses)
        total += std::abs(p.value);
    std::int32_t specBytes = 0, initBytes = 0, workBytes = 0;
    ASSERT_EQ(build.getSize(order, vpFftNoScale, 1, &specBytes, &initBytes, &workBytes), vpOk);
    std::unique_ptr<std::uint8_t[]> specMem(new std::uint8_t[static_cast<std::size_t>(specBytes)]);
    std::unique_ptr<std::uint8_t[]> work(new std::uint8_t[static_cast<std::size_t>(workBytes)]);
    std::unique_ptr<float[]> x(new float[N]);
    const double bound = 1.5e-7 * (order + 2);
    for (const std::int32_t flag : {vpFftScaleForwardByN, vpFftScaleInverseByN}) {
        VpRealFftSpec* spec = nullptr;
        {
            std::unique_ptr<std::uint8_t[]> init(new std::uint8_t[static_cast<std::size_t>(initBytes)]);
            ASSERT_EQ(build.init(&spec, order, flag, 1, specMem.get(), init.get()), vpOk);
        }
        std::fill(x.get(), x.get() + N, 0.0f);
        for (const Impulse& p : impulses)
            x[p.at] = static_cast<float>(p.value);
        ASSERT_EQ(build.forward(x.get(), x.get(), spec, work.get()), vpOk);
        const double forwardScale = spec->scaleForward != 0 ? static_cast<double>(spec->scale) : 1.0;
        const double forwardError = sparseSpectrumError(x.get(), N, impulses, forwardScale);

        // One of the directions scales by 1/N: the round trip is the input.
        ASSERT_EQ(build.inverse(x.get(), x.get(), spec, work.get()), vpOk);
        for (const Impulse& p : impulses)
            x[p.at] -= static_cast<float>(p.value);
        double roundTripError = 0.0;
        for (std::size_t j = 0; j < N; ++j)
            roundTripError = worseError(roundTripError, std::abs(x[j]));
        roundTripError /= total;

        const char* const scaled = flag == vpFftScaleForwardByN ? "forward" : "inverse";
        EXPECT_LT(forwardError, bound) << build.name << " order " << order << ", " << scaled << " scaled";
        EXPECT_LT(roundTripError, bound) << build.name << " order " << order << ", " << scaled << " scaled";
        std::printf("%s order %d, %s scaled: forward %.3g, round trip %.3g (relative to the sum of the impulses); "
                    "peak resident %.2f GiB\n",
                    build.name, order, scaled, forwardError, roundTripError, peakResidentGiB());
    }
}
