// Runs both engines over WAV files once per kernel level (0, 3, 4, 5, 6), in
// one process, the way the analysis tool does, and reports per level against
// level 0: the largest difference of each network's activations, and every
// changed chord label or segment start (extended and major/minor chord sets)
// and beat or downbeat time. A level the processor lacks runs at the best it
// has. The network runtime keeps its own kernels at every level.
//
//   compare_levels song.wav...
//
// Exits 1 when an engine fails, 0 otherwise: the differences are a report.

#include "Sorvi/Sorvi.h"
#include "Sorvi/engine/ChordNetwork.h"
#include "foundation/KernelTableTesting.h"
#include "vexRUNG/vexRUNG.h"
#include "vexRUNGImpl.h"

#include "wavio/WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The stored chord network, keeping a copy of what it gives.
class RecordingNetwork final : public tavrin::ChordNetwork
{
public:
    // Keeps a reference to record, not a copy, so the vector must outlive this network and
    // whatever engine owns it.
    explicit RecordingNetwork(std::vector<float>& record) : inner(tavrin::loadStoredChordNetwork()), record(record) {}

    void predict(const float* input, int numFrames, int numBands, std::vector<float>& output) override
    {
        inner->predict(input, numFrames, numBands, output);
        // Assignment replaces the earlier contents, so record holds the output of the latest
        // predict call only. The caller still gets its output unchanged.
        record = output;
    }

private:
    std::unique_ptr<tavrin::ChordNetwork> inner;
    std::vector<float>& record;
};

// Adds nothing to SorviImpl but the choice of network: the base receives ownership of a
// RecordingNetwork, while the recorded activations stay in the caller's vector.
class ChordEngine final : public tavrin::SorviImpl
{
public:
    ChordEngine(float rate, int frames, int channels, std::vector<float>& record)
        : tavrin::SorviImpl(rate, frames, channels, std::make_unique<RecordingNetwork>(record))
    {
    }
};

struct Segment
{
    float start;
    std::string label;
};

struct Outputs
{
    // Stays -1 until analyse stores the level in effect, which can be lower than the one asked
    // for.
    int level = -1;
    std::vector<float> chordActivations;
    std::vector<float> beatActivations;
    std::vector<Segment> chords[2]; // extended, major/minor
    std::vector<float> beats;
    std::vector<float> downbeats;
};

// Turns a nonzero status into an exception, so analyse can be written as a straight run of calls.
// Status 5 from "chord process" gives "chord process answered 5", which main prints before it
// exits with 1.
void check(int status, const char* what)
{
    if (status != 0)
        throw std::runtime_error(std::string(what) + " answered " + std::to_string(status));
}

Outputs analyse(const std::string& path, int level)
{
    // The kernel table is shared by the whole process and analyse runs five times per file, so the
    // table is reset before each new level is set. This comes before either engine is created, so
    // that both do all their work at the same level.
    resetKernelTableForTesting();
    initKernelTable(level);
    Outputs out;
    out.level = kernelLevel;

    wavio::WavReader audio(path);
    const float rate = static_cast<float>(audio.getSampleRate());
    const int channels = audio.getNumChannels();
    constexpr int blockSize = 1024;
    // The network inside the engine writes straight into out.chordActivations. Because out is
    // declared earlier, it is destroyed later than the engine that refers to it.
    std::unique_ptr<ChordEngine> chords(
        new ChordEngine(rate, static_cast<int>(audio.getNumFrames()), channels, out.chordActivations));
    vexRUNGHandle beats = nullptr;
    check(vexRUNGCreateInstance(&beats, rate, channels, blockSize, 60.0f, 240.0f, {}), "vexRUNGCreateInstance");
    // The owner holds the address of the handle, since the destroy function takes a pointer to it.
    // From here on the instance is released on every way out, including a throw from check.
    const std::unique_ptr<vexRUNGHandle, void (*)(vexRUNGHandle*)> beatsOwner(&beats, vexRUNGDestroyInstance);

    // One buffer per channel. block keeps raw pointers into these vectors, so they must not be
    // resized while the loop runs.
    std::vector<std::vector<float>> buffers(static_cast<std::size_t>(channels), std::vector<float>(blockSize));
    std::vector<float*> block;
    for (auto& buffer : buffers)
        block.push_back(buffer.data());
    // A count of 0 ends the loop. Both engines are given got rather than blockSize, because the
    // last block may be shorter and the rest of the buffers would still hold samples of the block
    // before it.
    while (const std::size_t got = audio.read(block.data(), blockSize)) {
        check(chords->process(block.data(), static_cast<int>(got)), "chord process");
        check(vexRUNGProcess(&beats, block.data(), static_cast<int>(got)), "vexRUNGProcess");
    }
    // Both engines are finished only after the last block. The beats are then computed before the
    // chords, because computeChords takes the beat grid as input.
    check(chords->finishProcess(), "chord finishProcess");
    check(vexRUNGAnalyse(&beats, true), "vexRUNGAnalyse");
    check(vexRUNGComputeBeats(&beats), "vexRUNGComputeBeats");
    // Copied into out now, because the tracker goes away with the beat instance when this function
    // returns.
    out.beatActivations = beats->tracker.getActivations();
    std::vector<vexRUNGBeat> tracked;
    const int status = vexRUNGGetBeats(&beats, &tracked);
    // A file without beats is a valid result to compare, so vexRUNGNoBeats passes. Any other
    // nonzero status still throws.
    if (status != vexRUNGNoBeats)
        check(status, "vexRUNGGetBeats");
    std::vector<SorviGlobals::Beat> grid;
    for (const vexRUNGBeat& b : tracked) {
        grid.push_back(SorviGlobals::Beat{b.fTime, b.iBeatInBar, b.iBeatsPerBar});
        out.beats.push_back(b.fTime);
        // Beats count from 1 within a bar, so downbeats is a subset of beats: beats numbered 1 2 3
        // 4 1 add five entries to beats and two to downbeats.
        if (b.iBeatInBar == 1)
            out.downbeats.push_back(b.fTime);
    }
    // The position in this array selects the slot in out.chords: set 3 fills chords[0] (extended),
    // set 0 fills chords[1] (major/minor). Both are computed from the same processed audio and the
    // same grid, so the file is read once.
    const int chordSets[2] = {3, 0};
    for (int i = 0; i < 2; ++i) {
        check(chords->setChordSet(chordSets[i]), "setChordSet");
        check(chords->computeChords(grid, true, false), "computeChords");
        std::vector<SorviGlobals::ChordSegment> segments;
        check(chords->getChordSequence(segments, false), "getChordSequence");
        for (const auto& s : segments)
            out.chords[i].push_back({s.fStartTime, s.chord.getName()});
    }
    return out;
}

// Gives the largest absolute difference between elements at the same index, or both sizes when
// they differ, since the indices would then no longer correspond. For {0.5, 0.25} against {0.5,
// 0.375} the answer is "0.125"; equal vectors give "0".
std::string activationDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return "size " + std::to_string(b.size()) + " (level 0: " + std::to_string(a.size()) + ")";
    double largest = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::fabs(static_cast<double>(a[i]) - b[i]));
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", largest);
    return text;
}

// "same", or how many differ and by how much at most (seconds).
std::string timeDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    // One beat more or less shifts all the later indices, so unequal counts are reported without
    // comparing times: 118 beats against 120 gives "118 (level 0: 120)".
    if (a.size() != b.size())
        return std::to_string(b.size()) + " (level 0: " + std::to_string(a.size()) + ")";
    int changed = 0;
    float largest = 0.0f;
    // The comparison is exact, so even a change too small for the four printed decimals counts as
    // moved. {0.5, 1.0, 1.5} against {0.5, 1.25, 1.5} gives "1 moved, up to 0.2500 s".
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            ++changed;
            largest = std::max(largest, std::fabs(a[i] - b[i]));
        }
    if (changed == 0)
        return "same";
    char text[64];
    std::snprintf(text, sizeof text, "%d moved, up to %.4f s", changed, static_cast<double>(largest));
    return text;
}

// Compares segments by index, which only makes sense when the counts agree. Labels and starts are
// counted apart, so one segment that changes both adds 1 to each count.
std::string segmentDifference(const std::vector<Segment>& a, const std::vector<Segment>& b)
{
    if (a.size() != b.size())
        return std::to_string(b.size()) + " segments (level 0: " + std::to_string(a.size()) + ")";
    int labels = 0;
    int starts = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        labels += a[i].label != b[i].label;
        starts += a[i].start != b[i].start;
    }
    if (labels == 0 && starts == 0)
        return "same";
    return std::to_string(labels) + " labels, " + std::to_string(starts) + " starts changed";
}

} // namespace

int main(int argc, char** argv)
{
    // Status 2 keeps a call without files apart from an engine failure, which gives 1.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s song.wav...\n", argv[0]);
        return 2;
    }
    try {
        for (int f = 1; f < argc; ++f) {
            const std::string path = argv[f];
            // Each file gets its own level 0 result, kept for the four comparisons that follow.
            const Outputs reference = analyse(path, 0);
            std::printf("%s: level %d, %zu beats, %zu downbeats, %zu / %zu chord segments\n", path.c_str(),
                        reference.level, reference.beats.size(), reference.downbeats.size(), reference.chords[0].size(),
                        reference.chords[1].size());
            for (int cap : {3, 4, 5, 6}) {
                const Outputs o = analyse(path, cap);
                // Prints the level read back from the kernel table, not cap, so a processor that
                // lacks the higher levels shows the same number on several lines.
                std::printf("  level %d: chord network %s, beat network %s; chords extended %s, major/minor %s; "
                            "beats %s, downbeats %s\n",
                            o.level, activationDifference(reference.chordActivations, o.chordActivations).c_str(),
                            activationDifference(reference.beatActivations, o.beatActivations).c_str(),
                            segmentDifference(reference.chords[0], o.chords[0]).c_str(),
                            segmentDifference(reference.chords[1], o.chords[1]).c_str(),
                            timeDifference(reference.beats, o.beats).c_str(),
                            timeDifference(reference.downbeats, o.downbeats).c_str());
            }
        }
    } catch (const std::exception& e) {
        // A failure ends the whole run: the remaining levels and files are skipped, while the
        // lines already printed stand.
        std::fprintf(stderr, "compare_levels: %s\n", e.what());
        return 1;
    }
    return 0;
}
