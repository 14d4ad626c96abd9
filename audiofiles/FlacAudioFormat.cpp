#include "AudioFileReading.h"
#include "CodecReaders.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <climits>

namespace
{
// Samples are delivered as the framework delivers integer PCM: each frame's
// samples shifted to the top of 32 bits. A frame with fewer channels than the
// stream header gives silence on the others; extra channels are dropped.
//
// Seeking does not use the decoder's own seek: on a damaged stream the sample
// numbers in frame headers depart from the frames really decoded. Instead the
// one counting pass records, every few thousand frames, the byte where the
// decoder stood before the frame that holds them; a seek starts decoding
// there, which gives the frames the sequential read gives (FLAC frames decode
// independently of each other).
class FlacReader final : public IndexedAudioReader
{
public:
    explicit FlacReader (juce::InputStream* stream) : IndexedAudioReader (stream, "FLAC file") {}

    ~FlacReader() override
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    bool open()
    {
        decoder = FLAC__stream_decoder_new();

        if (decoder == nullptr
            || FLAC__stream_decoder_init_stream (decoder, readInput, seekInput, tellInput, lengthOfInput, inputEnded,
                                                 writeFrame, readMetadata, onError, this)
                   != FLAC__STREAM_DECODER_INIT_STATUS_OK
            || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder) || ! sawStreamInfo
            || ! FLAC__stream_decoder_get_decode_position (decoder, &firstFrame))
            return false;

        const auto channels = streamInfo.channels;
        const auto rate = (double) streamInfo.sample_rate;
        const auto bits = streamInfo.bits_per_sample;

        if (channels < 1 || channels > AudioFileLimits::maxChannels || rate < AudioFileLimits::minSampleRate
            || rate > AudioFileLimits::maxSampleRate || bits < 4 || bits > 32)
            return false;

        numChannels = channels;
        block.resize (channels);
        sampleRate = rate;
        bitsPerSample = bits;
        usesFloatingPointData = false;
        lengthInSamples = 0;   // until the stream is counted
        return true;
    }

    StreamIndex index() override
    {
        StreamIndex found;
        constexpr juce::int64 spacing = 1 << 16;   // frames between seek points, at least: an hour holds 2,400
        counting = true;
        restart (firstFrame, 0);

        // A seek point is put only where the decoder met no damage in the call
        // before nor in the one that decodes it: only there does a decoder
        // started afresh decode what the sequential one decodes.
        bool previousClean = true;

        for (;;)
        {
            FLAC__uint64 before = 0;
            const auto errorsBefore = errors;

            if (! FLAC__stream_decoder_get_decode_position (decoder, &before) || ! decodeFrame())
                break;

            const bool clean = errors == errorsBefore && framesWritten == 1;

            if (clean && previousClean && (found.points.empty() || blockStart - found.points.back().frame >= spacing))
                found.points.push_back ({ blockStart, (juce::int64) before });

            previousClean = clean;
        }

        found.frames = nextFrame;
        counting = false;
        restart (firstFrame, 0);
        return found;
    }

    void useIndex (std::shared_ptr<const StreamIndex> found) override
    {
        seekPoints = std::move (found);
        lengthInSamples = seekPoints->frames;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        int done = 0;

        while (done < numSamples && startSampleInFile + done < lengthInSamples)
        {
            const auto wanted = startSampleInFile + done;

            if (wanted >= blockStart && wanted < blockStart + blockLength)
            {
                const auto n = (int) std::min ({ (juce::int64) (numSamples - done), blockStart + blockLength - wanted,
                                                 lengthInSamples - wanted });
                const auto from = (size_t) (wanted - blockStart);

                for (int ch = 0; ch < std::min (numDestChannels, (int) numChannels); ++ch)
                    if (destChannels[ch] != nullptr)
                        std::copy_n (block[(size_t) ch].data() + from, n, destChannels[ch] + startOffsetInDestBuffer + done);

                done += n;
                continue;
            }

            if (nextFrame < 0 || wanted < nextFrame || pointBefore (wanted).frame > nextFrame)
            {
                const auto point = pointBefore (wanted);
                restart (point.position, point.frame);
            }

            if (! decodeFrame())
            {
                nextFrame = -1;   // the next read starts afresh
                break;
            }
        }

        clearUndecoded (destChannels, numDestChannels, startOffsetInDestBuffer, done, numSamples);

        return true;
    }

private:
    StreamIndex::Point pointBefore (juce::int64 frame) const
    {
        if (seekPoints == nullptr || seekPoints->points.empty())
            return { 0, (juce::int64) firstFrame };

        const auto& points = seekPoints->points;
        auto after = std::upper_bound (points.begin(), points.end(), frame,
                                       [] (juce::int64 f, const StreamIndex::Point& p) { return f < p.frame; });
        return after == points.begin() ? StreamIndex::Point { 0, (juce::int64) firstFrame } : *(after - 1);
    }

    void restart (juce::int64 position, juce::int64 frame)
    {
        FLAC__stream_decoder_flush (decoder);
        input->setPosition (position);
        nextFrame = frame;
        blockStart = frame;
        blockLength = 0;
    }

    // Decodes the next frame into the block; false at the end of the stream
    // or when the decoder gives up.
    bool decodeFrame()
    {
        blockLength = 0;
        framesWritten = 0;

        while (blockLength == 0)
        {
            if (! FLAC__stream_decoder_process_single (decoder))
                return false;

            const auto state = FLAC__stream_decoder_get_state (decoder);

            if (blockLength == 0 && state != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC
                && state != FLAC__STREAM_DECODER_READ_FRAME)
                return false;
        }

        blockStart = nextFrame;
        nextFrame += blockLength;
        return true;
    }

    // One call of the decoder may write more than one frame (after a damaged
    // one): they are kept together as the block.
    static FLAC__StreamDecoderWriteStatus writeFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                      const FLAC__int32* const buffer[], void* self)
    {
        auto& r = *static_cast<FlacReader*> (self);
        const auto length = (int) frame->header.blocksize;
        const auto at = (size_t) r.blockLength;
        r.blockLength += length;
        ++r.framesWritten;

        if (r.counting)
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;

        const auto frameChannels = frame->header.channels;
        const auto bits = frame->header.bits_per_sample;
        const int shift = bits >= 1 && bits <= 32 ? 32 - (int) bits : 0;

        for (unsigned int ch = 0; ch < r.numChannels; ++ch)
        {
            auto& dest = r.block[ch];
            dest.resize (at + (size_t) length);

            if (ch < frameChannels && buffer[ch] != nullptr)
                for (int i = 0; i < length; ++i)
                    dest[at + (size_t) i] = (int) ((juce::uint32) buffer[ch][i] << shift);
            else
                std::fill_n (dest.begin() + (std::ptrdiff_t) at, length, 0);
        }

        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void readMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self)
    {
        auto& r = *static_cast<FlacReader*> (self);

        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO && ! r.sawStreamInfo)
        {
            r.streamInfo = metadata->data.stream_info;
            r.sawStreamInfo = true;
        }
    }

    static void onError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self)
    {
        ++static_cast<FlacReader*> (self)->errors;
    }

    static FLAC__StreamDecoderReadStatus readInput (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* self)
    {
        auto& in = *static_cast<FlacReader*> (self)->input;
        const int got = *bytes > 0 ? in.read (buffer, (int) std::min (*bytes, (size_t) INT_MAX)) : 0;
        *bytes = got > 0 ? (size_t) got : 0;
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__StreamDecoderSeekStatus seekInput (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* self)
    {
        auto& in = *static_cast<FlacReader*> (self)->input;
        return offset <= (FLAC__uint64) in.getTotalLength() && in.setPosition ((juce::int64) offset)
                   ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                   : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus tellInput (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self)
    {
        *offset = (FLAC__uint64) static_cast<FlacReader*> (self)->input->getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus lengthOfInput (const FLAC__StreamDecoder*, FLAC__uint64* length, void* self)
    {
        *length = (FLAC__uint64) static_cast<FlacReader*> (self)->input->getTotalLength();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool inputEnded (const FLAC__StreamDecoder*, void* self)
    {
        return static_cast<FlacReader*> (self)->input->isExhausted();
    }

    FLAC__StreamDecoder* decoder = nullptr;
    bool sawStreamInfo = false;
    FLAC__StreamMetadata_StreamInfo streamInfo {};
    bool counting = false;
    FLAC__uint64 firstFrame = 0;   // byte where the first audio frame starts
    std::shared_ptr<const StreamIndex> seekPoints;

    std::vector<std::vector<int>> block;   // per channel, the frames of the last decoder call
    int blockLength = 0;
    int framesWritten = 0;         // by the last decoder call
    int errors = 0;                // reported by the decoder so far
    juce::int64 blockStart = 0;    // sequential frame of block's first frame
    juce::int64 nextFrame = 0;     // of the decoder's next frame; -1 when unknown
};
} // namespace

std::unique_ptr<IndexedAudioReader> createFlacReader (std::unique_ptr<juce::InputStream> stream)
{
    if (stream == nullptr)
        return nullptr;

    auto reader = std::make_unique<FlacReader> (stream.release());
    return reader->open() ? std::move (reader) : nullptr;
}
