#pragma once

#include "foundation/Vector.h"

#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>

namespace tavrin {

// Distinct count types, so that hasDimensions cannot be called with the
// channel and sample counts swapped.
struct ChannelCount
{
    explicit ChannelCount(std::size_t n) : value(n) {}
    std::size_t value;
};

struct SampleCount
{
    explicit SampleCount(std::size_t n) : value(n) {}
    std::size_t value;
};

// A non-owning view of equally long channels: sample j of channel i is
// channels.data[i][offset + j] for j below numSamples.
template <typename T>
class AudioBlockView
{
public:
    // The sample pointer of a single-channel view made from one array; such a
    // view's channel list points here.
    T* singleChannel = nullptr;
    VectorView<T* const> channels;
    std::size_t numSamples = 0;
    std::size_t offset = 0;

    AudioBlockView() = default;

    // One channel of `count` samples.
    AudioBlockView(T* samples, std::size_t count)
        : singleChannel(samples), channels(&singleChannel, 1), numSamples(count)
    {
    }

    // `numChannels` channel arrays, viewed from `firstSample` on.
    AudioBlockView(T* const* channelPointers, std::size_t numChannels, std::size_t samplesPerChannel,
                   std::size_t firstSample = 0)
        : channels(channelPointers, numChannels), numSamples(samplesPerChannel), offset(firstSample)
    {
    }

    AudioBlockView(const AudioBlockView& other) { assign(other); }

    // A view of float converts to a view of const float.
    template <typename U>
        requires(!std::is_same_v<U, T> && std::is_convertible_v<U*, T*>)
    AudioBlockView(const AudioBlockView<U>& other)
    {
        assign(other);
    }

    AudioBlockView& operator=(const AudioBlockView& other)
    {
        if (this != &other)
            assign(other);
        return *this;
    }

    virtual ~AudioBlockView() = default;

    std::size_t getNumChannels() const { return channels.size; }
    std::size_t getNumSamples() const { return numSamples; }

    bool hasDimensions(ChannelCount c, SampleCount s) const
    {
        return getNumChannels() == c.value && getNumSamples() == s.value;
    }

    VectorView<T> getChannel(std::size_t i) const { return VectorView<T>(channels.data[i] + offset, numSamples); }

    // Sets the viewed samples of every channel to +0.
    void clear() const
        requires(!std::is_const_v<T>)
    {
        for (std::size_t i = 0; i < getNumChannels(); ++i)
            fillWithZeros(getChannel(i));
    }

private:
    template <typename U>
    friend class AudioBlockView;

    template <typename U>
    void assign(const AudioBlockView<U>& other)
    {
        singleChannel = other.singleChannel;
        numSamples = other.numSamples;
        offset = other.offset;
        // A copy of a single-channel view must refer to its own pointer, not
        // to the field of a view that may be gone by the time it is used.
        if (other.channels.data == &other.singleChannel)
            channels = VectorView<T* const>(&singleChannel, 1);
        else
            channels = VectorView<T* const>(other.channels.data, other.channels.size);
    }
};

// An owning block: all channels in one channel-major buffer, and a view part
// that always describes the whole block.
template <typename T>
class AudioBlock : public AudioBlockView<T>
{
    static_assert(std::is_same_v<T, float>, "audio blocks hold float samples");

public:
    Vector<T> samples;
    Vector<T*> channelPointers;

    AudioBlock() = default;
    AudioBlock(const AudioBlock&) = delete;
    AudioBlock& operator=(const AudioBlock&) = delete;

    // Reuses an owned buffer of exactly numChannels x numSamples samples;
    // never clears (call clear() for silence). On an allocation failure the
    // block is left empty and std::bad_alloc propagates.
    void setSize(std::size_t numChannels, std::size_t numSamples)
    {
        if (numSamples != 0 && numChannels > std::numeric_limits<std::size_t>::max() / numSamples)
            throw std::bad_alloc();
        const std::size_t total = numChannels * numSamples;

        // While the vectors are re-allocated the view must not describe them.
        this->channels = VectorView<T* const>();
        this->numSamples = 0;
        this->offset = 0;

        samples.resize(total);
        channelPointers.resizePointers(numChannels);
        for (std::size_t i = 0; i < numChannels; ++i)
            channelPointers.data[i] = numSamples == 0 ? nullptr : samples.data + i * numSamples;

        this->channels = VectorView<T* const>(channelPointers.data, channelPointers.size);
        this->numSamples = numSamples;
    }
};

} // namespace tavrin
