#include "Mpg123AudioFormat.h"

#include "CodecReaders.h"

#include <mpg123.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <vector>

namespace
{
class Mpg123Reader final : public juce::AudioFormatReader
{
public:
    explicit Mpg123Reader (juce::InputStream* stream) : juce::AudioFormatReader (stream, "MP3 file") {}

    ~Mpg123Reader() override
    {
        if (handle != nullptr)
        {
            mpg123_close (handle);
            mpg123_delete (handle);
        }
    }

    bool open()
    {
        static std::once_flag initialised;
        std::call_once (initialised, [] { mpg123_init(); });

        handle = mpg123_new (nullptr, nullptr);

        if (handle == nullptr)
            return false;

        // No messages on stderr; streams of other MPEG streams appended are
        // not followed into.
        mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_NO_FRANKENSTEIN, 0.0);

        // After a seek, layer-3 frames decoded ahead of the target refill the
        // bit reservoir and the filter banks' overlap. A reservoir reaches
        // back 511 bytes, six frames of the smallest size; with the default
        // four, low-bit-rate streams read other samples for up to 3,000
        // frames after a seek than the sequential read gives.
        mpg123_param (handle, MPG123_PREFRAMES, 8, 0.0);
        allowFormat (0, MPG123_MONO | MPG123_STEREO);

        long rate = 0;
        int channels = 0, encoding = 0;

        if (mpg123_replace_reader_handle (handle, readInput, seekInput, nullptr) != MPG123_OK
            || mpg123_open_handle (handle, this) != MPG123_OK
            || mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK
            || rate <= 0 || channels < 1 || encoding != MPG123_ENC_FLOAT_32)
            return false;

        // The first frame's rate and channel count hold for the whole stream;
        // a frame in another mode is converted to them.
        allowFormat (rate, channels);

        // The scan visits every frame, so the length is what the stream
        // holds, not what an information frame at its start claims.
        if (mpg123_scan (handle) != MPG123_OK)
            return false;

        const auto length = mpg123_length (handle);

        if (length < 0 || mpg123_seek (handle, 0, SEEK_SET) != 0)
            return false;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = (juce::int64) length;
        position = 0;
        interleaved.resize ((size_t) (blockFrames * channels));
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        if (startSampleInFile != position)
            position = mpg123_seek (handle, (off_t) startSampleInFile, SEEK_SET) == (off_t) startSampleInFile
                           ? startSampleInFile
                           : -1;

        const int channels = (int) numChannels;
        int done = 0;
        int idleReads = 0;

        while (position >= 0 && done < numSamples && idleReads < 3)
        {
            const int wanted = std::min (numSamples - done, blockFrames);
            size_t bytes = 0;
            const int status = mpg123_read (handle, interleaved.data(), (size_t) wanted * (size_t) channels * sizeof (float), &bytes);
            const int frames = (int) (bytes / ((size_t) channels * sizeof (float)));

            for (int ch = 0; ch < std::min (numDestChannels, channels); ++ch)
                if (auto* dest = reinterpret_cast<float*> (destChannels[ch]))
                    for (int i = 0; i < frames; ++i)
                        dest[startOffsetInDestBuffer + done + i] = interleaved[(size_t) (i * channels + ch)];

            done += frames;
            position += frames;
            idleReads = frames > 0 ? 0 : idleReads + 1;

            // The end of the stream, or a frame the decoder refused: the
            // rest reads as silence, and the next read seeks afresh.
            if (status != MPG123_OK && status != MPG123_NEW_FORMAT)
            {
                if (status != MPG123_DONE)
                    position = -1;

                break;
            }
        }

        clearUndecoded (destChannels, numDestChannels, startOffsetInDestBuffer, done, numSamples);

        return true;
    }

private:
    void allowFormat (long rate, int channels)
    {
        mpg123_format_none (handle);

        if (rate > 0)
        {
            mpg123_format (handle, rate, channels, MPG123_ENC_FLOAT_32);
            return;
        }

        const long* rates = nullptr;
        size_t numRates = 0;
        mpg123_rates (&rates, &numRates);

        for (size_t i = 0; i < numRates; ++i)
            mpg123_format (handle, rates[i], channels, MPG123_ENC_FLOAT_32);
    }

    static mpg123_ssize_t readInput (void* self, void* buffer, size_t size)
    {
        auto& input = *static_cast<Mpg123Reader*> (self)->input;
        return input.read (buffer, (int) std::min (size, (size_t) INT_MAX));
    }

    static off_t seekInput (void* self, off_t offset, int whence)
    {
        return (off_t) seekInputStream (*static_cast<Mpg123Reader*> (self)->input, offset, whence);
    }

    static constexpr int blockFrames = 4096;

    mpg123_handle* handle = nullptr;
    juce::int64 position = -1;   // the decoder's next frame; -1 when unknown
    std::vector<float> interleaved;
};
} // namespace

std::unique_ptr<juce::AudioFormatReader> createMpg123Reader (std::unique_ptr<juce::InputStream> stream)
{
    if (stream == nullptr)
        return nullptr;

    auto reader = std::make_unique<Mpg123Reader> (stream.release());
    return reader->open() ? std::move (reader) : nullptr;
}
