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

std::uint32_t le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("WAV: " + what); }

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
        if (v & 0x800000)
            v -= 0x1000000;
        return static_cast<float>(v) / 8388608.0f;
    }
    default:
        return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(le32(p))) / 2147483648.0);
    }
}
} // namespace

Audio parseWav(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        fail("not a RIFF/WAVE file");
    std::uint16_t format = 0;
    int channels = 0;
    int bits = 0;
    std::uint32_t rate = 0;
    int blockAlign = 0;
    bool haveFormat = false;
    std::size_t pos = 12;
    while (pos + 8 <= size) {
        const std::uint8_t* chunk = bytes + pos;
        const std::size_t length = le32(chunk + 4);
        const std::size_t body = pos + 8;
        const std::size_t available = std::min(length, size - body);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (available < 16)
                fail("format chunk too short");
            format = le16(bytes + body);
            channels = le16(bytes + body + 2);
            rate = le32(bytes + body + 4);
            blockAlign = le16(bytes + body + 12);
            bits = le16(bytes + body + 14);
            if (format == formatExtensible) {
                if (available < 26)
                    fail("extensible format chunk too short");
                format = le16(bytes + body + 24); // the sub-format GUID starts with the plain format code
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                fail("data before format");
            const bool pcm = format == formatPcm && (bits == 16 || bits == 24 || bits == 32);
            const bool floating = format == formatFloat && (bits == 32 || bits == 64);
            if (!pcm && !floating)
                fail("unsupported sample format " + std::to_string(format) + " with " + std::to_string(bits) +
                     " bits");
            const int bytesPerSample = bits / 8;
            if (channels < 1 || rate == 0 || blockAlign != channels * bytesPerSample)
                fail("inconsistent format chunk");
            Audio audio;
            audio.sampleRate = rate;
            const std::size_t frames = available / static_cast<std::size_t>(blockAlign);
            audio.channels.assign(static_cast<std::size_t>(channels), std::vector<float>(frames));
            const std::uint8_t* p = bytes + body;
            for (std::size_t f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c, p += bytesPerSample)
                    audio.channels[static_cast<std::size_t>(c)][f] = decodeSample(p, format, bits);
            return audio;
        }
        pos = body + length + (length & 1);
    }
    fail(haveFormat ? "no data chunk" : "no format chunk");
}

Audio readWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot open " + path);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseWav(bytes.data(), bytes.size());
}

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
                const double scale = format == SampleFormat::pcm16 ? 32767.0 : 8388607.0;
                const auto q = static_cast<std::int32_t>(std::lround(std::clamp(static_cast<double>(v), -1.0, 1.0) * scale));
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
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        fail("cannot write " + path);
}

} // namespace wavio
