#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// An MP3 (MPEG audio layer 1, 2 or 3) reader over libmpg123, which checks
// every frame it decodes. The whole stream is scanned once when the reader is
// made, so its length is the frames the stream's MPEG frames really decode
// to (the encoder's delay and padding trimmed where the stream names them),
// never a length an information frame merely declares. Samples are floats.
// Returns null when the stream holds no decodable MPEG audio.
std::unique_ptr<juce::AudioFormatReader> createMpg123Reader (std::unique_ptr<juce::InputStream> stream);
