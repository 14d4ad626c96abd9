#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wavio {

// Decoded audio: one vector of float samples per channel, in -1..1 for
// integer formats.
struct Audio
{
    double sampleRate = 0.0;
    std::vector<std::vector<float>> channels;

    int getNumChannels() const { return static_cast<int>(channels.size()); }
    std::size_t getNumFrames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// RIFF/WAVE with 16-, 24- or 32-bit integer PCM or 32- or 64-bit float
// samples, plain or in the extensible format, any number of channels.
// Throws std::runtime_error naming what is wrong.
Audio readWav(const std::string& path);
Audio parseWav(const std::uint8_t* bytes, std::size_t size);

enum class SampleFormat
{
    pcm16,
    pcm24,
    float32,
};

// The inverse, for tests and test material.
std::vector<std::uint8_t> encodeWav(const Audio& audio, SampleFormat format);
void writeWav(const std::string& path, const Audio& audio, SampleFormat format);

} // namespace wavio
