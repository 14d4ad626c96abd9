// Opens one audio file as the program does and prints what the opener found:
// for FLAC and Ogg Vorbis that is one decoding pass over the whole stream, for
// MP3 a scan of every frame. Run it under /usr/bin/time for the CPU seconds
// and the peak memory of opening (and counting) a long file.
#include "AudioFileReading.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <audio file>\n", argv[0]);
        return 2;
    }

    const auto opened = openAudioFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    if (! opened.hasAudio())
    {
        std::fprintf (stderr, "%s\n", opened.problem.toRawUTF8());
        return 1;
    }

    const auto& reader = *opened.reader;
    std::printf ("%lld frames, %u channels, %.0f Hz\n", (long long) reader.lengthInSamples, reader.numChannels,
                 reader.sampleRate);
    return 0;
}
