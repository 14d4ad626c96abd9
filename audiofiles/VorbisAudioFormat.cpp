#include "AudioFileReading.h"
#include "CodecReaders.h"

#define OV_EXCLUDE_STATIC_CALLBACKS   // the callbacks the header would define unused
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace
{
// Samples are the decoder's floats. The first stream of a chain sets the rate
// and the channel count: a later stream of another channel count is converted
// (a mono stream fills every channel, extra channels are dropped, missing ones
// are silent), and one of another rate ends the audio.
//
// The one counting pass compares the decoder's own sample numbering with the
// frames it really delivers. Where they agree all along (a sound stream, or a
// chain), a seek is the decoder's own, which is exact. Where they part (a
// missing page, a granule position that lies), a seek decodes from the start
// to the frame: slow, but the samples are those of the sequential read.
class VorbisReader final : public IndexedAudioReader
{
public:
    explicit VorbisReader (juce::InputStream* stream) : IndexedAudioReader (stream, "Ogg-Vorbis file") {}

    ~VorbisReader() override
    {
        if (opened)
            ov_clear (&vorbis);
    }

    bool open()
    {
        if (! reopen())
            return false;

        const auto* info = ov_info (&vorbis, 0);

        if (info == nullptr || info->channels < 1 || (unsigned int) info->channels > AudioFileLimits::maxChannels
            || (double) info->rate < AudioFileLimits::minSampleRate || (double) info->rate > AudioFileLimits::maxSampleRate)
            return false;

        numChannels = (unsigned int) info->channels;
        sampleRate = (double) info->rate;
        firstRate = info->rate;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = 0;   // until the stream is counted
        return true;
    }

    StreamIndex index() override
    {
        StreamIndex found;

        if (position != 0 && ! reopen())
            return found;

        juce::int64 frames = 0;

        for (;;)
        {
            float** pcm = nullptr;
            int link = 0;
            const long got = ov_read_float (&vorbis, &pcm, 4096, &link);

            if (got == OV_HOLE)
            {
                found.decoderPositionsHold = false;
                continue;
            }

            const auto* info = got > 0 ? ov_info (&vorbis, link) : nullptr;

            if (info == nullptr || info->rate != firstRate)
                break;

            const auto decoderStart = (juce::int64) ov_pcm_tell (&vorbis) - got;

            if (found.points.empty() || decoderStart - frames != found.points.back().position - found.points.back().frame)
                found.points.push_back ({ frames, decoderStart });

            frames += got;
        }

        found.frames = frames;

        if (found.points.size() != 1 || found.points.front().position != 0 || ov_pcm_total (&vorbis, -1) < frames)
            found.decoderPositionsHold = false;

        position = -1;
        reopen();
        return found;
    }

    void useIndex (std::shared_ptr<const StreamIndex> found) override
    {
        decoderPositionsHold = found->decoderPositionsHold;
        lengthInSamples = found->frames;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        int done = 0;

        if (startSampleInFile != position)
            seek (startSampleInFile);

        while (position >= 0 && done < numSamples && position < lengthInSamples)
        {
            float** pcm = nullptr;
            int link = 0;
            const auto wanted = (int) std::min ((juce::int64) std::min (numSamples - done, 4096), lengthInSamples - position);
            const long got = ov_read_float (&vorbis, &pcm, wanted, &link);

            if (got == OV_HOLE)
                continue;

            const auto* info = got > 0 ? ov_info (&vorbis, link) : nullptr;

            if (info == nullptr || info->channels < 1)
            {
                position = -1;   // the next read starts afresh
                break;
            }

            for (int ch = 0; ch < std::min (numDestChannels, (int) numChannels); ++ch)
            {
                if (auto* dest = reinterpret_cast<float*> (destChannels[ch]))
                {
                    dest += startOffsetInDestBuffer + done;
                    const int source = info->channels == 1 ? 0 : ch;

                    if (source < info->channels)
                        std::copy_n (pcm[source], got, dest);
                    else
                        std::fill_n (dest, got, 0.0f);
                }
            }

            done += (int) got;
            position += got;
        }

        clearUndecoded (destChannels, numDestChannels, startOffsetInDestBuffer, done, numSamples);

        return true;
    }

private:
    bool reopen()
    {
        if (opened)
            ov_clear (&vorbis);

        opened = false;
        position = -1;

        if (! input->setPosition (0))
            return false;

        const ov_callbacks callbacks { readInput, seekInput, nullptr, tellInput };
        opened = ov_open_callbacks (this, &vorbis, nullptr, 0, callbacks) == 0;

        if (opened)
            position = 0;

        return opened;
    }

    void seek (juce::int64 target)
    {
        if (decoderPositionsHold && opened && ov_pcm_seek (&vorbis, target) == 0 && ov_pcm_tell (&vorbis) == target)
        {
            position = target;
            return;
        }

        if (position < 0 || position > target || decoderPositionsHold)
            if (! reopen())
                return;

        // Decoded and dropped, as the sequential read would have delivered it.
        while (position < target)
        {
            float** pcm = nullptr;
            int link = 0;
            const long got = ov_read_float (&vorbis, &pcm, (int) std::min<juce::int64> (4096, target - position), &link);

            if (got == OV_HOLE)
                continue;

            if (got <= 0)
            {
                position = -1;
                return;
            }

            position += got;
        }
    }

    static size_t readInput (void* buffer, size_t size, size_t count, void* self)
    {
        auto& in = *static_cast<VorbisReader*> (self)->input;
        const auto bytes = size * count;

        if (size == 0 || bytes == 0)
            return 0;

        const int got = in.read (buffer, (int) std::min (bytes, (size_t) INT_MAX));
        return got > 0 ? (size_t) got / size : 0;
    }

    static int seekInput (void* self, ogg_int64_t offset, int whence)
    {
        return seekInputStream (*static_cast<VorbisReader*> (self)->input, offset, whence) >= 0 ? 0 : -1;
    }

    static long tellInput (void* self)
    {
        return (long) static_cast<VorbisReader*> (self)->input->getPosition();
    }

    OggVorbis_File vorbis {};
    bool opened = false;
    long firstRate = 0;
    bool decoderPositionsHold = false;   // until the stream is counted
    juce::int64 position = -1;           // the decoder's next frame; -1 when unknown
};
} // namespace

std::unique_ptr<IndexedAudioReader> createVorbisReader (std::unique_ptr<juce::InputStream> stream)
{
    if (stream == nullptr)
        return nullptr;

    auto reader = std::make_unique<VorbisReader> (stream.release());
    return reader->open() ? std::move (reader) : nullptr;
}
