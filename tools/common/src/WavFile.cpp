/*
 * Decodes WAV data to one float array per channel, and encodes such arrays back to WAV bytes. Both
 * ways of reading go through findLayout, which takes a callback for its bytes and so works on a
 * memory image and on an open stream alike; it checks the format once, and decodeFrames and
 * decodeSample then rely on that check. The whole-file path decodes everything in one call, while
 * the block reader keeps its stream at the next undecoded frame between calls, so its reads run
 * strictly forward.
 */
#include "wavio/WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace wavio {

namespace {
constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
constexpr std::uint16_t formatExtensible = 0xFFFE;

// Assembled byte by byte, so neither the host's byte order nor the pointer's alignment matters.
std::uint32_t le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("WAV: " + what); }

// Expects a format and width that findLayout has accepted: any float width but 32 is read as 64
// bits, and any integer width but 16 and 24 as 32. Float samples are passed on unscaled and may
// lie outside -1..1.
float decodeSample(const std::uint8_t* p, std::uint16_t format, int bits)
{
    if (format == formatFloat) {
        if (bits == 32) {
            float v;
            std::uint32_t u = le32(p);
            std::memcpy(&v, &u, 4);
            return v;
        }
        std::uint64_t u = static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
        double v;
        std::memcpy(&v, &u, 8);
        return static_cast<float>(v);
    }
    switch (bits) {
    case 16:
        return static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
    case 24: {
        std::int32_t v = p[0] | p[1] << 8 | p[2] << 16;
        // Extends the sign of the 24-bit value by hand: bytes FF FF FF give 16777215, and
        // subtracting 16777216 makes it -1.
        if (v & 0x800000)
            v -= 0x1000000;
        return static_cast<float>(v) / 8388608.0f;
    }
    default:
        return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(le32(p))) / 2147483648.0);
    }
}
} // namespace

namespace {

// Where the samples are and how they are stored. frames counts only the
// whole frames the data holds, whatever its chunk header claims.
struct Layout
{
    std::uint16_t format = 0;
    int channels = 0;
    int bits = 0;
    std::uint32_t rate = 0;
    std::size_t dataOffset = 0;
    std::size_t frames = 0;
    int bytesPerSample() const { return bits / 8; }
    // Zero until the format fields are filled in, so it may be used as a divisor only after
    // findLayout's checks.
    std::size_t bytesPerFrame() const { return static_cast<std::size_t>(channels * bytesPerSample()); }
};

// Walks the chunks of a RIFF/WAVE image of `size` bytes, read through
// read(offset, count, out) -> bytes read.
template <typename Read>
Layout findLayout(Read&& read, std::size_t size)
{
    std::uint8_t head[12];
    if (size < 12 || read(0, 12, head) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        fail("not a RIFF/WAVE file");
    Layout layout;
    int blockAlign = 0;
    bool haveFormat = false;
    std::size_t pos = 12;
    while (pos + 8 <= size) {
        std::uint8_t chunk[8];
        if (read(pos, 8, chunk) != 8)
            break;
        const std::size_t length = le32(chunk + 4);
        const std::size_t body = pos + 8;
        // The loop condition keeps body within size, so the subtraction cannot wrap. A chunk that
        // claims 1000 bytes with 10 left counts as 10.
        const std::size_t available = std::min(length, size - body);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // 26 bytes reach just past the first two bytes of the extensible format's GUID; a
            // plain format chunk needs only the first 16.
            std::uint8_t fmt[26] = {};
            if (available < 16 || read(body, std::min<std::size_t>(available, 26), fmt) < 16)
                fail("format chunk too short");
            layout.format = le16(fmt);
            layout.channels = le16(fmt + 2);
            layout.rate = le32(fmt + 4);
            blockAlign = le16(fmt + 12);
            layout.bits = le16(fmt + 14);
            if (layout.format == formatExtensible) {
                if (available < 26)
                    fail("extensible format chunk too short");
                layout.format = le16(fmt + 24); // the sub-format GUID starts with the plain format code
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                fail("data before format");
            const int bits = layout.bits;
            const bool pcm = layout.format == formatPcm && (bits == 16 || bits == 24 || bits == 32);
            const bool floating = layout.format == formatFloat && (bits == 32 || bits == 64);
            if (!pcm && !floating)
                fail("unsupported sample format " + std::to_string(layout.format) + " with " + std::to_string(bits) +
                     " bits");
            // Requires tightly packed frames, since decoding steps by the sample size alone:
            // 24-bit stereo must have a block of 6 bytes, and 8 is refused. It also rules out zero
            // channels, which would make the division below one by zero.
            if (layout.channels < 1 || layout.rate == 0 ||
                blockAlign != layout.channels * layout.bytesPerSample())
                fail("inconsistent format chunk");
            layout.dataOffset = body;
            // Integer division drops a partial last frame: 10 bytes of 16-bit stereo give 2
            // frames.
            layout.frames = available / layout.bytesPerFrame();
            return layout;
        }
        // Chunk bodies are padded to an even length that the header does not count, so a body of 5
        // bytes is stepped over as 6.
        pos = body + length + (length & 1);
    }
    fail(haveFormat ? "no data chunk" : "no format chunk");
}

// Splits interleaved samples into separate channel arrays, each of which must have room for the
// given number of frames.
void decodeFrames(const std::uint8_t* p, const Layout& layout, std::size_t frames, float* const* channels)
{
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < layout.channels; ++c, p += layout.bytesPerSample())
            channels[c][f] = decodeSample(p, layout.format, layout.bits);
}

} // namespace

Audio parseWav(const std::uint8_t* bytes, std::size_t size)
{
    const Layout layout = findLayout(
        [&](std::size_t offset, std::size_t count, std::uint8_t* out) {
            // Returns a short count, or 0 past the end, instead of reading beyond the buffer;
            // findLayout treats that as missing data.
            const std::size_t n = offset < size ? std::min(count, size - offset) : 0;
            std::memcpy(out, bytes + offset, n);
            return n;
        },
        size);
    Audio audio;
    audio.sampleRate = layout.rate;
    audio.channels.assign(static_cast<std::size_t>(layout.channels), std::vector<float>(layout.frames));
    std::vector<float*> channels;
    for (auto& channel : audio.channels)
        channels.push_back(channel.data());
    decodeFrames(bytes + layout.dataOffset, layout, layout.frames, channels.data());
    return audio;
}

Audio readWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot open " + path);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseWav(bytes.data(), bytes.size());
}

struct WavReader::State
{
    std::ifstream in;
    Layout layout;
    // Counts frames already decoded. The stream stands at dataOffset plus position times the frame
    // size whenever read is entered.
    std::size_t position = 0;
    std::vector<std::uint8_t> bytes;
};

WavReader::WavReader(const std::string& path) : state(std::make_unique<State>())
{
    auto& in = state->in;
    in.open(path, std::ios::binary);
    if (!in)
        fail("cannot open " + path);
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(in.tellg());
    state->layout = findLayout(
        [&](std::size_t offset, std::size_t count, std::uint8_t* out) -> std::size_t {
            // An earlier short read leaves the fail bit set, and the seek and read would then do
            // nothing.
            in.clear();
            in.seekg(static_cast<std::streamoff>(offset));
            in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
            return static_cast<std::size_t>(in.gcount());
        },
        size);
    // Searching the chunks has moved the stream, so it is put on the first sample, where read
    // expects to continue.
    in.clear();
    in.seekg(static_cast<std::streamoff>(state->layout.dataOffset));
}

WavReader::~WavReader() = default;

double WavReader::getSampleRate() const { return state->layout.rate; }
int WavReader::getNumChannels() const { return state->layout.channels; }
std::size_t WavReader::getNumFrames() const { return state->layout.frames; }

std::size_t WavReader::read(float* const* channels, std::size_t frames)
{
    // Limits the request to what is left: 2500 frames asked for in blocks of 1024 come as 1024,
    // 1024, 452 and then 0.
    const std::size_t n = std::min(frames, state->layout.frames - state->position);
    state->bytes.resize(n * state->layout.bytesPerFrame());
    state->in.read(reinterpret_cast<char*>(state->bytes.data()), static_cast<std::streamsize>(state->bytes.size()));
    if (static_cast<std::size_t>(state->in.gcount()) != state->bytes.size())
        fail("file shorter than while it was opened");
    decodeFrames(state->bytes.data(), state->layout, n, channels);
    state->position += n;
    return n;
}

// Builds a 44-byte header followed by the interleaved samples. The first channel sets the frame
// count, so the others must be at least as long.
std::vector<std::uint8_t> encodeWav(const Audio& audio, SampleFormat format)
{
    const int channels = audio.getNumChannels();
    const std::size_t frames = audio.getNumFrames();
    const int bytesPerSample = format == SampleFormat::pcm16 ? 2 : format == SampleFormat::pcm24 ? 3 : 4;
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(frames * static_cast<std::size_t>(channels * bytesPerSample));
    std::vector<std::uint8_t> out;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
    // data header make 36.
    put32(36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16);
    put16(format == SampleFormat::float32 ? formatFloat : formatPcm);
    put16(static_cast<std::uint32_t>(channels));
    put32(static_cast<std::uint32_t>(audio.sampleRate));
    put32(static_cast<std::uint32_t>(audio.sampleRate) * static_cast<std::uint32_t>(channels * bytesPerSample));
    put16(static_cast<std::uint32_t>(channels * bytesPerSample));
    put16(static_cast<std::uint32_t>(8 * bytesPerSample));
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(dataBytes);
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            const float v = audio.channels[static_cast<std::size_t>(c)][f];
            if (format == SampleFormat::float32) {
                std::uint32_t u;
                std::memcpy(&u, &v, 4);
                put32(u);
            } else {
                // Scaling by the largest positive value keeps 1.0 in range. Integer samples are
                // clipped to -1..1 first, whereas floats are written as they are. Decoding divides
                // by 32768, so a 16-bit 1.0 becomes 32767 and returns as about 0.99997.
                const double scale = format == SampleFormat::pcm16 ? 32767.0 : 8388607.0;
                const auto q = static_cast<std::int32_t>(std::lround(std::clamp(static_cast<double>(v), -1.0, 1.0) * scale));
                // Emits the low bytes of the two's complement value, lowest first; -1 in 16 bits
                // becomes FF FF.
                for (int i = 0; i < bytesPerSample; ++i)
                    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(q) >> (8 * i)));
            }
        }
    return out;
}

void writeWav(const std::string& path, const Audio& audio, SampleFormat format)
{
    const auto bytes = encodeWav(audio, format);
    std::ofstream out(path, std::ios::binary);
    // Writing to a stream that failed to open fails too, so this one test covers both cases.
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        fail("cannot write " + path);
}

} // namespace wavio
