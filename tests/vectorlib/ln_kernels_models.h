#pragma once

// Scalar models of the logarithm kernels of vectorlib/ln_kernels.h: the
// single-precision steps of explog_models.h with the kernels' blocking,
// scaling, integer conversion and flagged elements.

#include "explog_models.h"

#include "vectorlib/ln_kernels.h"

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <vector>

// The elements that share a division: with `blocked`, blocks of eight from
// `head` (elements k and k + 4 of a block are partners); -1 elsewhere.
inline std::vector<std::ptrdiff_t> lnPartners(std::size_t n, bool blocked, std::size_t head)
{
    std::vector<std::ptrdiff_t> partner(n, -1);
    if (!blocked || n < 32)
        return partner;
    for (std::size_t g = head; g + 8 <= n; g += 8) {
        for (std::size_t k = 0; k < 4; ++k) {
            partner[g + k] = static_cast<std::ptrdiff_t>(g + 4 + k);
            partner[g + 4 + k] = static_cast<std::ptrdiff_t>(g + k);
        }
    }
    return partner;
}

// Elements before `address` reaches 16-byte alignment.
inline std::size_t lnHead(std::uintptr_t address, std::size_t elementBytes)
{
    return (16 - address % 16) % 16 / elementBytes;
}

// The float value y of every element before integer conversion or the
// settling of flagged elements; `mult` is used when `scaled`.
inline std::vector<float> lnValues(const std::vector<float>& x, const std::vector<std::ptrdiff_t>& partner, bool scaled,
                                   float mult)
{
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const LnReduced r = lnReduce(x[i]);
        float s;
        if (partner[i] < 0) {
            s = (r.y - 1.0f) / (r.y + 1.0f);
        } else {
            const LnReduced other = lnReduce(x[static_cast<std::size_t>(partner[i])]);
            const float w = 1.0f / ((r.y + 1.0f) * (other.y + 1.0f));
            s = ((r.y - 1.0f) * (other.y + 1.0f)) * w;
        }
        const float z = s * s;
        const float p = (((0.23762456f * z + 0.28525382f) * z + 0.40000597f) * z + 0.6666666f) * z + 2.0f;
        const float k = static_cast<float>(r.e);
        y[i] = scaled ? p * (s * mult) + k * (mult * 0.6931472f) : p * s + k * 0.6931472f;
    }
    return y;
}

inline std::int32_t lnFirstCode(std::int32_t code, bool zero)
{
    return code != 0 ? code : zero ? 2 : 4;
}

// The out-of-place float kernel.
inline std::vector<float> lnF32Model(const std::vector<float>& x, bool blocked, std::size_t head, std::int32_t& code)
{
    std::vector<float> y = lnValues(x, lnPartners(x.size(), blocked, head), false, 1.0f);
    code = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const LnReduced r = lnReduce(x[i]);
        if (r.e >= -62 && r.e <= 63)
            continue;
        const std::uint32_t v = bitsOf(x[i]);
        if (v == 0 || (v & 0x80000000u) != 0) {
            y[i] = v == 0 ? -INFINITY : fromBits(0xffc00000u);
            code = lnFirstCode(code, v == 0);
        } else if ((v & 0x7f800000u) == 0x7f800000u) {
            y[i] = x[i];
        }
    }
    return y;
}

// A scaled integer kernel: Out is int32_t or int16_t.
template <class Out, class In>
std::vector<Out> lnScaledModel(const std::vector<In>& x, bool blocked, std::size_t head, float mult, std::int32_t& code)
{
    std::vector<float> xf(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        xf[i] = static_cast<float>(x[i]);  // round to nearest, as the default SSE mode
    const std::vector<float> y = lnValues(xf, lnPartners(x.size(), blocked, head), true, mult);
    std::vector<Out> out(x.size());
    code = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] <= 0) {
            out[i] = sizeof(Out) == 4 ? INT32_MIN : INT16_MIN;
            code = lnFirstCode(code, x[i] == 0);
            continue;
        }
        const float clamped = std::fmax(std::fmin(y[i], 2147483520.0f), -2147483520.0f);
        const auto n = static_cast<std::int64_t>(std::nearbyint(clamped));
        out[i] = static_cast<Out>(sizeof(Out) == 4 ? n : std::clamp<std::int64_t>(n, INT16_MIN, INT16_MAX));
    }
    return out;
}
