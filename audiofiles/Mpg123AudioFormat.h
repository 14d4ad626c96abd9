#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// An MP3 (MPEG audio layer 1, 2 or 3) reader over libmpg123, which checks
// every frame it decodes. The frame headers are read once when the reader is
// made, so its length is the frames the stream really decodes to (the
// encoder's delay and padding trimmed where an information frame names them,
// also when the file is cut short), never a length an information frame
// merely declares. Files joined end to end are read whole, each part with
// its own trims. Junk before the first frame (up to 64 KiB) and damaged
// stretches inside the stream are passed over to the next run of frames. A
// read at any position gives the sequential read's samples. Samples are
// finite floats. Returns null when the stream holds no decodable MPEG audio.
//
// cost, when given, adds up the work of the scan that opening makes, which
// is a small constant amount per byte of the file whatever its bytes are.
struct Mp3ScanCost
{
    juce::int64 headersExamined = 0;   // 4 bytes parsed as a frame header
    juce::int64 bytesLookedAt = 0;     // bytes taken from the read-ahead blocks
};

std::unique_ptr<juce::AudioFormatReader> createMpg123Reader (std::unique_ptr<juce::InputStream> stream,
                                                             Mp3ScanCost* cost = nullptr);

// Whether these 4 bytes are an MPEG audio frame header: 11 sync bits, then
// no reserved version, layer, bit rate or sample rate code (bit-rate index 0
// is a free-format stream).
bool isMpegFrameHeader (const juce::uint8* bytes);
