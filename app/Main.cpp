/*
 * Starts the JUCE application and keeps its single window: initialise builds it, and a request to
 * quit ends the message loop.
 */
#include "MainAppWindow.h"

class sorviDemoApplication : public juce::JUCEApplication
{
public:
    // The window lives until here, because shutdown leaves it in place.
    ~sorviDemoApplication() override { mainWindow.reset(); }

    const juce::String getApplicationName() override { return "SDK Demo"; }
    const juce::String getApplicationVersion() override { return "0.1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override { mainWindow = std::make_unique<MainAppWindow>(); }
    void shutdown() override {}
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<MainAppWindow> mainWindow;
};

START_JUCE_APPLICATION (sorviDemoApplication)
