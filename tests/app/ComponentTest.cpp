// The main component driven in code, without a window.
#include "DemoLook.h"
#include "MainComponent.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;

namespace
{
// Blocks until the analysis has ended and never asks for a cancel. A drop therefore returns with
// markers, zones and buttons already up to date, and the tests can check them without running a
// message loop.
AnalysisWorker::Outcome analyseHere (const juce::File& file, AnalysisWorker& worker)
{
    return worker.analyse (file, [] { return false; });
}

class MainComponentTest : public ::testing::Test
{
protected:
    // The runner and the chooser are replaced before any file is loaded. The size matters too: the
    // layout test relies on 800 by 400, and the click test needs a waveform with a width.
    MainComponentTest()
    {
        main.getAudioEngine().setAnalysisRunner (analyseHere);
        main.setFileChooser ([] { return juce::File(); });   // the user cancels
        main.setSize (800, 400);
    }

    // Each call writes a new name, song1, song2 and so on, so a second drop in one test is a
    // different file and not the attached one rewritten.
    juce::File audioFile (double seconds = 3.0)
    {
        return writeTestAudio (temp.folder, "song" + juce::String (++counter), ".wav", 44100.0, 2,
                               (juce::int64) (44100 * seconds));
    }

    // Calls the drop handler directly and so passes by isInterestedInFileDrag, where the extension
    // is checked. This is how .flac files reach the loader in the malformed files test.
    void drop (const juce::File& file) { main.filesDropped ({ file.getFullPathName() }, 10, 10); }

    int numZones() { return main.getThumbnail().getDrawnZone().getNumZones(); }

    // Members are destroyed in reverse order, so main goes before temp and lets go of its files
    // while the folder object still exists. Keep temp above main.
    TempFolder temp;
    MainComponent main;
    int counter = 0;
};
} // namespace

TEST (AudioExtensions, MatchedWithoutRegardToCase)
{
    // The list covers what the program offers to take, which is not the same as what the analyser
    // can read: .flac is refused here although the analysis handles it.
    struct Case { const char* path; bool supported; };
    const Case cases[] = {
        { "/music/SONG.WAV", true }, { "/music/song.flac", false }, { "/music/x.WMA", true },
        { "/music/a.Aif", true },    { "/music/b.aiff", true },     { "/music/c.mp3", true },
        { "/music/clips.wav/song", false },   // the last dot lies before the last separator
        { "/music/song", false },    { "/music/song.wav.txt", false }, { "song.wav", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (hasSupportedAudioExtension (c.path), c.supported) << c.path;

    // StringArray compares element by element, so the order of the extensions is checked as well.
    EXPECT_EQ (getSupportedAudioExtensions(), (juce::StringArray { ".wav", ".aiff", ".aif", ".mp3", ".wma" }));
}

TEST (VersionTitle, CutsAtPlusThenMinus)
{
    EXPECT_EQ (makeVersionTitle ("2.1.7+3d67426"), "SORVI 2.1.7");
    // The plus cut leaves 2.1.7-rc1, and the minus cut then leaves 2.1.7.
    EXPECT_EQ (makeVersionTitle ("2.1.7-rc1+abc"), "SORVI 2.1.7");
    EXPECT_EQ (makeVersionTitle ("2.1.7"), "SORVI 2.1.7");
    // An empty version keeps the space after the name.
    EXPECT_EQ (makeVersionTitle (""), "SORVI ");
    // Without an argument the title takes the version of the chord engine, so this line and the
    // title check in the next test change when the engine's version does.
    EXPECT_EQ (makeVersionTitle(), "SORVI 2.1.7");
}

TEST_F (MainComponentTest, StartsWithPlayAndVocabularyDisabled)
{
    EXPECT_FALSE (main.getPlayButton().isEnabled());
    EXPECT_FALSE (main.getChordSetBox().isEnabled());
    // Item ids start at 1 because a ComboBox uses 0 for "nothing selected". Id 1 is the extended
    // vocabulary, id 2 major and minor.
    EXPECT_EQ (main.getChordSetBox().getSelectedId(), 1);
    EXPECT_TRUE (main.getThumbnail().isHintVisible());
    EXPECT_EQ (main.getTitleLabel().getText(), "SORVI 2.1.7");
    // The year is read when the test runs, since a fixed one would fail after the next new year.
    EXPECT_TRUE (main.getNoticeLabel().getText().contains (juce::String (juce::Time::getCurrentTime().getYear())));
    // Compares addresses: the component has to use the very object that is the global default, not
    // an equal one.
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &main.getLookAndFeel());
}

TEST_F (MainComponentTest, DroppedFileIsAnalysedAndShownWithZones)
{
    // Only the first path counts: a good first file is enough, and a good second one does not
    // help.
    EXPECT_TRUE (main.isInterestedInFileDrag ({ "/a/SONG.WAV", "/a/other.flac" }));
    EXPECT_FALSE (main.isInterestedInFileDrag ({ "/a/song.flac", "/a/other.wav" }));

    const auto file = audioFile (3.0);
    // Never created on disk, so loading the second path instead of the first could not succeed.
    const auto ignored = temp.folder.getChildFile ("ignored.wav");
    main.filesDropped ({ file.getFullPathName(), ignored.getFullPathName() }, 0, 0);

    EXPECT_TRUE (main.getPlayButton().isEnabled());
    EXPECT_TRUE (main.getChordSetBox().isEnabled());
    EXPECT_FALSE (main.getThumbnail().isHintVisible());
    EXPECT_EQ (numZones(), (int) main.getAudioEngine().getChordMarkers().size());
    EXPECT_GT (numZones(), 0);
    EXPECT_EQ (main.getThumbnail().getDrawnZone().getZoom(), 2.0f);   // a new file is shown at zoom 2
    EXPECT_NEAR (main.getThumbnail().lengthSeconds, 3.0, 1e-9);
}

// A load that attaches nothing playable says why in the waveform view's
// hint, and Play and the vocabulary box stay disabled until a playable file
// is attached: Play can never be pressed into a "Stop" that nothing ends.
TEST_F (MainComponentTest, LoadWithNothingToPlaySaysWhyAndDisablesPlay)
{
    const auto text = temp.folder.getChildFile ("notes.mp3");
    text.replaceWithText ("no audio here");
    const auto wma = temp.folder.getChildFile ("bad.wma");   // no decoder for it on this platform
    wma.replaceWithText ("no audio here");
    const auto empty = temp.folder.getChildFile ("empty.wav");
    empty.create();
    const auto headerOnly = temp.folder.getChildFile ("header only.wav");
    // A well-formed header with no frames. It can be read, so its hint differs from that of the
    // files that are not audio.
    const auto header = wavBytes ({ .frames = 0 });
    headerOnly.replaceWithData (header.data(), header.size());

    struct Case
    {
        juce::File file;
        juce::String hint;
    };
    const Case cases[] = {
        { text, "Could not read notes.mp3 as audio." },
        { empty, "Could not read empty.wav as audio." },
        { headerOnly, "header only.wav holds no audio." },
        { wma, "Could not read bad.wma as audio." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());

        // Each after a good file that is playing: the bad one detaches it.
        drop (audioFile());
        // The space bar starts playback, so the bad file arrives while the button reads "Stop" and
        // has to bring it back to "Play".
        main.keyPressed (juce::KeyPress (' '));
        ASSERT_EQ (main.getPlayButton().getButtonText(), "Stop");

        drop (c.file);
        EXPECT_FALSE (main.getPlayButton().isEnabled());
        EXPECT_EQ (main.getPlayButton().getButtonText(), "Play");
        EXPECT_FALSE (main.getChordSetBox().isEnabled());
        EXPECT_EQ (numZones(), 0);
        EXPECT_TRUE (main.getThumbnail().isHintVisible());
        EXPECT_EQ (main.getThumbnail().getHintText(), c.hint);
        EXPECT_FALSE (main.getAudioEngine().hasSource());

        // Both ways in are tried, the key and the engine itself, because disabling the button
        // stops neither of them.
        main.keyPressed (juce::KeyPress (' '));
        main.getAudioEngine().play();
        EXPECT_FALSE (main.getAudioEngine().isPlaying());
        EXPECT_EQ (main.getPlayButton().getButtonText(), "Play");
    }

    // "Load", then a cancelled chooser: the empty view's own hint again.
    main.getLoadButton().onClick();
    EXPECT_EQ (main.getThumbnail().getHintText(), vorskAudioThumbnail::defaultHint);
    EXPECT_FALSE (main.getPlayButton().isEnabled());

    // The failures must leave no lasting state: the next good file enables everything again.
    drop (audioFile());
    EXPECT_TRUE (main.getPlayButton().isEnabled());
    EXPECT_TRUE (main.getChordSetBox().isEnabled());
    EXPECT_FALSE (main.getThumbnail().isHintVisible());
}

TEST_F (MainComponentTest, SpaceBarTogglesPlaybackOnlyWithAFileAndNoModifier)
{
    const juce::KeyPress space (' ');
    EXPECT_FALSE (main.keyPressed (space));   // always passed on
    EXPECT_FALSE (main.getAudioEngine().isPlaying());

    drop (audioFile());
    // The key is passed on with false even when it has just started playback, so the return value
    // says nothing about whether it acted.
    EXPECT_FALSE (main.keyPressed (space));
    EXPECT_TRUE (main.getAudioEngine().isPlaying());
    EXPECT_EQ (main.getPlayButton().getButtonText(), "Stop");

    for (auto mods : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
    {
        // Checked after each press, since two accepted presses would cancel each other out and
        // leave it playing.
        main.keyPressed (juce::KeyPress (' ', juce::ModifierKeys (mods), ' '));
        EXPECT_TRUE (main.getAudioEngine().isPlaying()) << mods;
    }

    main.keyPressed (juce::KeyPress ('x'));
    EXPECT_TRUE (main.getAudioEngine().isPlaying());

    main.keyPressed (space);
    EXPECT_FALSE (main.getAudioEngine().isPlaying());
    EXPECT_EQ (main.getPlayButton().getButtonText(), "Play");
    EXPECT_EQ (main.getAudioEngine().getPosition(), 0.0);
}

TEST_F (MainComponentTest, LoadThenCancelledChooserAddsNoZonesOnVocabularySwitch)
{
    drop (audioFile());
    ASSERT_GT (numZones(), 0);
    main.keyPressed (juce::KeyPress (' '));
    ASSERT_TRUE (main.getAudioEngine().isPlaying());

    main.getLoadButton().onClick();   // then the user cancels the chooser

    // Load stops and rewinds playback and empties the view before the choice is known, and a
    // cancelled chooser does not bring the view back.
    EXPECT_FALSE (main.getAudioEngine().isPlaying());
    EXPECT_EQ (main.getAudioEngine().getPosition(), 0.0);
    EXPECT_EQ (numZones(), 0);
    EXPECT_TRUE (main.getThumbnail().isHintVisible());
    // Stays enabled because the earlier file is still attached, unlike after a failed load.
    EXPECT_TRUE (main.getChordSetBox().isEnabled());

    // The switch decodes the attached file again and so yields markers, but they must not be drawn
    // over the empty view. The synchronous notification runs the handler before the call returns;
    // a later one would let the check pass too early.
    main.getChordSetBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (numZones(), 0);

    // The previous file stays attached and playable.
    EXPECT_TRUE (main.getAudioEngine().hasSource());
    main.getAudioEngine().play();
    EXPECT_TRUE (main.getAudioEngine().isPlaying());
    main.getAudioEngine().stop();
}

TEST_F (MainComponentTest, VocabularySwitchRedrawsZonesWithNewNames)
{
    drop (audioFile());
    const int before = numZones();
    ASSERT_GT (before, 0);
    EXPECT_EQ (main.getThumbnail().getDrawnZone().getZoneItem (0).label->getText(), "C:maj7");

    main.getChordSetBox().setSelectedId (2, juce::sendNotificationSync);
    // The number of zones stays the same here, so only the label text shows that the zones were
    // built again.
    EXPECT_EQ (numZones(), before);
    EXPECT_EQ (main.getThumbnail().getDrawnZone().getZoneItem (0).label->getText(), "C:maj");
}

TEST_F (MainComponentTest, LayoutAtFixedSize)
{
    // 800 by 400 with a 10-pixel margin: header 70, waveform, controls 25 high at y 355.
    EXPECT_EQ (main.getLoadButton().getBounds(), juce::Rectangle<int> (10, 355, 100, 25));
    // Load ends at x 110 and Play starts 20 pixels further on. From Play to the vocabulary box the
    // gaps are 25 pixels, for example 230 to 255.
    EXPECT_EQ (main.getPlayButton().getBounds(), juce::Rectangle<int> (130, 355, 100, 25));
    EXPECT_EQ (main.getCueBackButton().getBounds(), juce::Rectangle<int> (255, 355, 30, 25));
    EXPECT_EQ (main.getCueFwdButton().getBounds(), juce::Rectangle<int> (310, 355, 30, 25));
    EXPECT_EQ (main.getChordSetBox().getBounds(), juce::Rectangle<int> (365, 355, 150, 25));
    // moved 5 up, 5 wider and 5 taller: left and bottom edges stay
    EXPECT_EQ (main.getLogoButton().getBounds(), juce::Rectangle<int> (690, 350, 105, 30));
    // Starts 10 pixels below the header, which ends at 80, and ends at 335, 20 pixels above the
    // controls.
    EXPECT_EQ (main.getThumbnail().getBounds(), juce::Rectangle<int> (10, 90, 780, 245));

    // The width is not compared with a fixed number. The label beside it is checked against the
    // title's right edge instead.
    const auto title = main.getTitleLabel().getBounds();
    EXPECT_EQ (title.getPosition(), juce::Point<int> (75, 10));
    EXPECT_EQ (title.getHeight(), 35);
    EXPECT_EQ (main.getNoticeLabel().getBounds().getY(), 45);
    // Starts above the top edge and runs past the right one on purpose of the layout: these are
    // the expected bounds, not clipped ones.
    EXPECT_EQ (main.getSdkLabel().getBounds(), juce::Rectangle<int> (title.getRight() + 2, -8, 800, 70));
}

TEST_F (MainComponentTest, ClickOnWaveformSetsThePosition)
{
    drop (audioFile (4.0));
    auto& zone = main.getThumbnail().getDrawnZone();
    ASSERT_GT (zone.getWidth(), 0);

    const auto x = (float) zone.getWidth() / 2.0f;
    // The position is relative to the zone component, so half its width means half of the 4
    // seconds whatever the zoom is.
    const juce::MouseEvent click (juce::Desktop::getInstance().getMainMouseSource(), { x, 50.0f }, {},
                                  0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &zone, &zone, juce::Time::getCurrentTime(),
                                  { x, 50.0f }, juce::Time::getCurrentTime(), 1, false);
    zone.mouseDown (click);

    // no device here: the transport has no rate and ignores seeks, so check what was asked
    EXPECT_NEAR (main.getThumbnail().getClickedPosition(), 2.0, 4.0 / zone.getWidth());
}


// Damaged, unusual and very long files through the program's load path: each
// either loads with the length the file really holds (shown by the waveform
// too) or ends "not loaded", without a crash or an escaped exception.
TEST_F (MainComponentTest, MalformedFilesLoadWithTheirTrueLengthOrNotAtAll)
{
    // A negative value cannot be mistaken for a length. Files with a valid header but no frames
    // belong here too.
    constexpr juce::int64 notLoaded = -1;
    struct Case
    {
        const char* name;
        std::vector<juce::uint8> bytes;
        juce::int64 expectedLength;
    };

    const auto garbage = [] {
        std::vector<juce::uint8> bytes (30000);
        // The fixed seed gives the same bytes on each run, so a failure can be repeated.
        juce::Random random (7);

        for (auto& b : bytes)
            b = (juce::uint8) random.nextInt (256);

        bytes[0] = 0x12;   // not a frame header by chance
        return bytes;
    }();

    auto truncatedHeader = wavBytes ({});
    truncatedHeader.resize (30);
    auto cutMidFrame = wavBytes ({ .frames = 1000 });
    // 1000 frames of 4 bytes are 4000 bytes. Less 501 that leaves 3499, which is 874 whole frames
    // and 3 bytes that must not count as a frame.
    cutMidFrame.resize (cutMidFrame.size() - 501);   // 125 frames and a part of one lost

    // Lengths are in frames. Rows that claim too much expect what is stored: claims4GB.wav
    // declares over a thousand million stereo frames and holds 44100. Rows with a misleading name
    // expect to load by content.
    const Case cases[] = {
        { "channels40000.wav", wavBytes ({ .channels = 40000, .frames = 2 }), notLoaded },
        { "channels0.wav", wavBytes ({ .channels = 0, .frames = 0 }), notLoaded },
        { "rate0.wav", wavBytes ({ .rate = 0 }), notLoaded },
        { "rate4GHz.wav", wavBytes ({ .rate = 4000000000u }), notLoaded },
        { "claims4GB.wav", wavBytes ({ .frames = 44100, .declaredDataBytes = 0xfffffff0 }), 44100 },
        { "claimsMore.aiff", aiffBytes (2, 44100, 0x1ffffff0), 44100 },
        { "wavNamed.mp3", wavBytes ({ .frames = 22050 }), 22050 },
        { "aiffNamed.wav", aiffBytes (1, 3000, 3000), 3000 },
        { "noise.mp3", garbage, notLoaded },
        { "noise.wav", garbage, notLoaded },
        { "truncatedHeader.wav", truncatedHeader, notLoaded },
        { "cutMidFrame.wav", cutMidFrame, 874 },
        { "empty.wav", {}, notLoaded },
        { "8bit.wav", wavBytes ({ .bits = 8, .frames = 5000 }), 5000 },
        { "24bit.wav", wavBytes ({ .bits = 24, .frames = 5000 }), 5000 },
        { "float.wav", wavBytes ({ .bits = 32, .formatTag = 3, .frames = 5000 }), 5000 },
        { "oneSample.wav", wavBytes ({ .channels = 1, .frames = 1 }), 1 },
        { "eightChannels.wav", wavBytes ({ .channels = 8, .frames = 44100 }), 44100 },
        { "headerOnly.wav", wavBytes ({ .frames = 0 }), notLoaded },
        // RIFF pads a chunk of odd length with one byte: the data chunk
        // starts after it.
        { "oddChunkBeforeData.wav", wavBytes ({ .channels = 1, .frames = 1000, .listChunkBytes = 3 }), 1000 },
    };

    // Damaged files from the field (tests/audiofiles/fixtures).
    const std::pair<const char*, juce::int64> fixtures[] = {
        { "declared-length-16779421.flac", 2205 },
        { "declared-length-4294967295.flac", 2205 },
        { "layer3-intensity-stereo-overrun.mp3", 5760 },
        { "channel-mask-top-bit.wav", 14400 },
    };

    auto& engine = main.getAudioEngine();
    // A failed ASSERT inside the lambda leaves only the lambda, so the remaining files are still
    // tried. For the same reason it must return nothing.
    auto expectOutcome = [&] (const juce::File& file, juce::int64 expectedLength)
    {
        EXPECT_NO_THROW (drop (file));

        if (expectedLength == notLoaded)
        {
            EXPECT_FALSE (engine.hasSource());
            EXPECT_FALSE (main.getPlayButton().isEnabled());
            // The files share one component, so an earlier good file's length would still show
            // here if a failed load did not clear it.
            EXPECT_EQ (engine.getFileInfo().lengthInSamples, 0);
            EXPECT_TRUE (main.getThumbnail().getHintText().contains (file.getFileName()));
            return;
        }

        ASSERT_TRUE (engine.hasSource());
        const auto info = engine.getFileInfo();
        EXPECT_EQ (info.lengthInSamples, expectedLength);
        // The waveform gets its length in seconds separately from the engine's frame count, so
        // both are checked against each other at the file's own rate.
        EXPECT_NEAR (main.getThumbnail().lengthSeconds, (double) expectedLength / info.sampleRate, 1e-9);
        EXPECT_TRUE (main.getPlayButton().isEnabled());
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.folder.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        expectOutcome (file, c.expectedLength);
    }

    for (const auto& [name, length] : fixtures)
    {
        SCOPED_TRACE (name);
        // AUDIO_FIXTURES_DIR must be an absolute path, as juce::File expects one.
        expectOutcome (juce::File (AUDIO_FIXTURES_DIR).getChildFile (name), length);
    }

    // This trace lasts to the end of the test, so it also appears with failures of the locked file
    // below.
    SCOPED_TRACE ("a directory, a missing file, a pipe");
    const auto directory = temp.folder.getChildFile ("folder.wav");
    ASSERT_TRUE (directory.createDirectory());
    expectOutcome (directory, notLoaded);
    expectOutcome (temp.folder.getChildFile ("missing.wav"), notLoaded);
    const auto pipe = temp.folder.getChildFile ("pipe.wav");
    // Opening a pipe for reading blocks until someone writes to it. The load has to turn it down
    // before opening it, or the test would hang instead of failing.
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    expectOutcome (pipe, notLoaded);   // opening it would wait for a writer

    SCOPED_TRACE ("a file without read permission");
    const auto locked = temp.folder.getChildFile ("locked.wav");
    const auto bytes = wavBytes ({});
    ASSERT_TRUE (locked.replaceWithData (bytes.data(), bytes.size()));
    ASSERT_EQ (chmod (locked.getFullPathName().toRawUTF8(), 0), 0);
    // The superuser reads it all the same; then it is a good file.
    expectOutcome (locked, access (locked.getFullPathName().toRawUTF8(), R_OK) == 0 ? 4410 : notLoaded);
}
