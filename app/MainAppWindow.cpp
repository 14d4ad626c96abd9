/*
 * Builds the main window around a MainComponent that it owns itself, and turns a press of the
 * close button into a quit request to the application.
 */
#include "MainAppWindow.h"

namespace
{
juce::Rectangle<int> mainDisplayArea()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;

    return { 0, 0, 1280, 800 };
}
} // namespace

MainAppWindow::MainAppWindow (bool useNativeTitleBar)
    : juce::DocumentWindow (juce::JUCEApplication::getInstance() != nullptr
                                ? juce::JUCEApplication::getInstance()->getApplicationName()
                                : juce::String ("SDK Demo"),
                            juce::Colour (0xffd3d3d3), juce::DocumentWindow::allButtons, true)
{
    const auto area = mainDisplayArea();
    // The fallback area gives 640 by 266 here, less than the minHeight of 300 set below.
    centreWithSize (area.getWidth() / 2, area.getHeight() / 3);
    setVisible (true);
    setResizeLimits (minWidth, minHeight, maxSize, maxSize);
    setResizable (true, true);
    setUsingNativeTitleBar (useNativeTitleBar);
    mainComponent = std::make_unique<MainComponent>();
    setName (makeVersionTitle());
    setContentNonOwned (mainComponent.get(), false);
    mainComponent->grabKeyboardFocus();   // so that the space bar works from the start
}

MainAppWindow::~MainAppWindow()
{
    // The content was set as non-owned, so this only detaches it; the reset then deletes it.
    clearContentComponent();
    mainComponent.reset();
}

void MainAppWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}
