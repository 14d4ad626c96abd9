// The waveform view and the look-and-feel without a window.
#include "DemoLook.h"
#include "TestSupport.h"
#include "WaveformView.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testing_support;

namespace
{
// A single press without dragging, with c as both the event's and the original component. The x is
// relative to c; the height of 30 is the same for all clicks.
juce::MouseEvent clickAt (juce::Component& c, float x)
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, 30.0f }, {}, 0.0f, 0.0f, 0.0f,
                             0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(), { x, 30.0f },
                             juce::Time::getCurrentTime(), 1, false);
}

// Each test gets a new view that has a size but no window and no file, so tests set length, zoom
// and positions by hand.
class WaveformView : public ::testing::Test
{
protected:
    WaveformView()
    {
        view.setSize (1006, 206);   // viewport 1000 by 200
    }

    DrawnZone& zone() { return view.getDrawnZone(); }

    // Declared before the view, which is constructed with a reference to it and is destroyed
    // first.
    juce::AudioFormatManager formats;
    vorskAudioThumbnail view { formats };
};
} // namespace

TEST (SafeRatio, ZeroDivisorGivesZero)
{
    // Plain division would give infinity here and NaN on the next line, and NaN compares unequal
    // to everything.
    EXPECT_EQ (safeRatio (5.0, 0.0), 0.0);
    EXPECT_EQ (safeRatio (0.0, 0.0), 0.0);
    EXPECT_EQ (safeRatio (5.0, 2.0), 2.5);
}

TEST_F (WaveformView, ZoomStaysWithin1And100)
{
    view.reset();
    // The expected values fit a step relative to the current zoom: 1 + 94 * 1 = 95, then 95 + 9.5
    // = 104.5, which is cut to 100.
    zone().changeZoom (94.0f);
    EXPECT_FLOAT_EQ (zone().getZoom(), 95.0f);
    zone().changeZoom (0.1f);
    EXPECT_FLOAT_EQ (zone().getZoom(), 100.0f);
    EXPECT_EQ (zone().getWidth(), 100 * view.getViewport().getWidth());

    view.reset();
    zone().changeZoom (0.05f);
    EXPECT_FLOAT_EQ (zone().getZoom(), 1.05f);
    // A tenth less than 1.05 would be 0.945, below the whole file's width, so the zoom stops at 1.
    zone().changeZoom (-0.1f);
    EXPECT_FLOAT_EQ (zone().getZoom(), 1.0f);

    // The buttons zoom by a tenth, keeping the centre of the visible range.
    view.buttonClicked (&view.getZoomInButton());
    EXPECT_FLOAT_EQ (zone().getZoom(), 1.1f);
    // The zone is 1100 wide now and its centre 550; half the viewport's 1000 to the left of that
    // gives a position of 50.
    EXPECT_EQ (view.getViewport().getViewPositionX(), juce::roundToInt (zone().getWidth() * 0.5) - 500);
}

TEST_F (WaveformView, ZonesCloseToTheirNeighbourAreThinned)
{
    // With a width of 1000, a zone position of 0.001 is one pixel, which makes the distances below
    // easy to read.
    zone().setSize (1000, 200);
    zone().addZone (0.0f, juce::Colours::transparentBlack, "A", juce::Colours::blue);
    zone().addZone (0.002f, juce::Colours::transparentBlack, "B", juce::Colours::blue);   // 2 px after A
    zone().addZone (0.007f, juce::Colours::transparentBlack, "C", juce::Colours::blue);   // 5 px after B
    zone().addZone (0.5f, juce::Colours::transparentBlack, "D", juce::Colours::blue);

    // On adding, the distance to the previous zone decides: 2 pixels leave neither line nor fill,
    // 5 pixels the fill alone, and D, far from C, gets its line too.
    EXPECT_FALSE (zone().getZoneItem (1).line->isVisible());
    EXPECT_FALSE (zone().getZoneItem (1).fill->isVisible());
    EXPECT_FALSE (zone().getZoneItem (2).line->isVisible());
    EXPECT_TRUE (zone().getZoneItem (2).fill->isVisible());
    EXPECT_TRUE (zone().getZoneItem (3).line->isVisible());
    EXPECT_FLOAT_EQ (zone().getZoneItem (0).fill->getAlpha(), 0.8f);
    EXPECT_EQ (zone().getZoneItem (3).label->getTooltip(), "D");

    // After a resize: a zone 9 pixels wide shows its fill only, 11 pixels both.
    zone().clearZones();
    // The starts at 0, 9, 20 and 23 pixels make the first three zones 9, 11 and 3 pixels wide.
    // After a resize this width up to the next zone counts, not the distance to the one before.
    zone().addZone (0.0f, juce::Colours::transparentBlack, "A", juce::Colours::blue);
    zone().addZone (0.009f, juce::Colours::transparentBlack, "B", juce::Colours::blue);
    zone().addZone (0.020f, juce::Colours::transparentBlack, "C", juce::Colours::blue);
    zone().addZone (0.023f, juce::Colours::transparentBlack, "D", juce::Colours::blue);
    // One pixel less in height, because JUCE does not call resized() when the size stays the same.
    zone().setSize (1000, 199);

    EXPECT_TRUE (zone().getZoneItem (0).fill->isVisible());   // 9 px
    EXPECT_FALSE (zone().getZoneItem (0).line->isVisible());
    EXPECT_TRUE (zone().getZoneItem (1).fill->isVisible());   // 11 px
    EXPECT_TRUE (zone().getZoneItem (1).line->isVisible());
    EXPECT_FALSE (zone().getZoneItem (2).fill->isVisible());  // 3 px
    // The label stays even where the zone is too narrow for its fill.
    EXPECT_TRUE (zone().getZoneItem (2).label->isVisible());
}

TEST_F (WaveformView, LabelUnderTheLeftEdgeStaysReadable)
{
    zone().setSize (1000, 200);
    zone().addZone (0.0f, juce::Colours::transparentBlack, "A", juce::Colours::blue);
    zone().addZone (0.5f, juce::Colours::transparentBlack, "B", juce::Colours::blue);

    // Zone A covers 0 to 500. With the view starting at 100, the label runs from 103 to 497, so 3
    // pixels stay free at the view's edge and at the zone's end.
    zone().pinLabelToView (100);
    EXPECT_EQ (zone().getZoneItem (0).label->getBounds(), juce::Rectangle<int> (103, 0, 394, 24));
    zone().pinLabelToView (700);   // inside the last zone, which ends at the width
    EXPECT_EQ (zone().getZoneItem (1).label->getBounds(), juce::Rectangle<int> (703, 0, 294, 24));
}

TEST_F (WaveformView, ClickReportsSecondsAndZeroWidthGivesZero)
{
    struct Listener : vorskAudioThumbnail::Listener
    {
        void positionClicked() override { ++clicks; }
        int clicks = 0;
    } listener;
    view.addListener (&listener);

    zone().setSize (1000, 200);
    zone().setLength (60.0);
    // A quarter of the width on a length of 60 seconds: 250 / 1000 * 60 = 15.
    zone().mouseDown (clickAt (zone(), 250.0f));
    EXPECT_DOUBLE_EQ (view.getClickedPosition(), 15.0);
    EXPECT_EQ (listener.clicks, 1);

    // Position and width are both 0 now, a division that must come out as 0 and not as NaN.
    zone().setSize (0, 200);
    zone().mouseDown (clickAt (zone(), 0.0f));
    EXPECT_EQ (view.getClickedPosition(), 0.0);
    // The listener is local and dies before the fixture's view, so it has to be taken off the list
    // first.
    view.removeListener (&listener);
}

TEST_F (WaveformView, CursorFollowsPlayPosition)
{
    zone().setSize (1000, 200);
    view.setPlaying (true);
    view.setPlayPosition (5.0);
    // Called by hand, so the test need not wait for a timer. Without a length the cursor is shown
    // but stays at the left edge.
    zone().updateCursor();
    EXPECT_TRUE (zone().isCursorVisible());
    EXPECT_EQ (zone().getCursorX(), 0);   // no length yet

    zone().setLength (10.0);
    zone().updateCursor();
    // Half of the 10 seconds is half of the 1000 pixels.
    EXPECT_EQ (zone().getCursorX(), 500);

    view.setPlaying (false);
    zone().updateCursor();
    EXPECT_FALSE (zone().isCursorVisible());
}

TEST_F (WaveformView, NoZonesWithoutAFileLength)
{
    view.reset();
    // A time in seconds becomes a place only through the file's length; without one the zone is
    // dropped.
    view.addZoneAtTime (1.0f, juce::Colours::transparentBlack, "C:maj", juce::Colours::blue);
    EXPECT_EQ (zone().getNumZones(), 0);

    // A view that was never laid out: no NaN reaches the layout.
    juce::AudioFormatManager formats2;
    vorskAudioThumbnail unsized (formats2);
    // Called directly, since a component that keeps its size of 0 by 0 gets no such call from
    // JUCE.
    unsized.resized();
    EXPECT_EQ (unsized.getViewport().getViewPositionX(), 0);
}

TEST_F (WaveformView, FollowingStopsOnlyWhenTheUserScrolls)
{
    view.reset();
    zone().setLength (10.0);
    zone().changeZoom (9.0f);   // ten times the visible width
    // Scroll bars report their moves asynchronously. Pumping delivers what the zoom caused before
    // following begins, so it cannot be taken for the user's scrolling.
    pumpFor (50);
    view.setPlaying (true);
    ASSERT_TRUE (zone().isFollowing());

    // The cursor leaves the visible range: the view jumps to it and keeps following.
    view.setPlayPosition (5.0);
    // The cursor is at 5000 of 10000 pixels while the view shows the first 1000, so this tick has
    // to jump.
    view.timerCallback();
    EXPECT_EQ (view.getViewport().getViewPositionX(), zone().getCursorX());
    // Delivers the scroll bar's report of the view's own jump, which must not end the following.
    pumpFor (50);
    EXPECT_TRUE (zone().isFollowing());

    // The user drags the scroll bar.
    view.getViewport().getHorizontalScrollBar().setCurrentRangeStart (100.0);
    pumpFor (50);
    EXPECT_FALSE (zone().isFollowing());

    // A click on the waveform follows again.
    zone().mouseDown (clickAt (zone(), 10.0f));
    EXPECT_TRUE (zone().isFollowing());
}

TEST_F (WaveformView, ResizeKeepsTheFractionAtTheLeftEdge)
{
    view.reset();
    zone().changeZoom (3.0f);   // 4000 wide
    // 1000 of 4000 is a quarter of the width. Only the height changes below, so the same quarter
    // is at pixel 1000 again.
    view.getViewport().setViewPosition (1000, 0);
    view.setSize (1006, 306);
    EXPECT_EQ (view.getViewport().getViewPositionX(), 1000);
    EXPECT_EQ (zone().getHeight(), 300);
}

TEST (DemoLookTest, ProgressBarFill)
{
    // The results fit a bar with one pixel of border on each side: (202 - 2) * 0.5 = 100. A bar
    // narrower than its borders gives 0, not a negative width.
    EXPECT_EQ (DemoLook::progressFillWidth (202, 0.5), 100);
    EXPECT_EQ (DemoLook::progressFillWidth (202, 0.0), 0);
    EXPECT_EQ (DemoLook::progressFillWidth (202, 1.0), -1);   // the indeterminate bar
    EXPECT_EQ (DemoLook::progressFillWidth (202, -0.1), -1);
    EXPECT_EQ (DemoLook::progressFillWidth (1, 0.5), 0);
}

TEST (DemoLookTest, DisabledButtonKeepsItsFillWithFainterOutline)
{
    DemoLook look;
    juce::TextButton button ("Play");
    button.setLookAndFeel (&look);
    button.setSize (100, 25);

    // Draws on a new transparent image with the same colour and mouse state each time, so the
    // button's enabled state is all that can change the pixels.
    const auto render = [&]
    {
        juce::Image image (juce::Image::ARGB, 100, 25, true);
        juce::Graphics g (image);
        look.drawButtonBackground (g, button, juce::Colours::grey, false, false);
        return image;
    };

    const auto enabled = render();
    button.setEnabled (false);
    const auto disabled = render();
    button.setLookAndFeel (nullptr);

    // The middle of the button shows its fill; row 24 is the last one and shows the outline.
    EXPECT_EQ (enabled.getPixelAt (50, 12), disabled.getPixelAt (50, 12));
    // Adding 0 turns the 8-bit alpha into an int, which a failed check prints as a number and not
    // as a character.
    EXPECT_GT (enabled.getPixelAt (50, 0).getAlpha() + 0, 0);
    EXPECT_NE (enabled.getPixelAt (50, 24), disabled.getPixelAt (50, 24));
}
