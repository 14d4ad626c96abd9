// Radix-8 and radix-4 butterfly passes over a gathered column block of the
// large-order path, compiled once per build on the build's widest register
// (V = 8 lanes in the AVX build, 4 in the SSE builds).
//
// A block holds m groups of R rows of o values, each row in split blocks of
// V values (V real parts, then V imaginary parts).  Row r of a group holds
// leg rev(r); leg j is multiplied by the twiddle of slot j, and the R-point
// transform of the legs is stored back in natural order.
//
// The inverse passes are the forward ones on the values with real and
// imaginary parts exchanged: exchanging the parts turns a value z into
// i conj(z), so the forward arithmetic computes, operation for operation, the
// conjugate pass (conjugated twiddles, every rotation turned the other way).

#include "FftBuild.h"

#include "FftLarge.h"
#include "FftVectors.h"

#include <cstddef>

namespace VP_NS {
namespace {

using Wide = fft::WideVec;
using T = Wide::Type;
constexpr std::size_t V = Wide::width;

// 0.70710677, the float nearest sqrt(1/2) from below.
constexpr float kHalfSqrt2 = __builtin_bit_cast(float, 0x3F3504F3u);

struct Cx
{
    T re;
    T im;
};

template <bool Inverse>
[[gnu::always_inline]] inline Cx load(const float* p)
{
    const T a = Wide::loadu(p);
    const T b = Wide::loadu(p + V);
    return Inverse ? Cx{b, a} : Cx{a, b};
}

template <bool Inverse>
[[gnu::always_inline]] inline void store(float* p, Cx x)
{
    Wide::storeu(p, Inverse ? x.im : x.re);
    Wide::storeu(p + V, Inverse ? x.re : x.im);
}

// A stored twiddle (its real parts, then its imaginary parts).
[[gnu::always_inline]] inline Cx loadTwiddle(const float* p)
{
    return Cx{Wide::loadu(p), Wide::loadu(p + V)};
}

[[gnu::always_inline]] inline Cx add(Cx x, Cx y)
{
    return {Wide::add(x.re, y.re), Wide::add(x.im, y.im)};
}

[[gnu::always_inline]] inline Cx sub(Cx x, Cx y)
{
    return {Wide::sub(x.re, y.re), Wide::sub(x.im, y.im)};
}

// (a + bi)(c + di) = (ac - bd) + (bc + ad)i.
[[gnu::always_inline]] inline Cx mul(Cx x, Cx t)
{
    return {Wide::sub(Wide::mul(x.re, t.re), Wide::mul(x.im, t.im)),
            Wide::add(Wide::mul(x.im, t.re), Wide::mul(x.re, t.im))};
}

// -i z and +i z: the parts exchanged, one of them negated.
[[gnu::always_inline]] inline Cx minusI(Cx z)
{
    return {z.im, Wide::sub(Wide::broadcast(0.0f), z.re)};
}

// x - i d and x + i d.
[[gnu::always_inline]] inline Cx subI(Cx x, Cx d)
{
    return {Wide::add(x.re, d.im), Wide::sub(x.im, d.re)};
}

[[gnu::always_inline]] inline Cx addI(Cx x, Cx d)
{
    return {Wide::sub(x.re, d.im), Wide::add(x.im, d.re)};
}

// The 4-point transform of z0 ... z3 (natural order), w = -i.
[[gnu::always_inline]] inline void dft4(Cx z0, Cx z1, Cx z2, Cx z3, Cx y[4])
{
    const Cx s02 = add(z0, z2);
    const Cx d02 = sub(z0, z2);
    const Cx s13 = add(z1, z3);
    const Cx d13 = sub(z1, z3);
    y[0] = add(s02, s13);
    y[2] = sub(s02, s13);
    y[1] = subI(d02, d13);
    y[3] = addI(d02, d13);
}

// The 8-point transform of z0 ... z7: two 4-point transforms, the odd one
// rotated by e^(-i pi k/4) before the last butterflies.
[[gnu::always_inline]] inline void dft8(const Cx z[8], Cx y[8])
{
    Cx e[4];
    Cx o[4];
    dft4(z[0], z[2], z[4], z[6], e);
    dft4(z[1], z[3], z[5], z[7], o);
    const T c = Wide::broadcast(kHalfSqrt2);
    const T minusC = Wide::broadcast(-kHalfSqrt2);
    // e^(-i pi/4) (a + bi) = c ((a + b) + (b - a) i)
    o[1] = {Wide::mul(Wide::add(o[1].re, o[1].im), c), Wide::mul(Wide::sub(o[1].im, o[1].re), c)};
    o[2] = minusI(o[2]);
    // e^(-3i pi/4) (a + bi) = c (b - a) - c (a + b) i
    o[3] = {Wide::mul(Wide::sub(o[3].im, o[3].re), c), Wide::mul(Wide::add(o[3].re, o[3].im), minusC)};
    #pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        y[k] = add(e[k], o[k]);
        y[k + 4] = sub(e[k], o[k]);
    }
}

template <int R>
constexpr int reverseLeg(int j)
{
    return R == 4 ? (((j & 1) << 1) | (j >> 1)) : (((j & 1) << 2) | (j & 2) | (j >> 2));
}

// The general pass: every group reads the same twiddle block.
template <bool Inverse, int R>
void generalPass(float* block, std::int32_t o, std::int32_t m, const float* twiddles)
{
    if (o <= 0 || m <= 0)
        return;
    const std::size_t rowFloats = 2 * static_cast<std::size_t>(o);
    for (std::size_t g = 0; g < static_cast<std::size_t>(m); ++g) {
        float* const group = block + g * R * rowFloats;
        const float* tw = twiddles;
        for (std::size_t f = 0; f < rowFloats; f += 2 * V, tw += 2 * V * (R - 1)) {
            Cx z[R];
            z[0] = load<Inverse>(group + f);
            #pragma GCC unroll 8
            for (int j = 1; j < R; ++j)
                z[j] = mul(load<Inverse>(group + reverseLeg<R>(j) * rowFloats + f),
                           loadTwiddle(tw + 2 * V * (j - 1)));
            Cx y[R];
            if constexpr (R == 4)
                dft4(z[0], z[1], z[2], z[3], y);
            else
                dft8(z, y);
            #pragma GCC unroll 8
            for (int k = 0; k < R; ++k)
                store<Inverse>(group + k * rowFloats + f, y[k]);
        }
    }
}

// One radix-4 butterfly of the half-table form, given t1 and t2 of its lanes;
// `turned` applies t2 as -i t2 (the second half of the lanes).
template <bool Inverse, bool Turned>
[[gnu::always_inline]] inline void halfButterfly(float* p, std::size_t rowFloats, Cx t1, Cx t2)
{
    const Cx x0 = load<Inverse>(p);
    const Cx x1 = load<Inverse>(p + rowFloats);
    const Cx x2 = load<Inverse>(p + 2 * rowFloats);
    const Cx x3 = load<Inverse>(p + 3 * rowFloats);
    Cx u = mul(x1, t2);
    Cx v = mul(x3, t2);
    if constexpr (Turned) {
        u = minusI(u);
        v = minusI(v);
    }
    const Cx s = mul(add(x2, v), t1);
    const Cx d = mul(sub(x2, v), t1);
    const Cx a = add(x0, u);
    const Cx b = sub(x0, u);
    store<Inverse>(p, add(a, s));
    store<Inverse>(p + 2 * rowFloats, sub(a, s));
    store<Inverse>(p + rowFloats, subI(b, d));
    store<Inverse>(p + 3 * rowFloats, addI(b, d));
}

// The last radix-4 pass of a column block (one group): the twiddle block
// holds t1 and t2 of the first half of the lanes only.  t3 = t1 t2, and half
// a span further t1 turns by e^(-i pi/4) and t2 by -i.
template <bool Inverse>
void halfTablePass(float* block, std::int32_t o, const float* twiddles)
{
    const std::size_t rowFloats = 2 * static_cast<std::size_t>(o);
    const std::size_t half = rowFloats / 2;
    const T c = Wide::broadcast(kHalfSqrt2);
    const float* tw = twiddles;
    for (std::size_t f = 0; f < half; f += 2 * V, tw += 4 * V)
        halfButterfly<Inverse, false>(block + f, rowFloats, loadTwiddle(tw), loadTwiddle(tw + 2 * V));
    tw = twiddles;
    for (std::size_t f = half; f < rowFloats; f += 2 * V, tw += 4 * V) {
        const Cx t1 = loadTwiddle(tw);
        const Cx turned{Wide::mul(Wide::add(t1.re, t1.im), c), Wide::mul(Wide::sub(t1.im, t1.re), c)};
        halfButterfly<Inverse, true>(block + f, rowFloats, turned, loadTwiddle(tw + 2 * V));
    }
}

template <bool Inverse>
void radix4Pass(float* block, std::int32_t o, std::int32_t m, const float* twiddles)
{
    if (o <= 0 || m <= 0)
        return;
    UpperHalvesCleared clearUpperHalves;
    if (m == 1)
        halfTablePass<Inverse>(block, o, twiddles);
    else
        generalPass<Inverse, 4>(block, o, m, twiddles);
}

template <bool Inverse>
void radix8Pass(float* block, std::int32_t o, std::int32_t m, const float* twiddles)
{
    UpperHalvesCleared clearUpperHalves;
    generalPass<Inverse, 8>(block, o, m, twiddles);
}

}  // namespace

void fftBlockPassRadix8Forward(float* block, std::int32_t o, std::int32_t m, const float* twiddles)
{
    radix8Pass<false>(block, o, m, twiddles);
}

void fftBlockPassRadix8Inverse(float* block, std::int32_t o, std::int32_t m, const float* twiddles)
{
    radix8Pass<true>(block, o, m, twiddles);
}

void fftBlockPassRadix4Forward(float* block, std::int32_t o, std::int32_t m, const float* twiddles)
{
    radix4Pass<false>(block, o, m, twiddles);
}

void fftBlockPassRadix4Inverse(float* block, std::int32_t o, std::int32_t m, const float* twiddles)
{
    radix4Pass<true>(block, o, m, twiddles);
}

}  // namespace VP_NS
