// How the analysis drives the engines' handle functions, seen through the
// stand-in engines' call log.
#include "AnalysisWorker.h"
#include "FileAnalyser.h"
#include "TestSupport.h"

#include <FakeEngines.h>
#include <gtest/gtest.h>

#include <chrono>

using namespace testing_support;

namespace
{
class Protocol : public ::testing::Test
{
protected:
    void SetUp() override { fake::clear(); }

    bool analyse (const juce::File& file, int stopAtCall = 0)
    {
        AnalysisProgress progress;
        int calls = 0;
        progress.onProgress = [&]
        {
            if (stopAtCall > 0 && ++calls >= stopAtCall)
                progress.shouldExit.store (true);
        };
        return analyser.analyseFile (file, progress);
    }

    std::vector<fake::Call> callsNamed (const std::string& name) const
    {
        std::vector<fake::Call> result;

        for (const auto& c : fake::log().calls)
            if (c.name == name)
                result.push_back (c);

        return result;
    }

    TempFolder temp;
    FileAnalyser analyser;
};

std::vector<std::string> finishingSteps (const std::vector<std::string>& names)
{
    std::vector<std::string> result;

    for (const auto& n : names)
        if (n != "sorviProcess" && n != "vexRUNGProcess")
            result.push_back (n);

    return result;
}
} // namespace

TEST_F (Protocol, EveryBlockGoesToChordsThenBeats)
{
    ASSERT_TRUE (analyse (writeTestAudio (temp.folder, "a", ".wav", 44100.0, 2, 2000)));

    std::vector<std::pair<std::string, int>> blocks;

    for (const auto& c : fake::log().calls)
        if (c.name == "sorviProcess" || c.name == "vexRUNGProcess")
            blocks.emplace_back (c.name, c.frames);

    const std::vector<std::pair<std::string, int>> expected {
        { "sorviProcess", 1024 }, { "vexRUNGProcess", 1024 }, { "sorviProcess", 976 }, { "vexRUNGProcess", 976 },
    };
    EXPECT_EQ (blocks, expected);

    const std::vector<std::string> steps {
        "sorviCreateInstance", "vexRUNGDestroyInstance", "vexRUNGCreateInstance",
        "sorviFinishProcess", "vexRUNGAnalyse", "vexRUNGComputeBeats",
        "sorviSetChordSet", "vexRUNGGetBeats", "sorviComputeChords", "sorviGetChordSequence",
    };
    EXPECT_EQ (finishingSteps (fake::log().names()), steps);

    EXPECT_EQ (callsNamed ("sorviCreateInstance").front().frames, 2000);
    EXPECT_EQ (callsNamed ("vexRUNGCreateInstance").front().frames, 1024);
    EXPECT_EQ (callsNamed ("vexRUNGAnalyse").front().value, 1);      // the input is final
    EXPECT_EQ (callsNamed ("sorviSetChordSet").front().value, 3);    // extended vocabulary
    EXPECT_EQ (callsNamed ("sorviComputeChords").front().value, 1);  // subdivide beats, no low self-transition
    EXPECT_EQ (callsNamed ("sorviGetChordSequence").front().value, 0);
}

TEST_F (Protocol, BeatsReachTheChordEngineFieldByField)
{
    ASSERT_TRUE (analyse (writeTestAudio (temp.folder, "a", ".wav", 44100.0, 1, 44100 * 3)));

    const auto& beats = fake::log().beatsGivenToChords;
    ASSERT_EQ (beats.size(), 5u);   // 0.5 s apart over 3 s
    EXPECT_EQ (analyser.getNumBeats(), 5);

    for (size_t i = 0; i < beats.size(); ++i)
    {
        EXPECT_FLOAT_EQ (beats[i].fTime, 0.5f * (float) (i + 1));
        EXPECT_EQ (beats[i].iBeatInBar, (int) (i % 4) + 1);
        EXPECT_EQ (beats[i].iBeatsPerBar, 4);
    }

    ASSERT_EQ (analyser.getChordMarkers().size(), 3u);   // at 0 and at the downbeats 0.5 and 2.5 s
    EXPECT_EQ (analyser.getChordMarkers()[2].fTime, 2.5f);
    EXPECT_EQ (analyser.getChordMarkers()[2].chordName, "C:maj7");
}

TEST_F (Protocol, CancelledAnalysisFinishesNothing)
{
    const auto file = writeTestAudio (temp.folder, "a", ".wav", 44100.0, 2, 10 * 1024);
    ASSERT_TRUE (analyse (file, 3));

    EXPECT_EQ (callsNamed ("sorviProcess").size(), 3u);
    EXPECT_EQ (callsNamed ("vexRUNGProcess").size(), 3u);
    EXPECT_EQ (fake::log().count ("sorviFinishProcess"), 0);
    EXPECT_EQ (fake::log().count ("vexRUNGAnalyse"), 0);

    // Stopped between the finishing steps: the later ones are not run.
    fake::clear();
    ASSERT_TRUE (analyse (file, 11));
    EXPECT_EQ (fake::log().count ("sorviFinishProcess"), 1);
    EXPECT_EQ (fake::log().count ("vexRUNGAnalyse"), 0);
    EXPECT_EQ (fake::log().count ("sorviComputeChords"), 0);
}

// Each finishing step is one engine call that cannot be interrupted and may
// take minutes on a long file. A cancel inside one returns at once; the
// worker ends the step in the background, and the next analysis waits for it
// without blocking its caller, then runs as from a fresh start.
TEST_F (Protocol, CancelInsideALongStepReturnsAtOnce)
{
    using Clock = std::chrono::steady_clock;
    const auto file = writeTestAudio (temp.folder, "a", ".wav", 44100.0, 2, 10 * 1024);
    ASSERT_TRUE (analyse (file));
    const auto fresh = analyser.getChordMarkers().size();
    ASSERT_GT (fresh, 0u);
    const char* const steps[] = { "sorviFinishProcess", "vexRUNGAnalyse", "vexRUNGComputeBeats", "sorviComputeChords" };

    for (int i = 0; i < 4; ++i)
    {
        const char* step = steps[i];
        SCOPED_TRACE (step);
        fake::clear();
        fake::log().slowCall = step;
        fake::log().slowCallMs = 2000;

        AnalysisWorker worker (analyser);
        Clock::time_point stepBegan {}, cancelledAt {};
        const auto cancelInStep = [&]
        {
            // The step begins after a progress report per block and one
            // after each step before it; cancel well inside it.
            if (stepBegan == Clock::time_point {} && worker.getProgressReports() >= 10 + i)
                stepBegan = Clock::now();
            if (cancelledAt == Clock::time_point {} && stepBegan != Clock::time_point {}
                && Clock::now() - stepBegan > std::chrono::milliseconds (100))
                cancelledAt = Clock::now();
            return cancelledAt != Clock::time_point {};
        };

        EXPECT_EQ (worker.analyse (file, cancelInStep), AnalysisWorker::Outcome::cancelled);
        EXPECT_LT (Clock::now() - cancelledAt, std::chrono::seconds (1));
        EXPECT_TRUE (worker.isBusy());

        // The next analysis waits for the cancelled one, and may itself be
        // cancelled while it waits.
        int asked = 0;
        EXPECT_EQ (worker.analyse (file, [&] { return ++asked > 3; }), AnalysisWorker::Outcome::cancelled);
        EXPECT_TRUE (worker.isBusy());

        fake::log().slowCallMs = 0;
        EXPECT_EQ (worker.analyse (file, [] { return false; }), AnalysisWorker::Outcome::completed);
        EXPECT_FALSE (worker.isBusy());
        EXPECT_EQ (analyser.getChordMarkers().size(), fresh);
        EXPECT_EQ (fake::log().liveChordInstances, 1);
        EXPECT_EQ (fake::log().liveBeatInstances, 1);
    }
}

TEST_F (Protocol, VocabularySwitchReadsNothingAgain)
{
    // Chosen before any completed analysis: not stored.
    analyser.setChordSet (0);
    EXPECT_EQ (fake::log().count ("sorviSetChordSet"), 0);

    ASSERT_TRUE (analyse (writeTestAudio (temp.folder, "a", ".wav", 44100.0, 2, 44100 * 3)));
    const auto processed = fake::log().count ("sorviProcess");
    EXPECT_EQ (callsNamed ("sorviSetChordSet").back().value, 3);

    analyser.setChordSet (0);
    EXPECT_EQ (callsNamed ("sorviSetChordSet").back().value, 0);
    EXPECT_EQ (fake::log().count ("sorviProcess"), processed);
    EXPECT_EQ (fake::log().count ("sorviComputeChords"), 2);
    EXPECT_EQ (analyser.getChordMarkers().front().chordName, "C:maj");
}

TEST_F (Protocol, RefusedCreationLeavesNoStaleInstance)
{
    ASSERT_TRUE (analyse (writeTestAudio (temp.folder, "a", ".wav", 44100.0, 2, 4096)));
    EXPECT_EQ (fake::log().liveChordInstances, 1);
    EXPECT_EQ (fake::log().liveBeatInstances, 1);

    // Both engines refuse 8000 Hz: no call may reach the previous file's
    // instances, which were made for two channels.
    fake::clear();
    ASSERT_TRUE (analyse (writeTestAudio (temp.folder, "b", ".wav", 8000.0, 1, 4096)));
    EXPECT_EQ (fake::log().liveChordInstances, 0);
    EXPECT_EQ (fake::log().liveBeatInstances, 0);

    for (const auto& c : fake::log().calls)
        if (c.name != "sorviCreateInstance" && c.name != "vexRUNGDestroyInstance")
            EXPECT_FALSE (c.hadInstance) << c.name;

    EXPECT_EQ (fake::log().count ("sorviProcess"), 0);
    EXPECT_TRUE (analyser.getChordMarkers().empty());
}

TEST_F (Protocol, UnreadableFileCallsNoEngine)
{
    const auto file = temp.folder.getChildFile ("x.wma");
    file.replaceWithText ("not audio");
    EXPECT_FALSE (analyse (file));
    EXPECT_TRUE (fake::log().calls.empty());
}
