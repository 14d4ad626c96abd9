#pragma once

#include "foundation/Vector.h"

#include <cstddef>
#include <type_traits>

namespace tavrin {

// Interleaved complex spectra (ComplexInterleavedLayout): a real part followed
// by its imaginary part.

// A non-owning window of `size` complex elements that starts `offset` complex
// elements into an array of `capacity`: element i is
// (data[2 (offset + i)], data[2 (offset + i) + 1]).
template <typename T>
class ComplexVectorView
{
public:
    T* data = nullptr;
    std::size_t capacity = 0;
    std::size_t offset = 0;
    std::size_t size = 0;

    ComplexVectorView() = default;
    ComplexVectorView(T* interleaved, std::size_t capacityInElements, std::size_t firstElement,
                      std::size_t numElements)
        : data(interleaved), capacity(capacityInElements), offset(firstElement), size(numElements)
    {
    }

    // A view of float converts to a view of const float.
    template <typename U>
        requires(!std::is_same_v<U, T> && std::is_convertible_v<U*, T*>)
    ComplexVectorView(const ComplexVectorView<U>& other)
        : data(other.data), capacity(other.capacity), offset(other.offset), size(other.size)
    {
    }

    ComplexVectorView(const ComplexVectorView&) = default;
    ComplexVectorView& operator=(const ComplexVectorView&) = default;
    virtual ~ComplexVectorView() = default;

    T& real(std::size_t i) const { return data[2 * (offset + i)]; }
    T& imag(std::size_t i) const { return data[2 * (offset + i) + 1]; }
    // The real part of the view's first element.
    T* elements() const { return data + 2 * offset; }
};

// A complex vector that owns its storage (2 x capacity floats from the kernel
// table's allocator).
class ComplexVector : public ComplexVectorView<float>
{
public:
    Vector<float> storage;

    ComplexVector() = default;
    ComplexVector(const ComplexVector&) = delete;
    ComplexVector& operator=(const ComplexVector&) = delete;

    // Keeps an owned buffer of exactly 2 x numElements floats (contents
    // included), otherwise allocates a new one (never cleared); the view then
    // covers all of it.
    void resize(std::size_t numElements);
};

// One interleaved spectrum per channel: bin j of channel i is at
// channels[i][2 (offset + j)] and the next float.
template <typename T>
class ComplexAudioBlockView
{
public:
    VectorView<T* const> channels;
    std::size_t numBins = 0;
    std::size_t capacity = 0;
    std::size_t offset = 0;

    ComplexAudioBlockView() = default;
    ComplexAudioBlockView(T* const* channelPointers, std::size_t numChannels, std::size_t binsPerChannel,
                          std::size_t capacityInBins, std::size_t firstBin = 0)
        : channels(channelPointers, numChannels), numBins(binsPerChannel), capacity(capacityInBins),
          offset(firstBin)
    {
    }

    // A view of float converts to a view of const float.
    template <typename U>
        requires(!std::is_same_v<U, T> && std::is_convertible_v<U*, T*>)
    ComplexAudioBlockView(const ComplexAudioBlockView<U>& other)
        : channels(other.channels.data, other.channels.size), numBins(other.numBins), capacity(other.capacity),
          offset(other.offset)
    {
    }

    ComplexAudioBlockView(const ComplexAudioBlockView&) = default;
    ComplexAudioBlockView& operator=(const ComplexAudioBlockView&) = default;
    virtual ~ComplexAudioBlockView() = default;

    std::size_t getNumChannels() const { return channels.size; }
    std::size_t getNumBins() const { return numBins; }

    ComplexVectorView<T> getChannel(std::size_t i) const
    {
        return ComplexVectorView<T>(channels.data[i], capacity, offset, numBins);
    }
};

// An owning block of complex spectra, one ComplexVector per channel; its view
// part always describes the whole block.
class ComplexAudioBlock : public ComplexAudioBlockView<float>
{
public:
    Vector<ComplexVector> vectors;
    Vector<float*> channelPointers;

    ComplexAudioBlock() = default;
    ComplexAudioBlock(const ComplexAudioBlock&) = delete;
    ComplexAudioBlock& operator=(const ComplexAudioBlock&) = delete;

    // numChannels spectra of numBins bins each. Keeps the channel array when
    // it already holds numChannels vectors, and each channel's buffer when it
    // already holds exactly numBins bins; never clears. On an allocation
    // failure the block describes no channels and std::bad_alloc propagates.
    void setSize(std::size_t numChannels, std::size_t numBins);
};

// dst[i] = |src element i| for every element of src.  Runs the vector library's
// complex magnitude (the same results at every processor-specific kernel
// level); at the generic level, for processors without SSE3, a plain loop
// computes sqrt(re * re + im * im) like the generic kernels do.
// dst must hold at least src.size elements, and the source view must lie
// within its capacity; otherwise std::invalid_argument.
void computeMagnitudes(ComplexVectorView<const float> src, VectorView<float> dst);

} // namespace tavrin
