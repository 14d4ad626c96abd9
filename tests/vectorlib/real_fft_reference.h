#pragma once

// Test-side models for the real-FFT kernels, beside the double-precision
// reference transforms of real_fft_dft.h: the bit reversal, buffers at chosen
// alignments, and the radix sequences of the three builds written out as a
// table (so that a kernel whose pass sequence drifts from the documented one
// fails against its twiddles).

#include "real_fft_builds.h"
#include "real_fft_dft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fftref {

using BuildKind = FftKind;

inline std::uint32_t reverseBits(std::uint32_t x, int bits)
{
    std::uint32_t r = 0;
    for (int b = 0; b < bits; ++b)
        r |= ((x >> b) & 1u) << (bits - 1 - b);
    return r;
}

inline int log2Of(std::size_t n)
{
    int m = 0;
    while ((std::size_t{1} << m) < n)
        ++m;
    return m;
}

// Interleaved complex values in bit-reversed order: value i is value rev(i).
inline std::vector<float> bitReversedOrder(const std::vector<float>& x)
{
    const std::size_t n = x.size() / 2;
    const int m = log2Of(n);
    std::vector<float> out(x.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = reverseBits(static_cast<std::uint32_t>(i), m);
        out[2 * i] = x[2 * r];
        out[2 * i + 1] = x[2 * r + 1];
    }
    return out;
}

// Largest error against the reference, relative to the root-mean-square of
// the reference values.
inline double relativeError(const std::vector<float>& got, const std::vector<ComplexD>& ref)
{
    double worst = 0.0;
    double power = 0.0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        worst = worseError(worst, std::abs(ComplexD(got[2 * i], got[2 * i + 1]) - ref[i]));
        power += std::norm(ref[i]);
    }
    return worst / std::sqrt(power / static_cast<double>(ref.size()));
}

// Floats at a chosen byte offset from a 64-byte boundary.
class Buffer
{
public:
    Buffer(std::size_t floats, std::size_t offsetBytes) : storage_(floats * 4 + 128), offset_(offsetBytes)
    {
        count_ = floats;
    }

    float* data()
    {
        const auto base = reinterpret_cast<std::uintptr_t>(storage_.data());
        return reinterpret_cast<float*>(storage_.data() + ((64 - base % 64) % 64) + offset_);
    }

    void assign(const std::vector<float>& values) { std::memcpy(data(), values.data(), values.size() * 4); }

    std::vector<float> read() { return std::vector<float>(data(), data() + count_); }

private:
    std::vector<unsigned char> storage_;
    std::size_t offset_;
    std::size_t count_;
};

// Radix of the passes after the first radix-4 pass, for m = 6 ... 18, and in
// the SSE builds for m = 3 ... 5 (8 points take no passes after the first).
inline std::string radixSequence(BuildKind build, int m)
{
    if (m < 6)
        return m == 3 ? "" : m == 4 ? "4" : "8";
    static const char* const avx[] = {"44", "48", "444", "484", "488", "4844", "44444", "48444",
                                      "444444", "484444", "4444444", "4844444", "44444444"};
    static const char* const sse41[] = {"44", "48", "88", "448", "488", "888", "4488", "4888",
                                        "8888", "44888", "48888", "88888", "448888"};
    static const char* const sse3[] = {"44", "84", "444", "484", "884", "888", "4884", "8884",
                                       "8888", "48884", "48888", "488844", "488884"};
    const char* const* table = build == BuildKind::Avx ? avx : build == BuildKind::Sse4 ? sse41 : sse3;
    return table[m - 6];
}

// The radix twiddle table of a build for 2^m points: per pass after the
// first, per run of w positions, per weight k = 1 ... R-1, w cosines then w
// negated sines of 2 pi k p / (R L); w is 8 in the AVX build beyond span 4.
inline std::vector<float> radixTwiddles(BuildKind build, int m)
{
    std::vector<float> table;
    std::size_t span = 4;
    for (char c : radixSequence(build, m)) {
        const int radix = c - '0';
        const std::size_t w = (build == BuildKind::Avx && span > 4) ? 8 : 4;
        for (std::size_t p0 = 0; p0 < span; p0 += w) {
            for (int k = 1; k < radix; ++k) {
                for (std::size_t p = p0; p < p0 + w; ++p)
                    table.push_back(static_cast<float>(std::cos(2.0 * M_PI * k * p / (radix * span))));
                for (std::size_t p = p0; p < p0 + w; ++p)
                    table.push_back(static_cast<float>(-std::sin(2.0 * M_PI * k * p / (radix * span))));
            }
        }
        span *= radix;
    }
    return table;
}

// The plain bit-reverse table for 2^m points: 2 rev_(m-2)(i) for i < 2^m / 4,
// then 0.
inline std::vector<std::int32_t> bitReverseTable(int m)
{
    const std::size_t quarter = std::size_t{1} << (m - 2);
    std::vector<std::int32_t> t(quarter + 1, 0);
    for (std::size_t i = 0; i < quarter; ++i)
        t[i] = static_cast<std::int32_t>(2 * reverseBits(static_cast<std::uint32_t>(i), m - 2));
    return t;
}

// The radix tables of one build and size and work memory for the stages,
// aligned as the entry points align them.
struct StageTables
{
    StageTables(BuildKind kind, int m)
        : n(std::size_t{1} << m),
          twiddleValues(radixTwiddles(kind, m)),
          twiddles(std::max<std::size_t>(twiddleValues.size(), 1), 0),
          bitReverse(bitReverseTable(m)),
          work(2 * n, 0)
    {
        if (!twiddleValues.empty())  // eight points take no twiddles
            twiddles.assign(twiddleValues);
    }

    std::size_t n;
    std::vector<float> twiddleValues;
    Buffer twiddles;
    std::vector<std::int32_t> bitReverse;
    Buffer work;
};

}  // namespace fftref
