/*
 * Manages interleaved complex float storage, one vector per channel, and computes magnitudes from
 * such data. setSize resizes the channel vectors first and then rebuilds the array of raw pointers
 * to them, so pointers obtained before a resize must not be kept. The magnitude step uses the
 * vector library or a plain loop, depending on kernelLevel.
 */
#include "foundation/ComplexVector.h"

#include "foundation/KernelTable.h"

#include "vectorlib/magnitude.h"

#include <climits>
#include <cmath>
#include <new>
#include <stdexcept>

namespace tavrin {

void ComplexVector::resize(std::size_t numElements)
{
    // Keeps the float count within int: the largest size allowed, 1073741823 elements, needs
    // 2147483646 floats.
    if (numElements > static_cast<std::size_t>(INT_MAX) / 2)
        throw std::bad_alloc();
    // The view must not describe storage that is being replaced.
    data = nullptr;
    capacity = offset = size = 0;

    storage.resize(2 * numElements);
    data = storage.data;
    capacity = numElements;
    size = numElements;
}

void ComplexAudioBlock::setSize(std::size_t numChannels, std::size_t numBins)
{
    // The view is emptied first, so an allocation that throws below leaves a block showing no
    // channels instead of pointers to replaced storage.
    channels = VectorView<float* const>();
    this->numBins = 0;
    capacity = 0;
    offset = 0;

    vectors.resize(numChannels);
    if (numChannels == 0) {
        channelPointers.release();
        this->numBins = numBins;
        capacity = numBins;
        return;
    }
    channelPointers.resizePointers(numChannels);
    for (std::size_t i = 0; i < numChannels; ++i) {
        ComplexVector& channel = vectors.data[i];
        channel.resize(numBins);
        channelPointers.data[i] = channel.data == nullptr ? nullptr : channel.elements();
    }

    channels = VectorView<float* const>(channelPointers.data, channelPointers.size);
    this->numBins = numBins;
    capacity = numBins;
}

void computeMagnitudes(ComplexVectorView<const float> src, VectorView<float> dst)
{
    if (src.size == 0)
        return;
    if (dst.size < src.size)
        throw std::invalid_argument("computeMagnitudes: the destination holds fewer elements than the source");
    // Subtracting avoids the wraparound that offset + size could suffer. With capacity 10 and
    // offset 8, a size of 2 passes and 3 is refused.
    if (src.offset > src.capacity || src.size > src.capacity - src.offset)
        throw std::invalid_argument("computeMagnitudes: the source view reaches beyond its capacity");
    if (src.size > static_cast<std::size_t>(INT_MAX))
        throw std::invalid_argument("computeMagnitudes: the source is too long for the vector library");

    const float* in = src.elements();
    // The SSE3 build runs at every processor-specific level (3 to 6, all of
    // which need SSE3); the generic level may be on a processor without it.
    if (kernelLevel >= 3) {
        vpMagnitudeFc32Dispatched(reinterpret_cast<const VpComplexF32*>(in), dst.data, static_cast<int>(src.size));
        return;
    }
    for (std::size_t i = 0; i < src.size; ++i) {
        const float re = in[2 * i];
        const float im = in[2 * i + 1];
        dst.data[i] = std::sqrt(re * re + im * im);
    }
}

} // namespace tavrin
