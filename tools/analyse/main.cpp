// Runs both engines over an audio file through their handle interfaces, the
// way the program does: blocks of 1024 frames to the chord engine and then to
// the beat tracker (60 to 240 BPM, default meters), the tracker's beats as the
// chord engine's grid with beat subdivision, chord set 3 or 0. Writes JSON:
//
//   {"beats": [{"time": s, "beat_in_bar": n}, ...],
//    "chords": [{"start": s, "label": "C:maj", "likelihood": p}, ...]}
//
//   analyse [--vocabulary extended|majmin] [--beats FILE] input.wav output.json
//
// With --beats the grid comes from FILE instead (one beat per line: time in
// seconds, optionally the beat's number in its bar), the tracker does not run
// and "beats" is empty, so that an evaluation scores the chords alone.

#include "Sorvi/Sorvi.h"
#include "vexRUNG/vexRUNG.h"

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

struct Instances
{
    tavrin::SorviImpl* chords = nullptr;
    vexRUNGHandle beats = nullptr;
    ~Instances()
    {
        delete chords;
        vexRUNGDestroyInstance(&beats);
    }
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
        // Read block by block, as the program does: an hour of audio would
        // otherwise be gigabytes of floats before any analysis.
        wavio::WavReader audio(files[0]);
        const bool track = beatsPath.empty();
        std::vector<SorviGlobals::Beat> beats = track ? std::vector<SorviGlobals::Beat>{} : readBeats(beatsPath);
        Instances engines;
        const std::size_t frames = audio.getNumFrames();
        constexpr std::size_t blockSize = 1024;
        check(sorviCreateInstance(&engines.chords, static_cast<float>(audio.getSampleRate()), static_cast<int>(frames),
                                  audio.getNumChannels()),
              "sorviCreateInstance");
        if (track)
            check(vexRUNGCreateInstance(&engines.beats, static_cast<float>(audio.getSampleRate()), audio.getNumChannels(),
                                        static_cast<int>(blockSize), 60.0f, 240.0f, {}),
                  "vexRUNGCreateInstance");
        std::vector<std::vector<float>> buffers(static_cast<std::size_t>(audio.getNumChannels()),
                                                std::vector<float>(blockSize));
        std::vector<float*> block;
        for (auto& buffer : buffers)
            block.push_back(buffer.data());
        while (const std::size_t got = audio.read(block.data(), blockSize)) {
            const int n = static_cast<int>(got);
            check(sorviProcess(&engines.chords, block.data(), n), "sorviProcess");
            if (track)
                check(vexRUNGProcess(&engines.beats, block.data(), n), "vexRUNGProcess");
        }
        check(sorviFinishProcess(&engines.chords), "sorviFinishProcess");
        if (track) {
            check(vexRUNGAnalyse(&engines.beats, true), "vexRUNGAnalyse");
            check(vexRUNGComputeBeats(&engines.beats), "vexRUNGComputeBeats");
            std::vector<vexRUNGBeat> tracked;
            // No beats (status 8) leaves the list empty: the chords are then decoded without a grid.
            const int status = vexRUNGGetBeats(&engines.beats, &tracked);
            if (status != vexRUNGNoBeats)
                check(status, "vexRUNGGetBeats");
            for (const vexRUNGBeat& b : tracked)
                beats.push_back(SorviGlobals::Beat{b.fTime, b.iBeatInBar, b.iBeatsPerBar});
        }
        check(sorviSetChordSet(&engines.chords, vocabulary == "extended" ? 3 : 0), "sorviSetChordSet");
        check(sorviComputeChords(&engines.chords, &beats, true, false), "sorviComputeChords");
        std::vector<SorviGlobals::ChordSegment> segments;
        check(sorviGetChordSequence(&engines.chords, &segments, false), "sorviGetChordSequence");

        std::ofstream out(files[1]);
        char number[64];
        out << "{\"beats\": [";
        for (std::size_t i = 0; track && i < beats.size(); ++i) {
            std::snprintf(number, sizeof number, "%.6f", static_cast<double>(beats[i].fTime));
            out << (i ? ", " : "") << "{\"time\": " << number << ", \"beat_in_bar\": " << beats[i].iBeatInBar << "}";
        }
        out << "], \"chords\": [";
        for (std::size_t i = 0; i < segments.size(); ++i) {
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
