// Runs both engines over an audio file through their handle interfaces, the
// way the program does: the file opened by the program's opener, blocks of
// 1024 frames to the chord engine and then to the beat tracker (60 to 240
// BPM, default meters), the tracker's beats as the chord engine's grid with
// beat subdivision, chord set 3 or 0. The usage below is the whole contract.

#include "Sorvi/Sorvi.h"
#include "vexRUNG/vexRUNG.h"

#include "AudioFileReading.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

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

const char* const usage =
    "usage: analyse [--vocabulary extended|majmin] [--beats FILE] INPUT OUTPUT\n"
    "\n"
    "Runs the chord engine and the beat tracker over INPUT as the program does\n"
    "and writes what they found to OUTPUT.\n"
    "\n"
    "  INPUT                 the audio file to read (input): WAV, AIFF, FLAC, Ogg Vorbis\n"
    "                        or MP3, told apart by the file's content\n"
    "  OUTPUT                the JSON file to write (output, replaced once the analysis\n"
    "                        has succeeded):\n"
    "                          {\"beats\": [{\"time\": s, \"beat_in_bar\": n}, ...],\n"
    "                           \"chords\": [{\"start\": s, \"label\": \"C:maj\", \"likelihood\": p}, ...]}\n"
    "                        beat_in_bar is the beat's number in its bar: 1 on a downbeat,\n"
    "                        then 2, 3, ... up to the next one. Beats before the first\n"
    "                        downbeat count up to the first bar's length, so the last of\n"
    "                        them has that length (3 and 4 for two beats before a bar of\n"
    "                        4); where there are more of them than the bar has beats, or\n"
    "                        no downbeat at all, the earliest have 0 or less.\n"
    "  --vocabulary extended|majmin\n"
    "                        the chord vocabulary (default: extended)\n"
    "  --beats FILE          a file to read (input) that gives the beat grid instead of\n"
    "                        the tracker: one beat per line, its time in seconds and\n"
    "                        optionally its number in the bar; the tracker does not run\n"
    "                        and \"beats\" is empty, so that the chords are scored alone\n"
    "  -h, --help            print this text and exit\n"
    "\n"
    "The chord engine needs a sample rate of at least 16000 Hz, the beat tracker one of\n"
    "at least 11025 Hz. Between the two, as in the program, there are beats but no\n"
    "chords: the chord list is empty and stderr says why.\n"
    "\n"
    "Exit status: 0 on success, 1 when the analysis fails (a file that is not found,\n"
    "not readable, not audio or holds none, an OUTPUT that cannot be written or that\n"
    "is INPUT or FILE, or a sample rate the engines refuse, is named on stderr; OUTPUT\n"
    "is checked before INPUT is decoded), 2 for a wrong command line (an unknown\n"
    "option or value, or a missing or extra file, is named on stderr before this\n"
    "text).\n";

// The engines' lowest sample rates; they refuse an instance below them.
constexpr double chordEngineMinRate = 16000.0;
constexpr double beatTrackerMinRate = 11025.0;

std::string hertz(double rate)
{
    std::ostringstream text;
    text << rate << " Hz";
    return text.str();
}

// Why a path cannot be read, or empty when it can be opened for reading.
std::string unreadable(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found)
        return "Could not find " + path + ".";
    if (error)
        return "Could not open " + path + " for reading: " + error.message() + ".";
    if (fs::is_directory(status))
        return "Could not open " + path + " for reading: it is a folder.";
    if (!fs::is_regular_file(status))
        return "Could not open " + path + " for reading: it is not a regular file.";
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "Could not open " + path + " for reading: " + std::strerror(errno) + ".";
    std::fclose(file);
    return {};
}

// Why a path cannot be written, or empty when it can. Asked without opening
// the path, so that an existing OUTPUT is replaced only once the analysis has
// succeeded and a failed analysis leaves no new file behind; a device or a
// pipe is not touched either.
std::string unwritable(const std::string& path)
{
    namespace fs = std::filesystem;
    const auto reason = [&path](const std::string& why) {
        return "Could not open " + path + " for writing: " + why + ".";
    };
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() != fs::file_type::not_found) {
        if (error)
            return reason(error.message());
        if (fs::is_directory(status))
            return reason("it is a folder");
        return access(path.c_str(), W_OK) == 0 ? std::string() : reason(std::strerror(errno));
    }
    // A new file: its folder must exist and let a file be made in it.
    const fs::path parent = fs::path(path).parent_path();
    const std::string folder = parent.empty() ? "." : parent.string();
    const fs::file_status folderStatus = fs::status(folder, error);
    if (error)
        return reason(error.message());
    if (!fs::is_directory(folderStatus))
        return reason(std::strerror(ENOTDIR));
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return reason(std::strerror(errno));
    // An empty path (an unset shell variable) names no file to make.
    if (!fs::path(path).has_filename())
        return reason(std::strerror(ENOENT));
    return {};
}

// Writes text to path, replacing it. A full disk shows only when the last
// buffer is flushed, so the close is checked too; a file made here is removed
// again when the write fails rather than left half written.
void writeFile(const std::string& path, const std::string& text)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const bool existed = fs::exists(fs::symlink_status(path, error));
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        throw std::runtime_error("Could not open " + path + " for writing: " + std::strerror(errno) + ".");
    bool failed = std::fwrite(text.data(), 1, text.size(), file) != text.size();
    int reason = errno;
    if (std::fclose(file) != 0 && !failed) {
        failed = true;
        reason = errno;
    }
    if (failed) {
        if (!existed)
            fs::remove(path, error);
        throw std::runtime_error("Could not write " + path + ": " + std::strerror(reason) + ".");
    }
}

int commandLineError(const std::string& what)
{
    std::fprintf(stderr, "analyse: %s\n\n", what.c_str());
    std::fputs(usage, stderr);
    return 2;
}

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
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (arg == "--vocabulary" || arg == "--beats") {
            if (i + 1 >= argc)
                return commandLineError(arg + " needs a value");
            (arg == "--vocabulary" ? vocabulary : beatsPath) = argv[++i];
            if (arg == "--vocabulary" && vocabulary != "extended" && vocabulary != "majmin")
                return commandLineError("unknown vocabulary \"" + vocabulary + "\" (extended or majmin)");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return commandLineError("unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty())
        return commandLineError("no INPUT and OUTPUT given");
    if (files.size() == 1)
        return commandLineError("no OUTPUT given");
    if (files.size() > 2)
        return commandLineError("one INPUT and one OUTPUT expected, " + std::to_string(files.size()) + " files given");
    try {
        // A path that cannot be opened at all is said as such, not as a file
        // that holds no audio; an OUTPUT that cannot be written is said now,
        // not after an analysis that can take long.
        for (const std::string& input : {files[0], beatsPath})
            if (const std::string reason = input.empty() ? std::string() : unreadable(input); !reason.empty())
                throw std::runtime_error(reason);
        if (const std::string reason = unwritable(files[1]); !reason.empty())
            throw std::runtime_error(reason);
        // Writing the result over a file still to be read would destroy it,
        // whatever path or link leads there.
        for (const std::string& input : {files[0], beatsPath}) {
            std::error_code error;
            if (!input.empty() && std::filesystem::equivalent(files[1], input, error))
                throw std::runtime_error("Could not open " + files[1] + " for writing: it is the same file as " + input
                                         + ".");
        }
        // Read block by block, as the program does: an hour of audio would
        // otherwise be gigabytes of floats before any analysis.
        OpenedAudioFile opened = openAudioFile(juce::File::getCurrentWorkingDirectory().getChildFile(files[0]));
        if (!opened.hasAudio())
            throw std::runtime_error(opened.problem.toStdString());
        const int channels = static_cast<int>(opened.reader->numChannels);
        const double rate = opened.reader->sampleRate;
        const juce::int64 frames = opened.reader->lengthInSamples;
        juce::AudioFormatReaderSource audio(opened.reader.release(), true);
        audio.setLooping(false);
        const bool track = beatsPath.empty();
        std::vector<SorviGlobals::Beat> beats = track ? std::vector<SorviGlobals::Beat>{} : readBeats(beatsPath);
        Instances engines;
        constexpr int blockSize = 1024;
        // The chord engine takes the length as an int: a longer file is refused.
        if (frames > std::numeric_limits<int>::max())
            throw std::runtime_error(files[0] + " is too long for the chord engine");
        // A rate the chord engine refuses leaves, as in the program, the beats
        // alone; a rate that both engines refuse (or the chord engine alone
        // when the beats come from a file) leaves nothing to write.
        const int chordStatus =
            sorviCreateInstance(&engines.chords, static_cast<float>(rate), static_cast<int>(frames), channels);
        const bool chordRateRefused = chordStatus != 0 && rate < chordEngineMinRate;
        if (!chordRateRefused)
            check(chordStatus, "sorviCreateInstance");
        const std::string rateText = files[0] + " has a sample rate of " + hertz(rate);
        const std::string chordLimit = "the chord engine needs at least " + hertz(chordEngineMinRate);
        if (track) {
            const int beatStatus =
                vexRUNGCreateInstance(&engines.beats, static_cast<float>(rate), channels, blockSize, 60.0f, 240.0f, {});
            if (beatStatus != 0 && rate < beatTrackerMinRate)
                throw std::runtime_error(rateText + "; the beat tracker needs at least " + hertz(beatTrackerMinRate)
                                         + " and " + chordLimit + ".");
            check(beatStatus, "vexRUNGCreateInstance");
        }
        if (chordRateRefused && !track)
            throw std::runtime_error(rateText + "; " + chordLimit + ".");
        if (chordRateRefused)
            std::fprintf(stderr, "analyse: warning: %s; %s, so the chord list is empty.\n", rateText.c_str(),
                         chordLimit.c_str());
        const bool chords = !chordRateRefused;
        juce::AudioBuffer<float> buffer(channels, blockSize);
        for (juce::int64 remaining = frames; remaining > 0;) {
            audio.getNextAudioBlock(juce::AudioSourceChannelInfo(buffer));
            const int n = static_cast<int>(std::min<juce::int64>(remaining, blockSize));
            if (chords)
                check(sorviProcess(&engines.chords, buffer.getArrayOfReadPointers(), n), "sorviProcess");
            if (track)
                check(vexRUNGProcess(&engines.beats, buffer.getArrayOfReadPointers(), n), "vexRUNGProcess");
            remaining -= n;
        }
        if (chords)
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
        std::vector<SorviGlobals::ChordSegment> segments;
        if (chords) {
            check(sorviSetChordSet(&engines.chords, vocabulary == "extended" ? 3 : 0), "sorviSetChordSet");
            check(sorviComputeChords(&engines.chords, &beats, true, false), "sorviComputeChords");
            check(sorviGetChordSequence(&engines.chords, &segments, false), "sorviGetChordSequence");
        }

        std::ostringstream out;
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
        writeFile(files[1], out.str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "analyse: %s\n", e.what());
        return 1;
    }
    return 0;
}
