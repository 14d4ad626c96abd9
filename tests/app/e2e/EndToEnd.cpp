// The program's window end to end, on a real (virtual) display: start, drop a
// file, analyse it behind the progress window, show the zones, play and stop,
// cancel an analysis, take a screenshot, close with exit code 0.
#include "MainAppWindow.h"
#include "TestSupport.h"


#include <iostream>
#include <set>

using namespace testing_support;

namespace
{
int failures = 0;

// A failed check is counted and the run goes on, so one run reports all failures. std::endl
// flushes, which keeps the lines printed so far if the program crashes later.
void check (bool ok, const juce::String& what)
{
    std::cout << (ok ? "ok      " : "FAILED  ") << what << std::endl;
    failures += ok ? 0 : 1;
}

// Takes a picture of the screen with xwd (what the X server really shows);
// without xwd, renders the window itself.
juce::Image screenshot (juce::Component& window, const juce::File& folder)
{
    const auto xwd = folder.getChildFile ("screen.xwd");
    const auto png = folder.getChildFile ("screenshot.png");
    juce::ChildProcess grab, convert;

    // Each step runs only if the one before succeeded: xwd dumps the whole screen, then convert
    // turns the dump into a PNG. Any failure or a wait of over 20 seconds leads to the fallback
    // below.
    if (grab.start (juce::StringArray { "xwd", "-root", "-silent", "-out", xwd.getFullPathName() })
        && grab.waitForProcessToFinish (20000) && grab.getExitCode() == 0
        && convert.start (juce::StringArray { "convert", "xwd:" + xwd.getFullPathName(), png.getFullPathName() })
        && convert.waitForProcessToFinish (20000) && convert.getExitCode() == 0)
    {
        xwd.deleteFile();
        // The picture shows the whole screen, so the window's part is cut out by its screen
        // position.
        return juce::ImageFileFormat::loadFrom (png).getClippedImage (window.getScreenBounds());
    }

    auto image = window.createComponentSnapshot (window.getLocalBounds());
    // Removes what a half-finished conversion may have left, since the new stream would append to
    // it.
    png.deleteFile();

    if (auto out = png.createOutputStream())
        juce::PNGImageFormat().writeImageToStream (image, *out);

    return image;
}

// Looks at every second pixel of every second row, a quarter of the image, which is enough to tell
// a drawn window from a blank one: a single flat colour counts as 1.
int countColours (const juce::Image& image)
{
    std::set<juce::uint32> colours;

    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            colours.insert (image.getPixelAt (x, y).getARGB());

    return (int) colours.size();
}

// Leaves the progress window's modal loop as the Cancel button does.
struct CancelSoon : juce::Timer
{
    // Timers still fire while a modal loop runs on the message thread. Ticks before the progress
    // window appears find no modal component and do nothing; the first one that finds it ends it
    // and stops the timer.
    void timerCallback() override
    {
        if (auto* modal = juce::Component::getCurrentlyModalComponent())
        {
            modal->exitModalState (0);
            cancelled = true;
            // Lets the test measure how long the caller takes to return after the cancel.
            cancelledAtMs = juce::Time::getMillisecondCounterHiRes();
            stopTimer();
        }
    }

    bool cancelled = false;
    double cancelledAtMs = 0.0;
};
} // namespace

class EndToEndApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "SDK Demo"; }
    const juce::String getApplicationVersion() override { return "0.1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}
    // The window has to go while JUCE is still running, not with the application object's other
    // members.
    void shutdown() override { window.reset(); }
    void systemRequestedQuit() override { quit(); }

    void initialise (const juce::String& commandLine) override
    {
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.unquoted().trim());
        folder.createDirectory();
        // Runs the whole test before returning to the application's own message loop, so each step
        // that needs messages has to pump them itself.
        run (folder);

        std::cout << (failures == 0 ? "end-to-end: all checks passed" : "end-to-end: checks failed") << std::endl;
        // Set before the window closes, as closing may end the program; a script sees 1 if any
        // check failed.
        setApplicationReturnValue (failures == 0 ? 0 : 1);
        window->closeButtonPressed();   // as the user closing the window
    }

private:
    // The steps build on each other: playing needs the analysed file and the paced device, and the
    // later checks need the window the first step opened.
    void run (const juce::File& folder)
    {
        window = std::make_unique<MainAppWindow>();
        auto& main = window->getMainComponent();
        auto& engine = main.getAudioEngine();

        const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        check (window->isOnDesktop() && window->isVisible(), "window shown");
        check (window->getName() == "SORVI 2.1.7", "title " + window->getName());
        // On a display area of 1280 by 1024 this expects 640 by 341. At 1024 wide, half would be
        // 512, so the minimum of 600 applies.
        check (window->getWidth() == juce::jmax (600, area.getWidth() / 2)
                   && window->getHeight() == juce::jmax (300, area.getHeight() / 3),
               "opened at half the width and a third of the height of " + area.toString() + ": "
                   + window->getBounds().toString());
        // Plain setBounds() would go past the window's constrainer, and so past the minimum size
        // under test.
        window->setBoundsConstrained (window->getBounds().withSize (300, 100));   // as a drag of the resizer does
        check (window->getWidth() == 600 && window->getHeight() == 300, "never smaller than 600 by 300");
        window->centreWithSize (1000, 420);
        check (main.getBounds() == window->getLocalBounds(), "content fills the window");

        // Playback can then advance on a machine without a sound card, which the position checks
        // below rely on.
        check (usePacedDevice (engine.getDeviceManager(), 44100.0), "paced output device open");

        const auto song = writeTestAudio (folder, "song", ".wav", 44100.0, 2, 44100 * 6);
        check (song.existsAsFile(), "test file written");

        // Returns only after the modal progress window is gone, so the zones can be counted on the
        // next line.
        main.filesDropped ({ song.getFullPathName() }, 100, 100);   // analysed behind the progress window
        const int zones = main.getThumbnail().getDrawnZone().getNumZones();
        check (zones > 0 && zones == (int) engine.getChordMarkers().size(),
               "zones shown: " + juce::String (zones));
        check (main.getPlayButton().isEnabled() && main.getChordSetBox().isEnabled(), "Play and vocabulary enabled");
        // The thumbnail loads in the background; waiting lets the screenshot show the complete
        // waveform. A time-out is not counted as a failure.
        pumpUntil ([&] { return main.getThumbnail().getDrawnZone().getThumbnail().isFullyLoaded(); }, 10000);

        // triggerClick() only posts the click, so the effect shows once the loop is pumped.
        main.getPlayButton().triggerClick();
        check (pumpUntil ([&] { return engine.getPosition() > 0.5; }, 10000), "playing");
        check (main.getPlayButton().getButtonText() == "Stop", "button reads Stop");
        // Gives the view's timer time to show the cursor, which is not drawn by the click itself.
        pumpFor (100);
        check (main.getThumbnail().getDrawnZone().isCursorVisible(), "play cursor shown");

        const auto image = screenshot (*window, folder);
        check (image.isValid() && image.getWidth() > 100 && countColours (image) > 20,
               "screenshot not blank (" + juce::String (countColours (image)) + " colours)");

        main.getPlayButton().triggerClick();
        check (pumpUntil ([&] { return ! engine.isPlaying(); }, 5000) && engine.getPosition() == 0.0,
               "stopped and rewound");
        check (pumpUntil ([&] { return main.getPlayButton().getButtonText() == "Play"; }, 5000), "button reads Play");

        // The synchronous notification runs the box's handler before returning, so the zones can
        // be compared at once. Their number may differ from the first vocabulary's, hence the
        // comparison with the markers.
        main.getChordSetBox().setSelectedId (2, juce::sendNotificationSync);
        check (main.getThumbnail().getDrawnZone().getNumZones() == (int) engine.getChordMarkers().size(),
               "zones redrawn for the other vocabulary");

        // A cancelled analysis: the program goes on at once while the analysis
        // ends in the background; the file is attached without markers.
        const auto longSong = writeTestAudio (folder, "long", ".wav", 44100.0, 1, 44100 * 60);
        // Started before the drop, because filesDropped() blocks until the progress window closes.
        // A minute of audio is meant to keep the analysis busy past the first 30 ms tick.
        CancelSoon canceller;
        canceller.startTimer (30);
        main.filesDropped ({ longSong.getFullPathName() }, 100, 100);
        check (canceller.cancelled, "analysis cancelled");
        // Time from the cancel until filesDropped() gave control back; waiting for the analysis to
        // finish would show up here.
        const double afterCancelMs = juce::Time::getMillisecondCounterHiRes() - canceller.cancelledAtMs;
        check (afterCancelMs < 1000.0, "responsive " + juce::String (afterCancelMs, 0) + " ms after the cancel");
        check (engine.getChordMarkers().empty() && main.getThumbnail().getDrawnZone().getNumZones() == 0,
               "no markers after a cancel");
        check (engine.hasSource() && main.getPlayButton().isEnabled(), "cancelled file still attached");

        // Only the audio is removed; the screenshot stays in the folder for whoever ran the test.
        folder.getChildFile ("long.wav").deleteFile();
        folder.getChildFile ("song.wav").deleteFile();
    }

    std::unique_ptr<MainAppWindow> window;
};

// Supplies the program's main function, which returns the value set by initialise() as the exit
// code.
START_JUCE_APPLICATION (EndToEndApplication)
