#pragma once

// Double-precision reference transforms for the real FFT tests.

#include <cmath>
#include <algorithm>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

using ComplexD = std::complex<double>;

// X[k] = sum x[j] exp(sign 2 pi i j k / n) for n a power of two, in double
// precision (radix-2 decimation in time, every twiddle from its own angle).
inline std::vector<ComplexD> referenceDft(const std::vector<ComplexD>& x, int sign)
{
    const std::size_t n = x.size();
    if (n == 1)
        return x;
    std::vector<ComplexD> even(n / 2);
    std::vector<ComplexD> odd(n / 2);
    for (std::size_t j = 0; j < n / 2; ++j) {
        even[j] = x[2 * j];
        odd[j] = x[2 * j + 1];
    }
    const auto e = referenceDft(even, sign);
    const auto o = referenceDft(odd, sign);
    std::vector<ComplexD> out(n);
    const double pi = 3.14159265358979323846;
    for (std::size_t k = 0; k < n / 2; ++k) {
        const double angle = sign * 2.0 * pi * static_cast<double>(k) / static_cast<double>(n);
        const ComplexD t = o[k] * ComplexD(std::cos(angle), std::sin(angle));
        out[k] = e[k] + t;
        out[k + n / 2] = e[k] - t;
    }
    return out;
}

// Interleaved floats <-> complex values.
inline std::vector<ComplexD> toComplex(const float* p, std::size_t n)
{
    std::vector<ComplexD> z(n);
    for (std::size_t j = 0; j < n; ++j)
        z[j] = ComplexD(p[2 * j], p[2 * j + 1]);
    return z;
}

// The packed spectrum of N real samples, in double precision.
inline std::vector<double> referencePacked(const std::vector<float>& x)
{
    const std::size_t N = x.size();
    std::vector<ComplexD> z(N);
    for (std::size_t j = 0; j < N; ++j)
        z[j] = x[j];
    const auto X = referenceDft(z, -1);
    std::vector<double> packed(N);
    packed[0] = X[0].real();
    if (N == 1)
        return packed;
    packed[1] = X[N / 2].real();
    for (std::size_t k = 1; k < N / 2; ++k) {
        packed[2 * k] = X[k].real();
        packed[2 * k + 1] = X[k].imag();
    }
    return packed;
}

// The unnormalised inverse of a packed spectrum, in double precision.
inline std::vector<double> referenceUnpacked(const std::vector<float>& p)
{
    const std::size_t N = p.size();
    if (N == 1)
        return {p[0]};
    std::vector<ComplexD> X(N);
    X[0] = p[0];
    X[N / 2] = p[1];
    for (std::size_t k = 1; k < N / 2; ++k) {
        X[k] = ComplexD(p[2 * k], p[2 * k + 1]);
        X[N - k] = std::conj(X[k]);
    }
    const auto x = referenceDft(X, +1);
    std::vector<double> out(N);
    for (std::size_t j = 0; j < N; ++j)
        out[j] = x[j].real();
    return out;
}

// The larger of a running error and a new one, NaN once either is NaN: a NaN
// output must fail a bound, and std::max would pass over it.
inline double worseError(double error, double e)
{
    return std::isnan(error) || std::isnan(e) ? std::nan("") : std::max(error, e);
}

// Largest error relative to the largest magnitude of the reference.
template <typename Float>
double relativeError(const Float* got, const std::vector<double>& expected)
{
    double scale = 0.0;
    double error = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        scale = std::max(scale, std::abs(expected[i]));
        error = worseError(error, std::abs(static_cast<double>(got[i]) - expected[i]));
    }
    return scale > 0.0 ? error / scale : error;
}

inline std::vector<double> flatten(const std::vector<ComplexD>& z)
{
    std::vector<double> out(2 * z.size());
    for (std::size_t j = 0; j < z.size(); ++j) {
        out[2 * j] = z[j].real();
        out[2 * j + 1] = z[j].imag();
    }
    return out;
}

// Uniform floats in [-1, 1).
inline std::vector<float> randomSignal(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}
