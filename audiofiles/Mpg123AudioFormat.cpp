#include "Mpg123AudioFormat.h"

#include "CodecReaders.h"

#include <mpg123.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{
// What the scan of an MPEG audio stream found: the parts it is made of and
// where a decoder starts to give each stretch of them.
//
// A part is what one encoder wrote: the stream's first frame starts one, and
// so do a frame that carries an information (Xing/Info) tag and the frame
// after the last one a tag announces. Files joined end to end are thus read
// whole, each part decoded as a file of its own, with its own trims at both
// ends. A part counts its samples "raw", as its audio frames decode before
// the trims.
//
// A layer-3 decoder carries state from frame to frame: the bit reservoir
// (up to 511 bytes of earlier frames), the previous granule's overlap and the
// ring buffer of the synthesis filter bank, whose phase changes how it
// rounds. So that a read at any position gives the samples of the sequential
// read, the sequential read itself starts a decoder afresh at each restart
// point: every stretch between two points comes from a decoder started at
// the first of them, whichever read asks for it. A point lies a few frames
// ahead of its stretch (those refill the reservoir and the overlap), and
// where the frames decoded since the part began are a multiple of the ring
// buffer's period, so that on a sound stream the stretch is what one decoder
// running through the whole part gives.
struct RestartPoint
{
    juce::int64 byte;    // where the header of the frame the decoder starts with lies
    juce::int64 raw;     // the part's raw sample at that frame
    juce::int64 ready;   // the first raw sample of its stretch
};

struct Mp3Part
{
    juce::int64 firstByte = 0;    // the header of its first audio frame
    juce::int64 start = 0;        // its first sample in the whole stream
    juce::int64 trim = 0;         // raw samples dropped at its start
    juce::int64 length = 0;       // samples it gives after the trims
    juce::int64 frames = 0;       // audio frames the scan found
    std::vector<RestartPoint> points;   // by raw sample; the part's start is the first
};

// The decoder's delay, in samples, that encoders' information tags leave to
// the decoder to drop at both ends.
constexpr juce::int64 decoderDelay = 529;

// Restart points lie where the decoded frames are a multiple of this and the
// decoded samples a multiple of 16 frames of 1152: there the filter bank's
// ring buffer (16 slots of 32 samples) stands as it does at the part's start,
// whatever the layer. Stretches are 256 frames of 1152 long (6.7 s at
// 44.1 kHz): a read at a new position decodes at most that many, and the
// sequential read decodes the few frames ahead of each stretch twice, about
// 1.5 % more frames.
constexpr juce::int64 phaseFrames = 16;
constexpr juce::int64 phaseSamples = 16 * 1152;
constexpr juce::int64 stretchSamples = 16 * phaseSamples;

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

        // No messages on stderr. Information frames and the encoders' trims
        // are handled here, per part, so the decoder sees only audio frames
        // and drops no samples of its own; it follows streams of other MPEG
        // parameters appended to the first.
        mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0.0);
        mpg123_param (handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
        allowFormat (0, MPG123_MONO | MPG123_STEREO);

        if (mpg123_replace_reader_handle (handle, readInput, seekInput, nullptr) != MPG123_OK || ! startDecoderAt (0))
            return false;

        const int first = mpg123_framebyframe_next (handle);
        long rate = 0;
        int channels = 0, encoding = 0;

        if ((first != MPG123_OK && first != MPG123_NEW_FORMAT)
            || mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels < 1
            || encoding != MPG123_ENC_FLOAT_32)
            return false;

        // The first frame's rate and channel count hold for the whole
        // stream; a frame in another channel mode is converted to them.
        allowFormat (rate, channels);
        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        silence.resize ((size_t) (maxFrameSamples * channels));

        scan (rate);
        lengthInSamples = parts.empty() ? 0 : parts.back().start + parts.back().length;
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        const int channels = (int) numChannels;
        int done = 0;

        while (done < numSamples)
        {
            const auto wanted = startSampleInFile + done;
            const auto p = partOf (wanted);

            if (p < 0)
                break;

            const auto& part = parts[(size_t) p];
            const auto raw = wanted - part.start + part.trim;

            if (p == current && raw >= frameRaw && raw < frameRaw + frameSamples)
            {
                const auto from = raw - frameRaw;
                const auto n = (int) std::min ({ (juce::int64) (numSamples - done), frameSamples - from,
                                                 part.start + part.length - wanted });

                for (int ch = 0; ch < std::min (numDestChannels, channels); ++ch)
                    if (auto* dest = reinterpret_cast<float*> (destChannels[ch]))
                        for (int i = 0; i < n; ++i)
                            dest[startOffsetInDestBuffer + done + i] = decoded[(from + i) * channels + ch];

                done += n;
                continue;
            }

            // The stretch's own decoder gives the sample: decoding on serves
            // when it is that one and not yet past the sample.
            const auto stretch = stretchOf (part, raw);

            if (p != current || stretch != currentStretch || nextRaw < 0 || raw < frameRaw)
                if (! restart (p, stretch))
                    break;

            decodeFrame();
        }

        clearUndecoded (destChannels, numDestChannels, startOffsetInDestBuffer, done, numSamples);

        return true;
    }

private:
    // What an information frame says about its part, as libmpg123 reads it:
    // the audio frames it announces and the encoder's delay and padding.
    struct InfoTag
    {
        bool found = false;
        juce::int64 frames = 0;   // 0: not given
        juce::int64 delay = -1;   // -1: not given
        juce::int64 padding = -1;
    };

    // Bytes of a layer-3 frame's side information, which follows its header
    // (and checksum); an information tag stands where it would end.
    static size_t sideInfoBytes (const mpg123_frameinfo2& info)
    {
        const bool mono = info.mode == MPG123_M_MONO;
        const bool lsf = info.version != MPG123_1_0;
        return mono ? (lsf ? 9 : 17) : (lsf ? 17 : 32);
    }

    static InfoTag readInfoTag (const mpg123_frameinfo2& info, const unsigned char* body, size_t bytes)
    {
        InfoTag tag;
        size_t at = sideInfoBytes (info);

        if (info.layer != 3 || bytes < at + 8)
            return tag;

        // Zeros before the tag, but for a checksum.
        for (size_t i = 2; i < at; ++i)
            if (body[i] != 0)
                return tag;

        if (std::memcmp (body + at, "Info", 4) != 0 && std::memcmp (body + at, "Xing", 4) != 0)
            return tag;

        tag.found = true;
        const auto word = [&] (size_t offset)
        {
            return ((juce::uint32) body[offset] << 24) | ((juce::uint32) body[offset + 1] << 16)
                   | ((juce::uint32) body[offset + 2] << 8) | (juce::uint32) body[offset + 3];
        };
        const auto flags = word (at + 4);
        at += 8;

        if ((flags & 1) != 0)
        {
            if (bytes < at + 4)
                return tag;

            tag.frames = word (at);
            at += 4;
        }

        // The stream's bytes, the seek table and the quality, which the
        // scan finds for itself.
        at += ((flags & 2) != 0 ? 4 : 0) + ((flags & 4) != 0 ? 100 : 0) + ((flags & 8) != 0 ? 4 : 0);

        // The encoder's extension: its name, then at 21 to 23 two 12-bit
        // numbers, the delay and the padding.
        if (bytes >= at + 24 && body[at] != 0)
        {
            tag.delay = ((juce::int64) body[at + 21] << 4) | (body[at + 22] >> 4);
            tag.padding = (((juce::int64) body[at + 22] << 8) | body[at + 23]) & 0xfff;
        }

        return tag;
    }

    // The part the scan is in.
    struct Counting
    {
        Mp3Part part;
        InfoTag tag;
        juce::int64 spf = 0;               // of the tag's frame
        juce::int64 raw = 0;
        juce::int64 candidateFrame = -1;   // of the pending restart point; -1: none
        juce::int64 reservoir = 0;         // main-data bytes from it to the last frame
        juce::int64 reservoirBefore = 0;   // the same but for the last frame
        RestartPoint candidate {};
    };

    // One pass over the frames' headers, without decoding: the parts, their
    // lengths and their restart points. A frame of another rate than the
    // first ends the audio.
    void scan (long rate)
    {
        Counting counting;
        juce::int64 start = 0;

        const auto finish = [&]
        {
            auto& part = counting.part;
            const auto& tag = counting.tag;
            juce::int64 end = counting.raw;

            // An announced count without the encoder's delay drops the
            // decoder's delay only; no count, no trims.
            if (tag.frames > 0 && tag.delay >= 0)
            {
                part.trim = tag.delay + decoderDelay;
                end = std::min (end, tag.frames * counting.spf - tag.padding + decoderDelay);
            }
            else if (tag.frames > 0)
            {
                part.trim = decoderDelay;
                end = std::min (end, tag.frames * counting.spf + decoderDelay);
            }

            part.length = std::max<juce::int64> (0, end - part.trim);
            part.start = start;

            if (part.length > 0)
            {
                start += part.length;
                parts.push_back (std::move (part));
            }

            counting = {};
        };

        for (int status = MPG123_OK;; status = mpg123_framebyframe_next (handle))
        {
            if (status != MPG123_OK && status != MPG123_NEW_FORMAT)
                break;

            mpg123_frameinfo2 info {};
            unsigned long header = 0;
            unsigned char* body = nullptr;
            size_t bytes = 0;

            if (mpg123_info2 (handle, &info) != MPG123_OK || mpg123_framedata (handle, &header, &body, &bytes) != MPG123_OK
                || body == nullptr || info.rate != rate)
                break;

            const auto byte = decoderBase + (juce::int64) mpg123_framepos (handle);
            const auto spf = (juce::int64) mpg123_spf (handle);
            const auto tag = readInfoTag (info, body, bytes);
            auto& part = counting.part;

            // A new part: an information frame, or the frame after those its
            // part's tag announced.
            if (part.frames > 0 && (tag.found || (counting.tag.frames > 0 && part.frames >= counting.tag.frames)))
                finish();

            if (tag.found && part.frames == 0)
            {
                counting.tag = tag;
                counting.spf = spf;
                continue;
            }

            if (spf <= 0 || spf > maxFrameSamples)
                break;

            if (part.frames == 0)
                part.firstByte = byte;

            placeRestartPoint (counting, info, bytes, byte);
            ++part.frames;
            counting.raw += spf;
        }

        finish();
    }

    // Keeps the pending restart point once the frames after it have filled
    // the reservoir twice over, and proposes the next one where the phase
    // comes round after a stretch.
    static void placeRestartPoint (Counting& c, const mpg123_frameinfo2& info, size_t bytes, juce::int64 byte)
    {
        const bool lsf = info.version != MPG123_1_0;
        const auto index = c.part.frames;
        const auto sideInfo = (juce::int64) sideInfoBytes (info) + ((info.flags & MPG123_CRC) != 0 ? 2 : 0);
        const auto mainData = info.layer == 3 ? std::max<juce::int64> (0, (juce::int64) bytes - sideInfo) : 0;

        if (c.candidateFrame >= 0)
        {
            // The frame before this one, whose overlap and filter-bank
            // history it takes over, and this one then have all they use.
            const juce::int64 full = info.layer != 3 ? 0 : (lsf ? 255 : 511);

            if (c.reservoirBefore >= 2 * full && index >= c.candidateFrame + 4)
            {
                c.candidate.ready = c.raw;
                c.part.points.push_back (c.candidate);
                c.candidateFrame = -1;
            }
            else
            {
                c.reservoirBefore = c.reservoir;
                c.reservoir += mainData;
            }
        }

        const auto last = c.part.points.empty() ? 0 : c.part.points.back().raw;

        if (c.candidateFrame < 0 && index % phaseFrames == 0 && c.raw % phaseSamples == 0 && c.raw - last >= stretchSamples)
        {
            c.candidateFrame = index;
            c.candidate = { byte, c.raw, 0 };
            c.reservoirBefore = 0;
            c.reservoir = mainData;
        }
    }

    int partOf (juce::int64 sample) const
    {
        auto after = std::upper_bound (parts.begin(), parts.end(), sample,
                                       [] (juce::int64 s, const Mp3Part& p) { return s < p.start; });

        if (after == parts.begin())
            return -1;

        const auto p = (int) (after - parts.begin()) - 1;
        return sample < parts[(size_t) p].start + parts[(size_t) p].length ? p : -1;
    }

    // The stretch that holds raw sample raw: the index of its restart point,
    // -1 for the one at the part's start.
    static int stretchOf (const Mp3Part& part, juce::int64 raw)
    {
        const auto after = std::upper_bound (part.points.begin(), part.points.end(), raw,
                                             [] (juce::int64 r, const RestartPoint& p) { return r < p.ready; });
        return (int) (after - part.points.begin()) - 1;
    }

    bool restart (int p, int stretch)
    {
        const auto& part = parts[(size_t) p];
        const auto point = stretch < 0 ? RestartPoint { part.firstByte, 0, 0 } : part.points[(size_t) stretch];
        current = -1;
        nextRaw = -1;
        frameSamples = 0;

        if (! startDecoderAt (point.byte))
            return false;

        current = p;
        currentStretch = stretch;
        nextRaw = point.raw;
        frameRaw = point.raw;
        return true;
    }

    bool startDecoderAt (juce::int64 byte)
    {
        mpg123_close (handle);
        decoderBase = byte;

        return input->setPosition (byte) && mpg123_open_handle (handle, this) == MPG123_OK;
    }

    // Decodes the next frame of the current part; decoded points at its
    // samples. Past the frames the scan found, or when the decoder gives up,
    // the part reads as silence to its end.
    void decodeFrame()
    {
        const auto& part = parts[(size_t) current];
        const auto channels = (size_t) numChannels;
        juce::int64 samples = 0;
        const int status = nextRaw < 0 ? MPG123_ERR : mpg123_framebyframe_next (handle);

        if (status == MPG123_OK || status == MPG123_NEW_FORMAT)
        {
            samples = (juce::int64) mpg123_spf (handle);
            off_t number = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;

            if (samples <= 0 || samples > maxFrameSamples)
                samples = 0;
            else if (mpg123_framebyframe_decode (handle, &number, &audio, &bytes) != MPG123_OK || audio == nullptr)
                bytes = 0;

            // The decoder's own buffer serves until its next frame; a frame
            // it decoded short is padded with silence.
            const auto wanted = (size_t) samples * channels;
            const auto got = std::min (wanted, bytes / sizeof (float));
            decoded = reinterpret_cast<const float*> (audio);

            if (got < wanted)
            {
                if (got > 0)
                    std::memcpy (silence.data(), audio, got * sizeof (float));

                std::fill (silence.begin() + (std::ptrdiff_t) got, silence.begin() + (std::ptrdiff_t) wanted, 0.0f);
                decoded = silence.data();
            }
        }

        if (samples == 0)
        {
            const auto end = part.trim + part.length;
            samples = std::min<juce::int64> (maxFrameSamples, std::max<juce::int64> (1, end - nextRaw));
            std::fill (silence.begin(), silence.begin() + samples * (juce::int64) channels, 0.0f);
            decoded = silence.data();
        }

        frameRaw = nextRaw;
        frameSamples = samples;
        nextRaw += samples;
    }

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

    // The decoder reads the file from decoderBase on, as if it began there.
    static mpg123_ssize_t readInput (void* self, void* buffer, size_t size)
    {
        auto& input = *static_cast<Mpg123Reader*> (self)->input;
        return input.read (buffer, (int) std::min (size, (size_t) INT_MAX));
    }

    static off_t seekInput (void* self, off_t offset, int whence)
    {
        auto& reader = *static_cast<Mpg123Reader*> (self);
        juce::int64 target = offset;

        if (whence == SEEK_SET && __builtin_add_overflow (target, reader.decoderBase, &target))
            return -1;

        const auto at = seekInputStream (*reader.input, target, whence);

        if (at >= 0 && at < reader.decoderBase)
        {
            reader.input->setPosition (reader.decoderBase);
            return -1;
        }

        return at < 0 ? -1 : (off_t) (at - reader.decoderBase);
    }

    static constexpr juce::int64 maxFrameSamples = 1152;

    mpg123_handle* handle = nullptr;
    juce::int64 decoderBase = 0;      // the file's byte where the decoder's stream begins
    std::vector<Mp3Part> parts;

    int current = -1;                 // the part the decoder is in; -1 when none
    juce::int64 nextRaw = -1;         // its next frame's first raw sample; -1 when unknown
    int currentStretch = -1;          // and the stretch it was started for
    juce::int64 frameRaw = 0;         // the last decoded frame's first raw sample
    juce::int64 frameSamples = 0;
    const float* decoded = nullptr;   // its samples, interleaved
    std::vector<float> silence;       // a frame decoded short or not at all
};
} // namespace

std::unique_ptr<juce::AudioFormatReader> createMpg123Reader (std::unique_ptr<juce::InputStream> stream)
{
    if (stream == nullptr)
        return nullptr;

    auto reader = std::make_unique<Mpg123Reader> (stream.release());
    return reader->open() ? std::move (reader) : nullptr;
}
