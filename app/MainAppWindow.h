#pragma once

#include "MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The one main window; closing it asks the application to quit.
class MainAppWindow : public juce::DocumentWindow
{
public:
    explicit MainAppWindow (bool useNativeTitleBar = true);
    ~MainAppWindow() override;

    void closeButtonPressed() override;

    MainComponent& getMainComponent() { return *mainComponent; }

    static constexpr int minWidth = 600, minHeight = 300, maxSize = 10000;

private:
    std::unique_ptr<MainComponent> mainComponent;
};
