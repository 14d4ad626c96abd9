#pragma once

// Scalar models of the exponential and the logarithm, step by step in float
// (the exponential on this processor's reciprocal estimate, as the kernels
// use it), and sweeps over float inputs that compare every build with the
// models and with double precision.

#include "build_fixture.h"
#include "placed_floats.h"

#include "vectorlib/explog.h"

#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

inline float fromBits(std::uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

inline float expModel(float x)
{
    const std::uint32_t v = bitsOf(x);
    if (x <= -87.33650207519531f)
        return 0.0f;
    if (static_cast<std::int32_t>(v) > 0x42ae3333)
        return fromBits((v & 0x7fc00000u) == 0x7fc00000u ? 0x7fc00000u : 0x7f800000u);
    const float t = x * 1.442695f + 12582912.0f;
    const float k = t - 12582912.0f;
    const float power = fromBits(((bitsOf(t) & 0xffffu) << 23) + 0x3f800000u);
    const float r = (x - k * 0.693359375f) + k * 0.00021219444f;
    const float p = r * r + 10.0f;
    const float a = (p + 50.0f) * r;
    const float b = 12.0f * p;
    const float numerator = a + b;
    const float denominator = b - a;
    float q = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(denominator)));
    q = q * (2.0f - denominator * q);
    return (q * numerator) * power;
}

struct LnReduced
{
    std::int32_t e;
    float y;
};

inline LnReduced lnReduce(float x)
{
    const std::uint32_t v = bitsOf(x);
    std::int32_t e = static_cast<std::int32_t>((v & 0xff800000u) - 0x3f000000u) >> 23;
    const std::uint32_t f = v & 0x7fffffu;
    if (f < 0x3504f2u)
        return {e - 1, fromBits(f | 0x3f800000u)};
    return {e, fromBits(f | 0x3f000000u)};
}

inline float lnFrom(float s, std::int32_t e)
{
    const float z = s * s;
    return ((((0.23762456f * z + 0.28525382f) * z + 0.40000597f) * z + 0.6666666f) * z + 2.0f) * s +
           static_cast<float>(e) * 0.6931472f;
}

struct LnModelResult
{
    std::vector<float> values;
    VpStatus status;
};

// The whole of vpLnInPlaceF32 on values seen at `address`: chunks of 256, the
// paired quotients of each chunk's 16-byte aligned body, the settlement of
// the picked elements and the first offence.
inline LnModelResult lnModel(const std::vector<float>& x, std::uintptr_t address)
{
    LnModelResult out{x, vpOk};
    int kept = 0;
    for (std::size_t at = 0; at < x.size(); at += 256) {
        const std::size_t n = std::min<std::size_t>(256, x.size() - at);
        const std::uintptr_t chunk = address + 4 * at;
        std::vector<std::ptrdiff_t> partner(n, -1);
        if (n >= 32 && chunk % 4 == 0) {
            const std::size_t head = (16 - chunk % 16) % 16 / 4;
            const std::size_t body = (n - head) / 8 * 8;
            for (std::size_t g = head; g < head + body; g += 8)
                for (std::size_t k = 0; k < 4; ++k) {
                    partner[g + k] = static_cast<std::ptrdiff_t>(g + 4 + k);
                    partner[g + 4 + k] = static_cast<std::ptrdiff_t>(g + k);
                }
        }
        int offence = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const float xi = x[at + i];
            const LnReduced r = lnReduce(xi);
            float s;
            if (partner[i] < 0) {
                s = (r.y - 1.0f) / (r.y + 1.0f);
            } else {
                const LnReduced other = lnReduce(x[at + partner[i]]);
                const float w = 1.0f / ((r.y + 1.0f) * (other.y + 1.0f));
                s = ((r.y - 1.0f) * (other.y + 1.0f)) * w;
            }
            float result = lnFrom(s, r.e);
            const std::uint32_t v = bitsOf(xi);
            if (r.e < -62 || r.e > 63) {
                if (v == 0) {
                    result = -INFINITY;
                    offence = offence == 0 ? 2 : offence;
                } else if ((v & 0x80000000u) != 0) {
                    result = fromBits(0xffc00000u);
                    offence = offence == 0 ? 4 : offence;
                } else if ((v & 0x7fc00000u) == 0x7fc00000u) {
                    result = xi;
                }
            }
            out.values[at + i] = result;
        }
        kept = kept == 0 ? offence : kept;
    }
    out.status = kept == 0 ? vpOk : kept == 2 ? vpWarnLnZero : vpWarnLnNegative;
    return out;
}

// ---------------------------------------------------------------- sweeps

// Bounds on the error against double precision, in units of the last place
// of the exact result's binade: the worst of the sweep over every float on
// this machine, rounded up (exp 4.734 at -8.837e-6, where the result lies just
// below 1; ln 4.434 in chunk bodies and 2.845 with the plain division, both
// near 1.13, where the result is small and the quotient's rounding shows).
// The bodies' shared quotients are rounded more often than the plain division.
constexpr double kExpUlpBound = 5.0;
constexpr double kLnBodyUlpBound = 4.5;
constexpr double kLnUlpBound = 3.0;

using InPlaceFn = VpStatus (*)(float*, std::int32_t) noexcept;

struct ExpLnBuild : BuildInfo
{
    InPlaceFn exp;
    InPlaceFn ln;
};

inline const ExpLnBuild kExpLnBuilds[] = {
    {{"avx", kAvxBuildNeeds}, vpAvx::vpExpInPlaceF32, vpAvx::vpLnInPlaceF32},
    {{"sse41", kSse41BuildNeeds}, vpSse41::vpExpInPlaceF32, vpSse41::vpLnInPlaceF32},
    {{"sse3", kSse3BuildNeeds}, vpSse3::vpExpInPlaceF32, vpSse3::vpLnInPlaceF32},
};

// Distance of a float result from the exact value in units of the last place
// of the exact value's float binade (subnormal spacing below 2^-126).
inline double ulpError(float got, double exact)
{
    const double magnitude = std::fabs(exact);
    int exponent = 0;
    std::frexp(magnitude, &exponent);  // magnitude in [2^(exponent-1), 2^exponent)
    const double ulp = std::ldexp(1.0, std::max(exponent - 1, -126) - 23);
    return std::fabs(static_cast<double>(got) - exact) / ulp;
}

struct SweepResult
{
    std::uint64_t inputs = 0;
    std::uint64_t modelMismatches = 0;  // results that differ from the model
    std::uint64_t buildMismatches = 0;  // results that differ between builds
    double worstUlp = 0.0;               // over the inputs with a normal, finite result
    float worstInput = 0.0f;
};

// Runs every build the processor has over the floats whose encodings are
// first, first + stride, ... up to last, in arrays of 4096 at a 16-byte
// boundary plus `offsetBytes` (which puts the logarithm's elements in chunk
// bodies or not).
template <class Model, class Exact, class Counted>
SweepResult sweep(bool exponential, std::uint32_t first, std::uint32_t last, std::uint32_t stride,
                  std::size_t offsetBytes, const Model& model, const Exact& exact, const Counted& counted)
{
    SweepResult result;
    constexpr std::size_t kBatch = 4096;
    std::vector<float> inputs;
    inputs.reserve(kBatch);
    auto flush = [&] {
        if (inputs.empty())
            return;
        std::vector<float> reference;
        const std::vector<float>* expected = nullptr;
        std::vector<float> firstBuild;
        bool haveFirst = false;
        const std::uintptr_t address = 0x1000 + offsetBytes;  // only its alignment matters to the model
        const std::vector<float> modelled = model(inputs, address);
        for (const ExpLnBuild& build : kExpLnBuilds) {
            if (!processorRuns(build.required))
                continue;
            PlacedFloats data(inputs, offsetBytes);
            (exponential ? build.exp : build.ln)(data.data(), static_cast<std::int32_t>(inputs.size()));
            const std::vector<float> got = data.values();
            if (!haveFirst) {
                firstBuild = got;
                haveFirst = true;
            }
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                if (!sameFloat(got[i], modelled[i]))
                    ++result.modelMismatches;
                if (!sameFloat(got[i], firstBuild[i]))
                    ++result.buildMismatches;
            }
            expected = &firstBuild;
        }
        if (expected != nullptr) {
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                if (!counted(inputs[i]))
                    continue;
                const double e = ulpError((*expected)[i], exact(static_cast<double>(inputs[i])));
                if (e > result.worstUlp) {
                    result.worstUlp = e;
                    result.worstInput = inputs[i];
                }
            }
        }
        result.inputs += inputs.size();
        inputs.clear();
    };
    for (std::uint64_t bits = first; bits <= last; bits += stride) {
        inputs.push_back(fromBits(static_cast<std::uint32_t>(bits)));
        if (inputs.size() == kBatch)
            flush();
    }
    flush();
    return result;
}

inline std::vector<float> expModelOf(const std::vector<float>& x, std::uintptr_t)
{
    std::vector<float> out(x.size());
    std::transform(x.begin(), x.end(), out.begin(), expModel);
    return out;
}

inline std::vector<float> lnModelOf(const std::vector<float>& x, std::uintptr_t address)
{
    return lnModel(x, address).values;
}

// Inputs whose exact result is a normal float that the operation is meant to
// approximate: the exponential between its limits, the logarithm of positive
// normal finite values.
inline bool expCounted(float x)
{
    return x > -87.33650207519531f && x <= 87.1f;
}

inline bool lnCounted(float x)
{
    return std::isnormal(x) && x > 0.0f && x != 1.0f;
}

inline SweepResult sweepExp(std::uint32_t stride)
{
    const auto exact = [](double x) { return std::exp(x); };
    SweepResult positive = sweep(true, 0x00000000u, 0x7fffffffu, stride, 0, expModelOf, exact, expCounted);
    const SweepResult negative = sweep(true, 0x80000000u, 0xffffffffu, stride, 4, expModelOf, exact, expCounted);
    positive.inputs += negative.inputs;
    positive.modelMismatches += negative.modelMismatches;
    positive.buildMismatches += negative.buildMismatches;
    if (negative.worstUlp > positive.worstUlp) {
        positive.worstUlp = negative.worstUlp;
        positive.worstInput = negative.worstInput;
    }
    return positive;
}

// offsetBytes 0: the elements fall in chunk bodies (paired quotients) apart
// from each chunk's tail; 1: no chunk has a body (plain division throughout).
inline SweepResult sweepLn(std::uint32_t stride, std::size_t offsetBytes)
{
    const auto exact = [](double x) { return std::log(x); };
    return sweep(false, 0x00000000u, 0xffffffffu, stride, offsetBytes, lnModelOf, exact, lnCounted);
}
