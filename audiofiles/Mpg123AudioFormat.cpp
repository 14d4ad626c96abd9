#include "Mpg123AudioFormat.h"

#include "AudioFileReading.h"
#include "CodecReaders.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace
{
// An MPEG audio frame header, as the decoder reads it.
struct FrameHeader
{
    int version = 0;          // the header's two bits: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer = 0;            // 1 to 3
    int rateIndex = 0;
    bool freeFormat = false;  // bit-rate index 0: the frame's length is found from the next header
    bool padding = false;
    bool crc = false;
    int mode = 0;             // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int modeExtension = 0;    // joint stereo: the tools, or the layer-1/2 bound
    long rate = 0;
    juce::int64 samples = 0;  // per channel
    juce::int64 bytes = 0;    // the whole frame, header included; 0 for free format

    // Frames of one stream share the version and the rate; a frame of
    // another layer or channel mode among them still decodes.
    bool sameStream (const FrameHeader& other) const { return version == other.version && rateIndex == other.rateIndex; }

    // One channel, two, or two independent ones.
    int channelKind() const { return mode == 3 ? 1 : mode == 2 ? 3 : 2; }

    // An encoder's frames differ only in their bit rate, padding and stereo
    // tools: the version, layer, checksum, rate, private bit, channel mode,
    // copyright, original and emphasis bits stay, and so does free format.
    juce::uint32 fixedBits = 0;

    bool sameKind (const FrameHeader& other) const { return fixedBits == other.fixedBits && freeFormat == other.freeFormat; }

    // fixedBits packed into 14 bits (the sync bits and the bits it leaves
    // out are not kept): equal for two free-format headers exactly when they
    // are of one kind.
    int kindIndex() const
    {
        return (int) (((fixedBits >> 16) & 0x1f) << 9 | (((fixedBits >> 9) & 6) | ((fixedBits >> 8) & 1)) << 6
                      | ((fixedBits >> 2) & 0x30) | (fixedBits & 0x0f));
    }

    // Bytes of a layer-3 frame's side information, which follows its header
    // (and checksum); an information tag stands where it would end.
    juce::int64 sideInfoBytes() const
    {
        const bool lsf = version != 3;
        return mode == 3 ? (lsf ? 9 : 17) : (lsf ? 17 : 32);
    }

    // The least a frame holds: its header, checksum and side information
    // (layer 3), or its bit allocation (layers 1 and 2; for layer 2 that of
    // the smallest table, which a frame of any bit rate holds). A shorter
    // "frame" is not one: the decoder would take the side information from
    // the bytes after it, and libmpg123 refuses such a layer-3 frame.
    juce::int64 minimumBytes() const
    {
        if (layer == 3)
            return 4 + (crc ? 2 : 0) + sideInfoBytes();

        // Allocation bits of the first n subbands (4 each in layer 1); from
        // the bound on, in joint stereo, one allocation serves both channels.
        static constexpr int layer2[] = { 0, 4, 8, 11, 14, 17, 20, 23, 26 };
        static constexpr int layer2Lsf[] = { 0,  4,  8,  12, 16, 19, 22, 25, 28, 31, 34, 37, 39, 41, 43, 45,
                                             47, 49, 51, 53, 55, 57, 59, 61, 63, 65, 67, 69, 71, 73, 75 };
        const bool lsf = version != 3;
        const int subbands = layer == 1 ? 32 : lsf ? 30 : 8;
        const auto bitsOf = [&] (int n) { return layer == 1 ? 4 * n : lsf ? layer2Lsf[n] : layer2[n]; };
        const int bound = mode == 3 ? 0 : mode == 1 ? std::min (subbands, (modeExtension + 1) * 4) : subbands;
        const int bits = bitsOf (bound) + bitsOf (subbands);
        return 4 + (crc ? 2 : 0) + (bits + 7) / 8;
    }

    // Bytes of a layer-3 frame's main data, which later frames may use too.
    juce::int64 mainDataBytes() const
    {
        return layer == 3 ? std::max<juce::int64> (0, bytes - 4 - (crc ? 2 : 0) - sideInfoBytes()) : 0;
    }
};

// The header these 4 bytes hold, or none: no sync, a reserved version,
// layer, bit rate or sample rate.
std::optional<FrameHeader> parseFrameHeader (const juce::uint8* b)
{
    if (b[0] != 0xff || (b[1] & 0xe0) != 0xe0)
        return std::nullopt;

    FrameHeader h;
    h.version = (b[1] >> 3) & 3;
    h.layer = 4 - ((b[1] >> 1) & 3);
    const int bitRateIndex = b[2] >> 4;
    h.rateIndex = (b[2] >> 2) & 3;

    if (h.version == 1 || h.layer == 4 || bitRateIndex == 15 || h.rateIndex == 3)
        return std::nullopt;

    static constexpr int kbits[2][3][15] = {
        { { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },
          { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },
          { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 } },
        { { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } }
    };
    static constexpr long rates[3] = { 44100, 48000, 32000 };
    const bool lsf = h.version != 3;
    h.rate = rates[h.rateIndex] >> (h.version == 3 ? 0 : h.version == 2 ? 1 : 2);
    h.freeFormat = bitRateIndex == 0;
    h.padding = (b[2] & 2) != 0;
    h.crc = (b[1] & 1) == 0;
    h.mode = b[3] >> 6;
    h.modeExtension = (b[3] >> 4) & 3;
    h.fixedBits = ((juce::uint32) b[1] << 16) | ((juce::uint32) (b[2] & 0x0d) << 8) | (juce::uint32) (b[3] & 0xcf);
    h.samples = h.layer == 1 ? 384 : (h.layer == 3 && lsf ? 576 : 1152);

    if (! h.freeFormat)
    {
        const juce::int64 bitRate = kbits[lsf ? 1 : 0][h.layer - 1][bitRateIndex] * 1000;
        h.bytes = h.layer == 1 ? (12 * bitRate / h.rate + (h.padding ? 1 : 0)) * 4
                               : (h.samples / 8) * bitRate / h.rate + (h.padding ? 1 : 0);

        if (h.bytes < h.minimumBytes())
            return std::nullopt;
    }

    return h;
}

// One audio frame of a part, where the file holds it.
struct Mp3Frame
{
    juce::int64 byte;        // its header
    juce::uint16 bytes;      // header included
    juce::uint16 samples;
    bool decodes;            // false: it reads as silence and the decoder never sees it
};

// What the scan of an MPEG audio stream found: the parts it is made of, the
// frames of each, and where a decoder starts to give each stretch of them.
//
// A part is what one encoder wrote: the stream's first frame starts one, and
// so do a frame that carries an information (Xing/Info) tag and the frame
// after the last one a tag announces. Files joined end to end are thus read
// whole, each part decoded as a file of its own, with its own trims at both
// ends. A part counts its samples "raw", as its audio frames decode before
// the trims.
//
// The decoder is given a part's frames and nothing between them: junk and
// damaged frames the scan passed over never reach it, so a decoder started at
// any frame meets the frames the scan counted, one after the other.
//
// A layer-3 decoder carries state from frame to frame: the bit reservoir
// (up to 511 bytes of earlier frames), the previous granule's overlap and the
// ring buffer of the synthesis filter bank, whose phase changes how it
// rounds. So that a read at any position gives the samples of the sequential
// read, the sequential read itself starts a decoder afresh at each restart
// point: every stretch between two points comes from a decoder started at
// the first of them, whichever read asks for it. A point lies a few frames
// ahead of its stretch (those refill the reservoir and the overlap), and
// where the samples decoded since the part began are a whole turn of the ring
// buffer, so that on a sound stream the stretch is what one decoder running
// through the whole part gives.
struct RestartPoint
{
    juce::int64 frame;   // the part's frame the decoder starts with
    juce::int64 raw;     // the part's raw sample at that frame
    juce::int64 ready;   // the first raw sample of its stretch
};

struct Mp3Part
{
    juce::int64 start = 0;        // its first sample in the whole stream
    juce::int64 trim = 0;         // raw samples dropped at its start
    juce::int64 length = 0;       // samples it gives after the trims
    bool freeFormat = false;
    std::vector<Mp3Frame> frames;
    std::vector<RestartPoint> points;   // by raw sample; the part's start is the first
};

// The decoder's delay, in samples, that encoders' information tags leave to
// the decoder to drop at both ends.
constexpr juce::int64 decoderDelay = 529;

// The filter bank's ring buffer has 16 slots of 32 samples: where the samples
// decoded since the part began are a multiple of this, it stands as it does
// at the part's start, whatever the layers of the frames before. Stretches
// are at least 256 frames of 1152 long (6.7 s at 44.1 kHz): a read at a new
// position decodes about that many, and the sequential read decodes the few
// frames ahead of each stretch twice, about 1.5 % more frames.
constexpr juce::int64 phaseSamples = 16 * 32;
constexpr juce::int64 stretchSamples = 256 * 1152;

// Past junk or damage, a header is taken for a frame when this many frames
// of its kind follow one another from it (FrameHeader::sameKind), or when
// its frames run on exactly to the end of the stream (at least two of them;
// not before the first frame, where junk may be any file's bytes). Junk
// before the first frame is passed over for only this many bytes.
constexpr int framesInARun = 4;
constexpr juce::int64 junkBeforeFirstFrame = 65536;

// The file's bytes from a position on, read ahead in blocks. The scan looks
// a few frames ahead of where it stands and then goes on from there, so a
// block keeps the bytes just behind where it was asked to move on.
//
// Every byte the scan looks at it looks at only a few times, whatever the
// bytes are: opening costs a small constant amount of work per byte of the
// file (cost counts it).
class ByteWindow
{
public:
    ByteWindow (juce::InputStream& in, Mp3ScanCost* costToCount)
        : input (in), total (in.getTotalLength()), buffer (blockBytes), cost (costToCount)
    {
        // Looked for once: the window reading the file's end for every frame
        // would move away from the frames and back each time.
        char tag[3] {};
        id3v1AtEnd = total >= 128 && input.setPosition (total - 128) && input.read (tag, 3) == 3
                     && std::memcmp (tag, "TAG", 3) == 0;
    }

    juce::int64 size() const { return total; }

    // The bytes [at, at + n), or null when the stream ends before at + n.
    const juce::uint8* get (juce::int64 at, juce::int64 n)
    {
        if (cost != nullptr)
            cost->bytesLookedAt += n;

        return load (at, n);
    }

    // The same, but only to have them in the block.
    const juce::uint8* load (juce::int64 at, juce::int64 n)
    {
        if (at < 0 || n > blockBytes - bytesBehind || at + n > total)
            return nullptr;

        if (at < start || at + n > start + filled)
        {
            // What the block holds of the bytes from the new start on is
            // kept, and only the rest is read.
            const auto from = std::max<juce::int64> (0, at - bytesBehind);
            const auto kept = from >= start && from < start + filled ? (int) (start + filled - from) : 0;

            if (kept > 0)
                std::memmove (buffer.data(), buffer.data() + (from - start), (size_t) kept);

            const auto read = input.setPosition (from + kept) ? input.read (buffer.data() + kept, (int) buffer.size() - kept) : 0;
            start = from;
            filled = kept + std::max (0, read);
            freeFormatIndexed = false;

            if (at + n > start + filled)
                return nullptr;
        }

        return buffer.data() + (at - start);
    }

    // The frame header these 4 bytes hold, counted.
    std::optional<FrameHeader> header (const juce::uint8* b)
    {
        if (cost != nullptr)
            ++cost->headersExamined;

        return parseFrameHeader (b);
    }

    // The frame header at byte at, with its length when it is free format:
    // the distance to the next header of its kind, as the decoder finds it.
    // A frame too short to hold its side information is none.
    std::optional<FrameHeader> frameAt (juce::int64 at)
    {
        const auto* b = get (at, 4);
        auto h = b != nullptr ? header (b) : std::nullopt;

        if (h && h->freeFormat)
        {
            const auto reach = std::min (total, at + maxFreeFormatBytes);

            if (load (at, reach - at) == nullptr)
                return std::nullopt;

            if (! freeFormatIndexed)
                indexFreeFormat();

            h->bytes = freeFormatNext[(size_t) (at - start)];

            // The last frame runs to the end, or to an ID3v1 tag there.
            const auto end = id3v1AtEnd ? total - 128 : total;

            if (h->bytes == 0 && end - at > 4 && end - at <= maxFreeFormatBytes)
                h->bytes = end - at;

            if (h->bytes < h->minimumBytes())
                return std::nullopt;
        }

        return h;
    }

    // The length of the ID3v2 tag at byte at, or 0: a header that fails a
    // tag's checks, or whose tag would run past the end of the file, is junk.
    juce::int64 tagAt (juce::int64 at)
    {
        const auto* b = get (at, 10);
        return b != nullptr ? (juce::int64) id3v2TagLength (b, 10, (std::uint64_t) (total - at)) : 0;
    }

    // Whether the stream ends at byte at: its end, an ID3v1 tag closing it,
    // or an ID3v2 tag opening what follows.
    bool endsAt (juce::int64 at)
    {
        return at == total || tagAt (at) > 0 || (id3v1AtEnd && at + 128 == total);
    }

    // The frames from a header at byte at: how many follow one another of its
    // kind (up to framesInARun), or framesInARun when they run exactly to
    // the end of the stream and toTheEnd allows it.
    //
    // Before the first frame, where junk may be any file's bytes, toTheEnd is
    // false and firstFrames asks more: a layer-3 frame may take its main data
    // from the frames before it, so after the first, each must find what it
    // takes in the run's frames before it.
    int runAt (juce::int64 at, bool toTheEnd = true, bool firstFrames = false)
    {
        const auto first = frameAt (at);

        if (! first)
            return 0;

        auto h = first;
        auto reservoir = h->mainDataBytes();
        int frames = 1;

        for (auto next = at + h->bytes; frames < framesInARun; next += h->bytes)
        {
            if (next > total)
                return frames - 1;

            if (endsAt (next))
                return frames >= 2 && toTheEnd ? framesInARun : frames;

            h = frameAt (next);

            if (! h || ! h->sameKind (*first))
                return frames;

            // main_data_begin: 9 bits (8 at the lower rates) where the side
            // information starts.
            if (firstFrames && h->layer == 3)
            {
                const auto* side = get (next + 4 + (h->crc ? 2 : 0), 2);

                if (side == nullptr || (h->version == 3 ? (side[0] << 1) | (side[1] >> 7) : side[0]) > reservoir)
                    return frames;

                reservoir += h->mainDataBytes();
            }

            ++frames;
        }

        return frames;
    }

    // The first byte in [at, to) where a run of frames starts, or -1. An
    // ID3v2 tag on the way (a joined file's, with its pictures) is passed
    // over whole. Before the first frame (firstFrames) only MP3 is looked
    // for, layer 3 with a bit rate: in other files' bytes, runs of layer-1
    // and free-format headers turn up (processor code, fonts).
    //
    // at is left where the search stopped: at the run, or where a search
    // beyond to would go on (past a tag that runs over to).
    juce::int64 findRun (juce::int64& at, juce::int64 to, bool firstFrames = false)
    {
        for (const auto end = std::min (to, total - 3); at < end; ++at)
        {
            const auto* b = load (at, 4);

            if (b == nullptr)
                break;

            // Only a sync byte or an "I" can start what is looked for: the
            // bytes the block holds are passed over up to one.
            const auto* last = b + std::min (end - at, start + filled - 3 - at);
            const auto* found = std::find_if (b, last, [] (juce::uint8 x) { return x == 0xff || x == 'I'; });

            if (cost != nullptr)
                cost->bytesLookedAt += found - b + 4;

            at += found - b;

            if (found == last)
            {
                --at;
                continue;
            }

            b = found;

            if (b[0] == 0xff && (b[1] & 0xe0) == 0xe0 && (! firstFrames || ((b[1] & 6) == 2 && b[2] >= 0x10))
                && runAt (at, ! firstFrames, firstFrames) >= framesInARun)
                return at;

            if (b[0] == 'I')
                if (const auto tag = tagAt (at); tag > 0)
                    at += tag - 1;
        }

        return -1;
    }

private:
    static constexpr juce::int64 maxFreeFormatBytes = 8192;
    static constexpr juce::int64 blockBytes = 1 << 19;

    // More than the scan looks ahead: framesInARun free-format frames and
    // the search for the last one's length.
    static constexpr juce::int64 bytesBehind = 1 << 16;
    static_assert (bytesBehind > (framesInARun + 1) * maxFreeFormatBytes);

    // For every byte of the block that starts a free-format header, the
    // distance to the next header of its kind 4 bytes on or more, within
    // maxFreeFormatBytes (0: none). One pass from the block's end finds them
    // all: junk may hold such headers of many kinds at every byte, and
    // looking ahead from each one for the next of its kind would cost a
    // frame's length for every byte.
    void indexFreeFormat()
    {
        freeFormatNext.assign ((size_t) filled, 0);
        nearestOfKind.assign (1 << 14, -1);

        if (cost != nullptr)
            cost->bytesLookedAt += filled;

        const auto kindAt = [this] (const juce::uint8* b)
        {
            const auto h = header (b);
            return h && h->freeFormat ? h->kindIndex() : -1;
        };

        // A header reaches the next only while both lie inside the block, or
        // the block holds the file's end (frameAt asks no more than that).
        // The kinds of the last 4 bytes wait to become candidates.
        int kinds[4] = { -1, -1, -1, -1 };

        for (auto p = (juce::int64) filled - 4; p >= 0; --p)
        {
            auto& kind = kinds[p & 3];

            if (kind >= 0)
                nearestOfKind[(size_t) kind] = (int) (p + 4);

            const auto* b = buffer.data() + p;
            kind = b[0] == 0xff && (b[2] & 0xf0) == 0 ? kindAt (b) : -1;

            if (kind >= 0 && nearestOfKind[(size_t) kind] >= 0)
                if (const auto distance = nearestOfKind[(size_t) kind] - p; distance + 4 <= maxFreeFormatBytes)
                    freeFormatNext[(size_t) p] = (juce::uint16) distance;
        }

        freeFormatIndexed = true;
    }

    juce::InputStream& input;
    juce::int64 total;
    bool id3v1AtEnd = false;
    std::vector<juce::uint8> buffer;
    juce::int64 start = 0;
    int filled = 0;
    Mp3ScanCost* cost;

    bool freeFormatIndexed = false;
    std::vector<juce::uint16> freeFormatNext;
    std::vector<int> nearestOfKind;
};

class Mpg123Reader final : public juce::AudioFormatReader
{
public:
    Mpg123Reader (juce::InputStream* stream, Mp3ScanCost* scanCost)
        : juce::AudioFormatReader (stream, "MP3 file"), cost (scanCost)
    {
    }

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

        ByteWindow window (*input, cost);
        juce::int64 first = 0;

        // ID3v2 tags in front, then junk up to a run of frames.
        for (juce::int64 tag; (tag = window.tagAt (first)) > 0;)
            first += tag;

        // A stream that starts right there needs only its next frame to
        // follow, as libmpg123's own check asks.
        auto header = window.frameAt (first);
        const auto next = header ? window.frameAt (first + header->bytes) : std::nullopt;

        if (! next || ! next->sameStream (*header))
        {
            auto from = first + 1;
            first = window.findRun (from, first + junkBeforeFirstFrame + 1, true);
            header = first >= 0 ? window.frameAt (first) : std::nullopt;
        }

        if (! header)
            return false;

        handle = mpg123_new (nullptr, nullptr);

        if (handle == nullptr)
            return false;

        // No messages on stderr. Information frames and the encoders' trims
        // are handled here, per part, so the decoder drops no samples of its
        // own; it is given whole frames one after the other, so it decodes
        // each without waiting for the next to confirm it (but for free
        // format, whose frame length it finds in a small buffer ahead).
        mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME | MPG123_NO_PEEK_END | MPG123_SEEKBUFFER, 0.0);
        mpg123_param (handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);

        // The first frame's rate and channel count hold for the whole
        // stream; a frame in another channel mode is converted to them.
        const int channels = header->mode == 3 ? 1 : 2;
        mpg123_format_none (handle);

        if (mpg123_format (handle, header->rate, channels, MPG123_ENC_FLOAT_32) != MPG123_OK
            || mpg123_replace_reader_handle (handle, readInput, seekInput, nullptr) != MPG123_OK)
            return false;

        sampleRate = (double) header->rate;
        numChannels = (unsigned int) channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        silence.resize ((size_t) (maxFrameSamples * channels));

        scan (window, first, *header);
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

    // body: the frame after its header.
    static InfoTag readInfoTag (const FrameHeader& h, const unsigned char* body, size_t bytes)
    {
        InfoTag tag;
        auto at = (size_t) h.sideInfoBytes();

        if (h.layer != 3 || bytes < at + 8)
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
        int kind = -1;                     // the channel kind of its first audio frame
        juce::int64 candidateFrame = -1;   // of the pending restart point; -1: none
        juce::int64 reservoir = 0;         // main-data bytes from it to the last frame
        juce::int64 reservoirBefore = 0;   // the same but for the last frame
        RestartPoint candidate {};
    };

    // One pass over the frames' headers, without decoding: the parts, their
    // frames, lengths and restart points. A frame is taken where the one
    // before it ends, or, past junk or damage, where a run of frames starts;
    // a frame that the next run starts inside is damaged and left out. A run
    // of another rate than the first frame's ends the audio.
    void scan (ByteWindow& window, juce::int64 at, const FrameHeader& stream)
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

        const auto take = [&] (juce::int64 byte, const FrameHeader& h)
        {
            const auto* body = window.get (byte + 4, h.bytes - 4);

            if (body == nullptr)
                return;

            const auto tag = readInfoTag (h, body, (size_t) h.bytes - 4);
            auto& part = counting.part;

            // A new part: an information frame, or the frame after those its
            // part's tag announced.
            if (! part.frames.empty()
                && (tag.found || (counting.tag.frames > 0 && (juce::int64) part.frames.size() >= counting.tag.frames)))
                finish();

            if (tag.found && part.frames.empty())
            {
                counting.tag = tag;
                counting.spf = h.samples;
                return;
            }

            // A lasting change of channel count, or between dual-channel
            // and stereo (files joined without information frames), starts a
            // part, which a decoder of its own reads. A lone frame of another
            // kind among the others is damage: after such a change libmpg123
            // reads memory it never wrote (another stereo mode decodes on).
            if (counting.kind >= 0 && h.channelKind() != counting.kind && window.runAt (byte) >= framesInARun)
                finish();

            if (counting.kind < 0)
                counting.kind = h.channelKind();

            placeRestartPoint (counting, h);
            part.freeFormat = part.freeFormat || h.freeFormat;
            part.frames.push_back ({ byte, (juce::uint16) h.bytes, (juce::uint16) h.samples, h.channelKind() == counting.kind });
            counting.raw += h.samples;
        };

        // Room for the frames of a stream of the first frame's length, up
        // to two hours' (a damaged or hostile file may hold far fewer).
        counting.part.frames.reserve ((size_t) std::min<juce::int64> ((window.size() - at) / stream.bytes * 11 / 10 + 16, 1 << 18));

        for (auto h = window.frameAt (at); h;)
        {
            const auto end = at + h->bytes;

            if (end > window.size())
                break;

            auto next = window.frameAt (end);

            if (next && next->sameStream (stream))
            {
                take (at, *h);
                at = end;
                h = next;
                continue;
            }

            // Tags between joined files are passed over, and junk up to the
            // next run of frames. A run that starts inside this frame means
            // it was cut short; the frame is taken before the search goes on,
            // which may take it far from the frame.
            auto searched = at + 1;
            auto run = window.findRun (searched, end);

            if (run < 0)
            {
                take (at, *h);
                run = window.findRun (searched, window.size());
            }

            at = run;
            h = run >= 0 ? window.frameAt (run) : std::nullopt;

            if (h && ! h->sameStream (stream))
                break;
        }

        finish();
    }

    // Keeps the pending restart point once the frames after it have filled
    // the reservoir twice over, and proposes the next one where the phase
    // comes round after a stretch.
    static void placeRestartPoint (Counting& c, const FrameHeader& h)
    {
        const bool lsf = h.version != 3;
        const auto index = (juce::int64) c.part.frames.size();
        const auto mainData = h.mainDataBytes();

        if (c.candidateFrame >= 0)
        {
            // The frame before this one, whose overlap and filter-bank
            // history it takes over, and this one then have all they use.
            const juce::int64 full = h.layer != 3 ? 0 : (lsf ? 255 : 511);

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

        if (c.candidateFrame < 0 && c.raw % phaseSamples == 0 && c.raw - last >= stretchSamples)
        {
            c.candidateFrame = index;
            c.candidate = { index, c.raw, 0 };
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
        const auto point = stretch < 0 ? RestartPoint { 0, 0, 0 } : part.points[(size_t) stretch];
        mpg123_close (handle);
        current = -1;
        nextRaw = -1;
        frameSamples = 0;

        // A free-format frame's length is found from the next header.
        mpg123_param (handle, part.freeFormat ? MPG123_REMOVE_FLAGS : MPG123_ADD_FLAGS, MPG123_NO_READAHEAD, 0.0);
        feedPart = p;
        feedFrame = point.frame;
        feedOffset = 0;

        if (mpg123_open_handle (handle, this) != MPG123_OK)
            return false;

        current = p;
        currentStretch = stretch;
        nextFrame = point.frame;
        nextByte = 0;
        decoderFrame = -1;
        decoderDone = false;
        nextRaw = point.raw;
        frameRaw = point.raw;
        return true;
    }

    // Decodes the current part's next frame; decoded points at its samples.
    // A frame the decoder passes over, or one it decodes to samples that are
    // not numbers, reads as silence; past the part's frames, the part reads
    // as silence to its end.
    void decodeFrame()
    {
        const auto& part = parts[(size_t) current];
        juce::int64 samples = 0;
        bool good = false;

        if (nextFrame < (juce::int64) part.frames.size())
        {
            const auto& frame = part.frames[(size_t) nextFrame];
            samples = frame.samples;
            ++nextFrame;

            if (! frame.decodes)
                return silent (samples);

            // The decoder's frames are where the part's frames are in the
            // bytes it was given, unless it found one of them damaged.
            while (! decoderDone && decoderFrame < nextByte)
            {
                const int status = mpg123_framebyframe_next (handle);
                decoderDone = status != MPG123_OK && status != MPG123_NEW_FORMAT;
                decoderFrame = decoderDone ? -1 : (juce::int64) mpg123_framepos (handle);
            }

            if (! decoderDone && decoderFrame == nextByte)
                good = decodeCurrent (samples);

            nextByte += frame.bytes;
        }
        else
        {
            const auto end = part.trim + part.length;
            samples = std::min<juce::int64> (maxFrameSamples, std::max<juce::int64> (1, end - nextRaw));
        }

        if (! good)
            return silent (samples);

        frameRaw = nextRaw;
        frameSamples = samples;
        nextRaw += samples;
    }

    void silent (juce::int64 samples)
    {
        std::fill (silence.begin(), silence.begin() + samples * (juce::int64) numChannels, 0.0f);
        decoded = silence.data();
        frameRaw = nextRaw;
        frameSamples = samples;
        nextRaw += samples;
    }

    // Decodes the frame the decoder stands at, of samples samples: false when
    // it gives nothing or what it gives is not all finite.
    bool decodeCurrent (juce::int64 samples)
    {
        const auto channels = (size_t) numChannels;
        off_t number = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;

        if (mpg123_framebyframe_decode (handle, &number, &audio, &bytes) != MPG123_OK || audio == nullptr)
            return false;

        // The decoder's own buffer serves until its next frame; a frame it
        // decoded short is padded with silence.
        const auto wanted = (size_t) samples * channels;
        const auto got = std::min (wanted, bytes / sizeof (float));
        const auto* from = reinterpret_cast<const float*> (audio);

        for (size_t i = 0; i < got; ++i)
            if (! std::isfinite (from[i]))
                return false;

        decoded = from;

        if (got < wanted)
        {
            std::memcpy (silence.data(), audio, got * sizeof (float));
            std::fill (silence.begin() + (std::ptrdiff_t) got, silence.begin() + (std::ptrdiff_t) wanted, 0.0f);
            decoded = silence.data();
        }

        return true;
    }

    // The decoder reads the current part's frames from feedFrame on, one
    // after the other, as one stream.
    static mpg123_ssize_t readInput (void* self, void* buffer, size_t size)
    {
        auto& reader = *static_cast<Mpg123Reader*> (self);
        const auto& frames = reader.parts[(size_t) reader.feedPart].frames;
        auto* out = static_cast<char*> (buffer);
        size_t done = 0;

        while (done < size && reader.feedFrame < (juce::int64) frames.size())
        {
            const auto& frame = frames[(size_t) reader.feedFrame];

            if (! frame.decodes)
            {
                ++reader.feedFrame;
                continue;
            }
            const auto n = (int) std::min<juce::int64> ((juce::int64) (size - done), frame.bytes - reader.feedOffset);
            const auto got = reader.input->setPosition (frame.byte + reader.feedOffset) ? reader.input->read (out + done, n) : 0;

            if (got <= 0)
                break;

            done += (size_t) got;
            reader.feedOffset += got;

            if (reader.feedOffset == frame.bytes)
            {
                ++reader.feedFrame;
                reader.feedOffset = 0;
            }
        }

        return (mpg123_ssize_t) done;
    }

    // The frames given to the decoder are a stream it cannot seek in.
    static off_t seekInput (void*, off_t, int) { return -1; }

    static constexpr juce::int64 maxFrameSamples = 1152;

    Mp3ScanCost* cost = nullptr;
    mpg123_handle* handle = nullptr;
    std::vector<Mp3Part> parts;

    int feedPart = 0;                 // the part whose frames the decoder reads
    juce::int64 feedFrame = 0;        // the frame it reads next
    int feedOffset = 0;               // and the bytes of it already read

    int current = -1;                 // the part the decoder is in; -1 when none
    juce::int64 nextRaw = -1;         // its next frame's first raw sample; -1 when unknown
    int currentStretch = -1;          // and the stretch it was started for
    juce::int64 nextFrame = 0;        // the part's frame to be read next
    juce::int64 nextByte = 0;         // where it starts in the bytes the decoder was given
    juce::int64 decoderFrame = -1;    // where the decoder's current frame starts in them
    bool decoderDone = false;         // the decoder gives no more frames
    juce::int64 frameRaw = 0;         // the last decoded frame's first raw sample
    juce::int64 frameSamples = 0;
    const float* decoded = nullptr;   // its samples, interleaved
    std::vector<float> silence;       // a frame decoded short or not at all
};
} // namespace

std::unique_ptr<juce::AudioFormatReader> createMpg123Reader (std::unique_ptr<juce::InputStream> stream, Mp3ScanCost* cost)
{
    if (stream == nullptr)
        return nullptr;

    auto reader = std::make_unique<Mpg123Reader> (stream.release(), cost);
    return reader->open() ? std::move (reader) : nullptr;
}

bool isMpegFrameHeader (const juce::uint8* bytes)
{
    return parseFrameHeader (bytes).has_value();
}
