/*
 * Float-vector helpers that work on caller-owned views: element-wise arithmetic and most
 * reductions go to KernelTable, while fills, copies, ramps and the plain sums run here. The
 * functions that need two lengths to fit, or a length to fit int, test that first, so a rejected
 * call throws before it writes anything.
 */
#include "foundation/Vector.h"

#include "foundation/KernelTable.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tavrin {

namespace {

// The kernels count in int; a longer view would be silently truncated.
int kernelCount(std::size_t size, const char* name)
{
    if (size > static_cast<std::size_t>(INT_MAX))
        throw std::invalid_argument(name);
    return static_cast<int>(size);
}

// The exception text is just the name of the argument that was too short.
void requireAtLeast(std::size_t available, std::size_t needed, const char* name)
{
    if (available < needed)
        throw std::invalid_argument(name);
}

} // namespace

void addInPlace(VectorView<float> dst, VectorView<const float> src)
{
    // The destination's length decides how many elements are processed; a longer src is allowed
    // and its tail is ignored.
    requireAtLeast(src.size, dst.size, "src");
    KernelTable::add(dst.data, src.data, kernelCount(dst.size, "dst"));
}

void multiplyInPlace(VectorView<float> dst, VectorView<const float> src)
{
    requireAtLeast(src.size, dst.size, "src");
    KernelTable::multiply(dst.data, src.data, kernelCount(dst.size, "dst"));
}

void scaleInPlace(VectorView<float> v, float x)
{
    KernelTable::multiplyScalar(v.data, x, kernelCount(v.size, "v"));
}

void expInPlace(VectorView<float> v)
{
    KernelTable::exp(v.data, kernelCount(v.size, "v"));
}

float dotProduct(VectorView<const float> a, VectorView<const float> b)
{
    requireAtLeast(b.size, a.size, "b");
    float result = 0.0f;
    KernelTable::dotProduct(a.data, b.data, &result, kernelCount(a.size, "a"));
    return result;
}

float rootMeanSquare(VectorView<const float> v)
{
    float result = 0.0f;
    KernelTable::rms(v.data, &result, kernelCount(v.size, "v"));
    return result;
}

int indexOfMaximum(VectorView<float> v)
{
    float maximum = 0.0f;
    int index = 0;
    KernelTable::maxWithIndex(v.data, &maximum, &index, kernelCount(v.size, "v"));
    return index;
}

float sumOfElements(VectorView<const float> v)
{
    float sum = 0.0f;
    for (float x : v)
        sum += x;
    return sum;
}

float sumOfAbsolutes(const float* p, int n)
{
    // Accumulates in double so that small terms are not lost against a large running sum; rounding
    // to float happens once, on return.
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += std::fabs(static_cast<double>(p[i]));
    return static_cast<float>(sum);
}

void normaliseSumOfAbsolutes(VectorView<float> v)
{
    const int n = kernelCount(v.size, "v");
    const float s = sumOfAbsolutes(v.data, n);
    // One common factor keeps signs and proportions: {1, -1, 2} sums to 4 and becomes {0.25,
    // -0.25, 0.5}.
    KernelTable::multiplyScalar(v.data, 1.0f / s, n);
}

void fillWithZeros(VectorView<float> v)
{
    std::fill_n(v.data, v.size, 0.0f);
}

void fillWithValue(VectorView<float> v, float x)
{
    std::fill_n(v.data, v.size, x);
}

void copyInto(VectorView<float> dst, VectorView<const float> src)
{
    requireAtLeast(dst.size, src.size, "dst");
    // An empty view may carry a null pointer, which memmove must not receive even for zero bytes.
    if (src.size > 0)
        std::memmove(dst.data, src.data, src.size * sizeof(float));
}

void shiftIn(VectorView<float> buffer, VectorView<const float> newValues)
{
    requireAtLeast(buffer.size, newValues.size, "newValues");
    // With 5 elements and 2 new values, kept is 3: elements 2..4 slide to 0..2, then the new ones
    // land at 3..4. The slide must come first, or the new values would overwrite elements still to
    // be kept.
    const std::size_t kept = buffer.size - newValues.size;
    if (kept > 0)
        std::memmove(buffer.data, buffer.data + newValues.size, kept * sizeof(float));
    if (newValues.size > 0)
        std::memmove(buffer.data + kept, newValues.data, newValues.size * sizeof(float));
}

void fillLinearRamp(VectorView<float> v, float start, float end, bool includeEnd)
{
    linspace(v.data, kernelCount(v.size, "v"), start, end, includeEnd);
}

void linspace(float* p, int count, float start, float end, bool includeEnd)
{
    if (count <= 0)
        return;
    // A single point that must also be the end has no step: it is start.
    const int intervals = includeEnd ? count - 1 : count;
    // From 0 to 1 with 5 points the step is 0.25 with the end included, and 0.2 without it, so the
    // last point is then 0.8.
    const float step = intervals > 0 ? (end - start) / static_cast<float>(intervals) : 0.0f;
    // Each point is computed from its index, so rounding errors do not pile up along the ramp.
    for (int i = 0; i < count; ++i)
        p[i] = static_cast<float>(i) * step + start;
}

} // namespace tavrin
