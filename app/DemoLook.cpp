/*
 * Sets the grey palette in the constructor and draws buttons, toggles, combo boxes and progress
 * bars as plain shapes. A toggle is drawn through drawTickBox, and drawProgressBar lets
 * progressFillWidth decide between the flat bar drawn here and the animated one of the base class.
 * The class keeps no state beyond the colours, so the drawing follows from the arguments and the
 * component.
 */
#include "DemoLook.h"

DemoLook::DemoLook()
{
    setColour (juce::Label::textColourId, juce::Colour (0xff4b4b4b));
    setColour (juce::TextButton::textColourOffId, juce::Colour (0xff333333));
    setColour (juce::TextButton::textColourOnId, juce::Colour (0xff333333));
    setColour (juce::ScrollBar::backgroundColourId, juce::Colour (0xffe6e6e6));
    setColour (juce::ScrollBar::trackColourId, juce::Colour (0xffe6e6e6));
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xff969696));
    setColour (juce::ProgressBar::foregroundColourId, juce::Colour (0xff969696));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xffe6e6e6));
    setColour (juce::ComboBox::buttonColourId, juce::Colour (0xff969696));
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff969696));
    setColour (juce::ComboBox::arrowColourId, juce::Colour (0xff969696));
}

void DemoLook::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                     const juce::Colour& backgroundColour, bool highlighted, bool down)
{
    // This colour does not fill the button, which gets a fixed white to grey gradient; it only
    // sets the strength of the two edge lines. With an opaque background colour, neither pressed
    // nor hovered, the dark line has alpha 0.4 * 0.9 = 0.36, or 0.4 * 0.5 = 0.2 when disabled.
    auto base = backgroundColour
                    .withMultipliedSaturation (button.hasKeyboardFocus (true) ? 1.3f : 0.9f)
                    .withMultipliedAlpha (button.isEnabled() ? 0.9f : 0.5f);

    if (down)
        base = base.contrasting (0.2f);
    else if (highlighted)
        base = base.contrasting (0.1f);

    // One pixel less than the button, since the path starts at 0.5 and its stroke is 1 pixel wide:
    // a width of 100 gives a path from 0.5 to 99.5, whose stroke just fills the outermost pixels.
    const float w = (float) button.getWidth() - 1.0f;
    const float h = (float) button.getHeight() - 1.0f;

    if (w <= 0.0f || h <= 0.0f)
        return;

    const bool left = button.isConnectedOnLeft(), right = button.isConnectedOnRight();
    const bool top = button.isConnectedOnTop(), bottom = button.isConnectedOnBottom();

    juce::Path outline;
    // A corner is rounded only if neither of its two sides is joined to a neighbour, so connected
    // buttons meet without gaps.
    outline.addRoundedRectangle (0.5f, 0.5f, w, h, 4.0f, 4.0f,
                                 ! (left || top), ! (right || top),
                                 ! (left || bottom), ! (right || bottom));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffffffff), w / 2.0f, 0.0f,
                                             juce::Colour (0xffe6e6e6), w / 2.0f, h, false));
    g.fillPath (outline);

    const float brightness = (float) juce::jmax (base.getRed(), base.getGreen(), base.getBlue()) / 255.0f;
    g.setColour (juce::Colours::white.withAlpha (0.4f * base.getFloatAlpha() * brightness * brightness));
    // Moves and squeezes the light line so that it lies inside the dark one at top and bottom.
    // With h = 30 the top goes from 0.5 to 1.42 and the bottom from 30.5 to 29.82.
    g.strokePath (outline, juce::PathStrokeType (1.0f),
                  juce::AffineTransform::translation (0.0f, 1.0f).scaled (1.0f, (h - 1.6f) / h));

    g.setColour (juce::Colours::black.withAlpha (0.4f * base.getFloatAlpha()));
    g.strokePath (outline, juce::PathStrokeType (1.0f));
}

// The position and size passed in are ignored, which is why drawToggleButton can pass zeros. The
// box is 20 by 20 at (3, 3) and the mark 10 by 10 at (8, 8), so both are centred on (13, 13).
void DemoLook::drawTickBox (juce::Graphics& g, juce::Component&, float, float, float, float,
                            bool ticked, bool, bool, bool)
{
    g.setColour (juce::Colour (0xff969696));
    g.drawRoundedRectangle (3.0f, 3.0f, 20.0f, 20.0f, 4.0f, 1.0f);

    if (ticked)
    {
        g.setColour (juce::Colour (0xff000000));
        g.drawRect (juce::Rectangle<float> (8.0f, 8.0f, 10.0f, 10.0f), 1.0f);
        g.fillRect (juce::Rectangle<float> (8.0f, 8.0f, 10.0f, 10.0f));
    }
}

void DemoLook::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const float fontSize = juce::jmin (15.0f, (float) button.getHeight() * 0.75f);
    const float tickWidth = fontSize * 1.1f;

    drawTickBox (g, button, 0.0f, 0.0f, 0.0f, 0.0f, button.getToggleState(), button.isEnabled(),
                 highlighted, down);

    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (fontSize);

    // Has to follow setColour, which would replace the opacity again.
    if (! button.isEnabled())
        g.setOpacity (0.5f);

    // The limits at 0 keep a button narrower than the text's start from asking for a negative
    // width.
    const int textX = juce::roundToInt (tickWidth) + 5;
    g.drawFittedText (button.getButtonText(), textX, 0,
                      juce::jmax (0, juce::jmax (0, button.getWidth() - textX) - 2), button.getHeight(),
                      juce::Justification::centredRight, 10, 0.0f);
}

// The empty body suppresses the background that LookAndFeel_V2 would paint.
void DemoLook::drawPopupMenuBackground (juce::Graphics&, int, int) {}

void DemoLook::drawComboBox (juce::Graphics& g, int width, int height, bool,
                             int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    g.fillAll (box.findColour (juce::ComboBox::backgroundColourId));

    if (box.isEnabled() && box.hasKeyboardFocus (false))
    {
        g.setColour (box.findColour (juce::ComboBox::buttonColourId));
        g.drawRect (0, 0, width, height, 2);
    }
    else
    {
        g.setColour (box.findColour (juce::ComboBox::outlineColourId));
        g.drawRect (0, 0, width, height, 1);
    }

    const float x = (float) buttonX, y = (float) buttonY, w = (float) buttonW, h = (float) buttonH;
    juce::Path arrows;
    // The first triangle points up and the second down, with a gap of a tenth of the height
    // between them. In a 20 by 20 button at the origin the tips are at (10, 5) and (10, 15).
    arrows.addTriangle (x + 0.5f * w, y + 0.25f * h, x + 0.7f * w, y + 0.45f * h, x + 0.3f * w, y + 0.45f * h);
    arrows.addTriangle (x + 0.5f * w, y + 0.75f * h, x + 0.7f * w, y + 0.55f * h, x + 0.3f * w, y + 0.55f * h);

    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withMultipliedAlpha (box.isEnabled() ? 1.0f : 0.3f));
    g.fillPath (arrows);
}

int DemoLook::progressFillWidth (int width, double progress)
{
    if (progress < 0.0 || progress >= 1.0)
        return -1;

    return juce::jlimit (0, juce::jmax (0, width - 2), juce::roundToInt ((width - 2) * progress));
}

void DemoLook::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                double progress, const juce::String& text)
{
    const int fill = progressFillWidth (width, progress);

    if (fill < 0)
    {
        LookAndFeel_V2::drawProgressBar (g, bar, width, height, progress, text);
        return;
    }

    const auto background = bar.findColour (juce::ProgressBar::backgroundColourId);
    const auto foreground = bar.findColour (juce::ProgressBar::foregroundColourId);

    g.fillAll (background);
    g.setColour (foreground);
    g.fillRect (1, 1, fill, height - 2);

    if (text.isNotEmpty())
    {
        // Chosen to contrast with both colours, because the centred text can lie across the end of
        // the fill.
        g.setColour (juce::Colour::contrasting (background, foreground));
        g.setFont ((float) height * 0.6f);
        g.drawText (text, 0, 0, width, height, juce::Justification::centred, false);
    }
}
