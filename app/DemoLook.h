#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The program's flat, light grey appearance; installed as the default
// look-and-feel, so it also draws the progress window.
class DemoLook : public juce::LookAndFeel_V2
{
public:
    DemoLook();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                      bool ticked, bool enabled, bool highlighted, bool down) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool down,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height,
                          double progress, const juce::String& text) override;

    // Width in pixels of the filled part of a progress bar, or -1 when the
    // bar is drawn as the animated indeterminate bar.
    static int progressFillWidth (int width, double progress);
};
