#include "AudioFileReading.h"
#include "CodecReaders.h"

#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdio>
#include <vector>

namespace
{
// The block alignment of a WAV file's first format chunk (bytes per frame),
// or 0 when there is none. libsndfile takes the container width from the bit
// depth alone, so a file that packs samples tighter (12-bit samples two in
// three bytes) would be read as other samples than the file holds.
int wavBlockAlign (juce::InputStream& in)
{
    const auto size = in.getTotalLength();
    juce::int64 position = 12;

    while (position + 8 <= size && in.setPosition (position))
    {
        char id[4] = {};

        if (in.read (id, 4) != 4)
            break;

        const auto length = (juce::int64) (juce::uint32) in.readInt();

        if (std::memcmp (id, "fmt ", 4) == 0)
            return length >= 16 && in.setPosition (position + 8 + 12) ? (int) (juce::uint16) in.readShort() : 0;

        position += 8 + length + (length & 1);
    }

    return 0;
}

// Integer PCM is delivered as the framework delivers it, shifted to the top of
// 32 bits (libsndfile's int read), floats as floats. Only the encodings the
// program has always read are accepted: integer PCM and 32/64-bit floats, not
// the compressed ones (ADPCM, GSM, A-law...).
class SndfileReader final : public juce::AudioFormatReader
{
public:
    explicit SndfileReader (juce::InputStream* stream) : juce::AudioFormatReader (stream, "libsndfile") {}

    ~SndfileReader() override
    {
        if (file != nullptr)
            sf_close (file);
    }

    bool open (bool aiff)
    {
        SF_VIRTUAL_IO io { lengthOfInput, seekInput, readInput, nullptr, tellInput };
        SF_INFO info {};
        file = sf_open_virtual (&io, SFM_READ, &info, this);

        if (file == nullptr)
            return false;

        const int major = info.format & SF_FORMAT_TYPEMASK;
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        const bool family = aiff ? major == SF_FORMAT_AIFF
                                 : (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64);
        int bits = 0;

        switch (subtype)
        {
            case SF_FORMAT_PCM_S8:
            case SF_FORMAT_PCM_U8: bits = 8; break;
            case SF_FORMAT_PCM_16: bits = 16; break;
            case SF_FORMAT_PCM_24: bits = 24; break;
            case SF_FORMAT_PCM_32: bits = 32; break;
            case SF_FORMAT_FLOAT:
            case SF_FORMAT_DOUBLE: bits = 32; usesFloatingPointData = true; break;
            default: return false;
        }

        if (! family || info.channels < 1 || (unsigned int) info.channels > AudioFileLimits::maxChannels
            || (double) info.samplerate < AudioFileLimits::minSampleRate
            || (double) info.samplerate > AudioFileLimits::maxSampleRate || info.frames < 0)
            return false;

        const int bytesPerSample = subtype == SF_FORMAT_DOUBLE ? 8 : (subtype == SF_FORMAT_FLOAT ? 4 : bits / 8);

        if (! aiff && wavBlockAlign (*input) != info.channels * bytesPerSample)
            return false;

        numChannels = (unsigned int) info.channels;
        sampleRate = (double) info.samplerate;
        bitsPerSample = (unsigned int) bits;
        lengthInSamples = framesReadable (info.frames);
        position = -1;
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        const int channels = (int) numChannels;
        int done = 0;

        if (startSampleInFile != position)
            position = sf_seek (file, (sf_count_t) startSampleInFile, SEEK_SET) == startSampleInFile ? startSampleInFile : -1;

        while (position >= 0 && done < numSamples && position < lengthInSamples)
        {
            const auto wanted = (sf_count_t) std::min ((juce::int64) std::min (numSamples - done, blockFrames),
                                                       lengthInSamples - position);
            const auto got = usesFloatingPointData ? sf_readf_float (file, floats.data(), wanted)
                                                   : sf_readf_int (file, ints.data(), wanted);

            if (got <= 0)
            {
                position = -1;   // the next read seeks afresh
                break;
            }

            for (int ch = 0; ch < std::min (numDestChannels, channels); ++ch)
            {
                if (auto* dest = destChannels[ch])
                {
                    dest += startOffsetInDestBuffer + done;

                    if (usesFloatingPointData)
                        for (sf_count_t i = 0; i < got; ++i)
                            reinterpret_cast<float*> (dest)[i] = floats[(size_t) (i * channels + ch)];
                    else
                        for (sf_count_t i = 0; i < got; ++i)
                            dest[i] = ints[(size_t) (i * channels + ch)];
                }
            }

            done += (int) got;
            position += got;
        }

        clearUndecoded (destChannels, numDestChannels, startOffsetInDestBuffer, done, numSamples);

        return true;
    }

private:
    // The header's length, or the frames up to the first that cannot be read
    // when the file ends before it: a file cut short still declares its whole
    // length.
    juce::int64 framesReadable (juce::int64 declared)
    {
        const auto size = (size_t) numChannels * (size_t) blockFrames;

        if (usesFloatingPointData)
            floats.resize (size);
        else
            ints.resize (size);

        const auto readable = [this] (juce::int64 frame)
        {
            return sf_seek (file, (sf_count_t) frame, SEEK_SET) == frame
                   && (usesFloatingPointData ? sf_readf_float (file, floats.data(), 1) : sf_readf_int (file, ints.data(), 1)) == 1;
        };

        if (declared <= 0 || readable (declared - 1))
            return std::max<juce::int64> (declared, 0);

        juce::int64 good = 0, bad = declared - 1;   // frames [0, good) read; frame bad does not

        while (bad - good > 0)
        {
            const auto middle = good + (bad - good) / 2;

            if (readable (middle))
                good = middle + 1;
            else
                bad = middle;
        }

        return good;
    }

    static sf_count_t lengthOfInput (void* self) { return (sf_count_t) static_cast<SndfileReader*> (self)->input->getTotalLength(); }
    static sf_count_t tellInput (void* self) { return (sf_count_t) static_cast<SndfileReader*> (self)->input->getPosition(); }

    static sf_count_t seekInput (sf_count_t offset, int whence, void* self)
    {
        return (sf_count_t) seekInputStream (*static_cast<SndfileReader*> (self)->input, offset, whence);
    }

    static sf_count_t readInput (void* buffer, sf_count_t count, void* self)
    {
        auto& in = *static_cast<SndfileReader*> (self)->input;

        if (count <= 0)
            return 0;

        const int got = in.read (buffer, (int) std::min<sf_count_t> (count, INT_MAX));
        return got > 0 ? got : 0;
    }

    static constexpr int blockFrames = 4096;

    SNDFILE* file = nullptr;
    juce::int64 position = -1;   // the next frame libsndfile reads; -1 when unknown
    std::vector<int> ints;       // one interleaved block
    std::vector<float> floats;
};
} // namespace

std::unique_ptr<juce::AudioFormatReader> createSndfileReader (std::unique_ptr<juce::InputStream> stream, bool aiff)
{
    if (stream == nullptr)
        return nullptr;

    auto reader = std::make_unique<SndfileReader> (stream.release());
    return reader->open (aiff) ? std::move (reader) : nullptr;
}
