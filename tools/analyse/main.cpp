// Runs the chord engine over an audio file through its handle interface, the
// way the program does (blocks of 1024 frames, chord set 3 or 0, decoding on
// the beat grid with beat subdivision), and writes the result as JSON:
//
//   {"beats": [...], "chords": [{"start": s, "label": "C:maj", "likelihood": p}, ...]}
//
//   analyse [--vocabulary extended|majmin] [--beats FILE] input.wav output.json
//
// The beat grid comes from FILE (one beat per line: time in seconds, then
// optionally the beat's number in its bar); without it the chords are decoded
// without a grid. "beats" lists only beats the tool tracked itself, so it is
// empty here: the evaluation then scores the chords alone.

#include "Sorvi/Sorvi.h"

#include "wavio/WavFile.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<SorviGlobals::Beat> readBeats(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<SorviGlobals::Beat> beats;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        SorviGlobals::Beat beat;
        if (!(fields >> beat.fTime))
            continue;
        fields >> beat.iBeatInBar;
        beats.push_back(beat);
    }
    return beats;
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

struct Instance
{
    tavrin::SorviImpl* slot = nullptr;
    ~Instance() { delete slot; }
};

void check(int status, const char* what)
{
    if (status != 0)
        throw std::runtime_error(std::string(what) + " answered " + std::to_string(status));
}

} // namespace

int main(int argc, char** argv)
{
    std::string vocabulary = "extended", beatsPath;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--vocabulary" && i + 1 < argc)
            vocabulary = argv[++i];
        else if (arg == "--beats" && i + 1 < argc)
            beatsPath = argv[++i];
        else
            files.push_back(arg);
    }
    if (files.size() != 2 || (vocabulary != "extended" && vocabulary != "majmin")) {
        std::fprintf(stderr, "usage: %s [--vocabulary extended|majmin] [--beats FILE] input.wav output.json\n", argv[0]);
        return 2;
    }
    try {
        const wavio::Audio audio = wavio::readWav(files[0]);
        const std::vector<SorviGlobals::Beat> beats = beatsPath.empty() ? std::vector<SorviGlobals::Beat>{}
                                                                          : readBeats(beatsPath);
        Instance chords;
        const std::size_t frames = audio.getNumFrames();
        check(sorviCreateInstance(&chords.slot, static_cast<float>(audio.sampleRate), static_cast<int>(frames),
                                  audio.getNumChannels()),
              "sorviCreateInstance");
        std::vector<const float*> block(static_cast<std::size_t>(audio.getNumChannels()));
        constexpr std::size_t blockSize = 1024;
        for (std::size_t pos = 0; pos < frames; pos += blockSize) {
            for (std::size_t c = 0; c < block.size(); ++c)
                block[c] = audio.channels[c].data() + pos;
            check(sorviProcess(&chords.slot, block.data(), static_cast<int>(std::min(blockSize, frames - pos))),
                  "sorviProcess");
        }
        check(sorviFinishProcess(&chords.slot), "sorviFinishProcess");
        check(sorviSetChordSet(&chords.slot, vocabulary == "extended" ? 3 : 0), "sorviSetChordSet");
        check(sorviComputeChords(&chords.slot, &beats, true, false), "sorviComputeChords");
        std::vector<SorviGlobals::ChordSegment> segments;
        check(sorviGetChordSequence(&chords.slot, &segments, false), "sorviGetChordSequence");

        std::ofstream out(files[1]);
        out << "{\"beats\": [], \"chords\": [";
        for (std::size_t i = 0; i < segments.size(); ++i) {
            char number[64];
            std::snprintf(number, sizeof number, "%.6f", static_cast<double>(segments[i].fStartTime));
            out << (i ? ", " : "") << "{\"start\": " << number << ", \"label\": " << jsonString(segments[i].chord.getName());
            std::snprintf(number, sizeof number, "%.6g", static_cast<double>(segments[i].fLikelihood));
            out << ", \"likelihood\": " << number << "}";
        }
        out << "]}\n";
        if (!out)
            throw std::runtime_error("cannot write " + files[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "analyse: %s\n", e.what());
        return 1;
    }
    return 0;
}
