/*
 * Draws an audio file's waveform with chord zones and a play cursor, and lets the user zoom,
 * scroll and click to a position. DrawnZone is the wide inner component; it keeps zones as
 * fractions of its width, so a zoom needs only a new layout. vorskAudioThumbnail shows it through
 * a viewport, adds the buttons and the hint, and passes clicks on. A file must be set before its
 * zones, which are placed by its length. A timer moves the cursor and, while following is on,
 * keeps it in view; scrolling or zooming during playback turns following off.
 */
#include "WaveformView.h"

#include "AudioFileReading.h"

double safeRatio (double a, double b)
{
    // A file without length or a component without width gives 0 here, never infinity or NaN.
    return b > 0.0 ? a / b : 0.0;
}

//==============================================================================
DrawnZone::DrawnZone (juce::AudioFormatManager& formats)
    : formatManager (formats),
      audioThumbnail (128, formats, thumbnailCache)
{
    audioThumbnail.addChangeListener (this);
    cursor.setFill (juce::Colour (0xffff0000));
    // Added hidden; updateCursor shows it during playback.
    addChildComponent (cursor);
}

DrawnZone::~DrawnZone()
{
    // Removed first, so that the change caused by clearing the source is not reported to an object
    // being destroyed.
    audioThumbnail.removeChangeListener (this);
    audioThumbnail.setSource (nullptr);
}

float DrawnZone::zoneX (size_t index) const
{
    // A fraction of 0.25 at a width of 800 gives x = 200.
    return (float) getWidth() * zones[index].fraction;
}

// Appends a zone that reaches to the right edge for now, and ends the previous one at the new
// start. Zones must arrive in ascending order, since g is the width between neighbours. At a width
// of 800, adding 0.5 after 0.25 gives x = 400, p = 200, g = 200 and r = 400.
void DrawnZone::addZone (float fraction, juce::Colour fillColour, const juce::String& label, juce::Colour lineColour)
{
    zones.push_back ({ fraction, fillColour, label });

    const float W = (float) getWidth(), H = (float) getHeight();
    const float x = zoneX (zones.size() - 1);
    const float r = W - x;
    const bool first = zones.size() == 1;
    float g = 0.0f;

    if (! first)
    {
        const float p = zoneX (zones.size() - 2);
        g = x - p;
        auto& previous = *zoneItems.back();
        previous.fill->setRectangle (juce::Rectangle<float> (p, 0.0f, g, H));
        previous.label->setBounds (juce::roundToInt (p) + 3, 0, juce::roundToInt (g), 24);
    }

    auto item = std::make_unique<ZoneItem>();

    item->fill = std::make_unique<juce::DrawableRectangle>();
    item->fill->setRectangle (juce::Rectangle<float> (x, 0.0f, r, H));
    item->fill->setFill (fillColour);
    addAndMakeVisible (*item->fill);

    if (first)
        item->fill->setAlpha (0.8f);

    item->line = std::make_unique<juce::DrawableRectangle>();
    item->line->setRectangle (juce::Rectangle<float> (x, 0.0f, 1.5f, H));
    item->line->setFill (lineColour);
    addAndMakeVisible (*item->line);

    item->label = std::make_unique<juce::Label>();
    item->label->setText (label, juce::dontSendNotification);
    item->label->setBounds (juce::roundToInt (x) + 3, 0, juce::roundToInt (r), 24);
    item->label->setTooltip (label);
    addAndMakeVisible (*item->label);

    // Zones too close to the previous one would only smear the waveform.
    if (! first)
    {
        // A gap of 5 hides the line but keeps the fill; a gap of 2 hides both. The label stays in
        // either case.
        if (g <= 8.0f)
            item->line->setVisible (false);

        if (g < 3.0f)
            item->fill->setVisible (false);
    }

    zoneItems.push_back (std::move (item));
    // A child added later lies on top, so the cursor has to be raised again after each new zone.
    cursor.toFront (false);
}

void DrawnZone::clearZones()
{
    // Both lists are indexed with the same number elsewhere, so they must be emptied together.
    // Destroying the items also takes them off the component.
    zoneItems.clear();
    zones.clear();
}

// Recomputes each zone from its fraction after a change of size, and replaces the visibility that
// addZone chose.
void DrawnZone::layoutZones()
{
    const float W = (float) getWidth(), H = (float) getHeight();

    for (size_t i = 0; i < zones.size(); ++i)
    {
        const float x = zoneX (i);
        // A zone ends where the next one starts; the last ends at the right edge.
        const float w = (i + 1 < zones.size() ? zoneX (i + 1) : W) - x;
        auto& item = *zoneItems[i];

        item.line->setRectangle (juce::Rectangle<float> (x, 0.0f, 1.5f, H));
        item.label->setBounds (juce::roundToInt (x) + 3, 0, juce::roundToInt (w), 24);
        item.fill->setRectangle (juce::Rectangle<float> (x, 0.0f, w, H));
        item.fill->setVisible (w > 3.0f);
        item.line->setVisible (w > 10.0f);
    }
}

// Keeps the chord name readable when the start of its zone is scrolled out of view, by moving the
// label to the view's left edge. At a width of 1000 with zones at 0 and 0.5, a viewX of 200 finds
// zone 0, whose end is 500: the label starts at 203 and is 294 wide.
void DrawnZone::pinLabelToView (int viewX)
{
    const float W = (float) getWidth();
    const float vx = (float) viewX;
    const size_t n = zones.size();
    size_t found = n;

    // A found equal to n means no zone yet. The test is written i + 1 < n because n - 1 would wrap
    // round for an empty list.
    for (size_t i = 0; i + 1 < n && found == n; ++i)
        if (zoneX (i) <= vx && zoneX (i + 1) >= vx)
            found = i;

    // The last zone has no successor to compare with. A view that starts before the first zone
    // matches nothing, and no label moves.
    if (found == n && n > 0 && zoneX (n - 1) <= vx)
        found = n - 1;

    if (found == n)
        return;

    const float end = found + 1 < n ? zoneX (found + 1) : W;
    zoneItems[found]->label->setBounds (viewX + 3, 0, juce::roundToInt (end - vx) - 6, 24);
}

void DrawnZone::updateCursor()
{
    if (! playing)
    {
        cursor.setVisible (false);
        return;
    }

    // A quarter of the way through the length at a width of 800 gives x = 200.
    const float x = (float) (safeRatio (playPosition, length) * getWidth());
    cursor.setRectangle (juce::Rectangle<float> (x, 0.0f, 1.5f, (float) getHeight()));
    cursor.setVisible (true);
}

void DrawnZone::changeZoom (float delta)
{
    // The delta is relative to the present zoom: 0.1 takes 2.0 to 2.2, and -0.1 takes that to
    // 1.98. The limit at 1 keeps the waveform from getting narrower than its parent.
    zoom = juce::jlimit (1.0f, 100.0f, zoom * delta + zoom);
    setBounds (getX(), getY(), juce::roundToInt ((float) getParentWidth() * zoom), getHeight());
    updateCursor();

    // Otherwise the timer could pull the view away from the place the user is zooming into.
    if (playing)
        following = false;
}

void DrawnZone::mouseDown (const juce::MouseEvent& event)
{
    // A click at 200 of 800 pixels in a file of 120 seconds gives 30. It is stored before the
    // listeners are called, because they read it back.
    clickedPosition = safeRatio (juce::roundToInt (event.position.x), getWidth()) * length;
    following = true;
    listeners.call ([] (Listener& l) { l.positionClicked(); });
}

void DrawnZone::paint (juce::Graphics& g)
{
    // Starts at 25, just below the labels, which are 24 high, and leaves 8 pixels free at the
    // bottom. The whole file is spread over the full width.
    audioThumbnail.drawChannels (g, { 0, 25, getWidth(), juce::jmax (0, getParentHeight() - 33) },
                                 0.0, audioThumbnail.getTotalLength(), 1.0f);
}

void DrawnZone::resized()
{
    layoutZones();
}

void DrawnZone::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The thumbnail reads its source in the background and reports progress as changes, so the
    // waveform appears bit by bit.
    if (source == &audioThumbnail)
        repaint();
}

void DrawnZone::reset()
{
    audioThumbnail.setSource (nullptr);
    zoom = 1.0f;
    following = true;
    // With a length of 0, the cursor and clicks give position 0 until the next file sets its
    // length.
    length = 0.0;
}

// The thumbnail takes ownership of the released reader. The hash joins the path with the
// modification time, so a file changed on disk does not get its old waveform from the cache.
void DrawnZone::setFile (const juce::File& file)
{
    // The reader the rest of the program reads the file with: chosen by the
    // content, with the length the file really holds.
    if (auto reader = openAudioFile (file).reader)
        audioThumbnail.setReader (reader.release(),
                                  file.hashCode64() ^ file.getLastModificationTime().toMilliseconds());
}

void DrawnZone::setPlaying (bool shouldPlay)
{
    // Only the change from stopped to playing turns following on; a repeated true leaves a view
    // alone that the user has scrolled.
    if (shouldPlay && ! playing)
        following = true;

    playing = shouldPlay;
}

//==============================================================================
vorskAudioThumbnail::vorskAudioThumbnail (juce::AudioFormatManager& formatManager)
    : drawnZone (formatManager)
{
    // The true also brings in events from nested children, so the wheel works over the waveform
    // itself.
    viewport.addMouseListener (this, true);
    viewport.getHorizontalScrollBar().addListener (this);
    // The false leaves ownership here: the zone is a member, and the viewport must not delete it.
    viewport.setViewedComponent (&drawnZone, false);
    viewport.setScrollBarsShown (false, true, false, true);
    addAndMakeVisible (viewport);
    drawnZone.addListener (this);

    if (auto* holder = drawnZone.getParentComponent())
        drawnZone.setBounds (holder->getLocalBounds());

    drawnZone.toFront (false);
    drawnZone.setSize (juce::roundToInt ((float) viewport.getWidth() * drawnZone.getZoom()),
                       juce::jmax (0, viewport.getHeight() - viewport.getScrollBarThickness()));

    hintLabel.setText (defaultHint, juce::dontSendNotification);
    hintLabel.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 24.0f, juce::Font::plain));
    hintLabel.setColour (juce::Label::textColourId, juce::Colour (0xff000000));
    hintLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (hintLabel);

    addAndMakeVisible (zoomInButton);
    addAndMakeVisible (zoomOutButton);
    zoomInButton.addListener (this);
    zoomOutButton.addListener (this);

    viewport.getHorizontalScrollBar().setAutoHide (false);
    startTimer (20);
}

vorskAudioThumbnail::~vorskAudioThumbnail()
{
    // Stopped first, so that no tick runs while the parts are being detached.
    stopTimer();
    zoomInButton.removeListener (this);
    zoomOutButton.removeListener (this);
    drawnZone.removeListener (this);
    viewport.getHorizontalScrollBar().removeListener (this);
    viewport.removeMouseListener (this);
    viewport.setViewedComponent (nullptr, false);
}

// Moves the view without it counting as a scroll by the user. The flag covers scroll bar calls
// made during the move, and ownViewX covers one that arrives later. The position is read back
// because the viewport may have limited it.
void vorskAudioThumbnail::setViewX (int x)
{
    movingView = true;
    viewport.setViewPosition (x, 0);
    movingView = false;
    ownViewX = viewport.getViewPositionX();
}

void vorskAudioThumbnail::paint (juce::Graphics& g)
{
    const int thickness = viewport.getScrollBarThickness();
    g.fillAll (juce::Colour (0xffffffff));
    g.setColour (juce::Colour (0xffbcbcbc));
    g.fillRect (0, viewport.getHeight() - thickness, getWidth(), 3);
    g.drawRoundedRectangle (1.0f, 1.0f, (float) getWidth() - 2.0f, (float) getHeight() - 2.0f, 4.0f, 3.0f);
    g.fillRoundedRectangle (0.0f, (float) (getHeight() - thickness - 3), (float) getWidth(), (float) (thickness + 3), 4.0f);
}

void vorskAudioThumbnail::resized()
{
    viewport.setBounds (3, 3, juce::jmax (0, getWidth() - 6), juce::jmax (0, getHeight() - 6));
    zoomOutButton.setBounds (getWidth() - 51, 3, 24, 24);
    zoomInButton.setBounds (getWidth() - 27, 3, 24, 24);

    const double f = safeRatio (viewport.getViewPositionX(), drawnZone.getWidth());
    // Only the height follows the viewport here; the drawn width stays as it is until the next
    // zoom or reset.
    drawnZone.setSize (drawnZone.getWidth(), viewport.getHeight());
    setViewX ((int) std::floor (drawnZone.getWidth() * f + 0.5));
    drawnZone.pinLabelToView (viewport.getViewPositionX());

    hintLabel.setBounds (20, 20, juce::jmax (0, viewport.getWidth() - 40), juce::jmax (0, viewport.getHeight() - 40));
}

void vorskAudioThumbnail::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (std::abs (wheel.deltaY) > std::abs (wheel.deltaX))
    {
        // Zooms around the mouse. With the mouse at 400 of 1000 pixels and 100 into the viewport,
        // f is 0.4; if the width grows to 1500, that point lies at 600 and the view moves to 500,
        // so it stays under the mouse.
        const double f = safeRatio (event.getEventRelativeTo (&drawnZone).position.x, drawnZone.getWidth());
        drawnZone.changeZoom (wheel.deltaY);
        setViewX (juce::roundToInt (drawnZone.getWidth() * f) - juce::roundToInt (event.getEventRelativeTo (&viewport).position.x));
    }
    else
    {
        // Scrolls by a share of the visible width: a deltaX of 0.1 moves a view 600 wide by 60
        // pixels to the left.
        viewport.setViewPosition (viewport.getViewPositionX() - juce::roundToInt ((float) viewport.getViewWidth() * wheel.deltaX),
                                  viewport.getViewPositionY());

        if (drawnZone.isPlaying())
            drawnZone.stopFollowing();
    }

    drawnZone.pinLabelToView (viewport.getViewPositionX());
}

void vorskAudioThumbnail::buttonClicked (juce::Button* button)
{
    const int half = viewport.getWidth() / 2;
    // The fraction at the middle of the view, taken before the zoom, so that the same point can be
    // centred again afterwards.
    const double c = safeRatio (viewport.getViewPositionX() + half, drawnZone.getWidth());

    if (button == &zoomInButton)
        drawnZone.changeZoom (0.1f);
    else if (button == &zoomOutButton)
        drawnZone.changeZoom (-0.1f);
    else
        return;

    setViewX (juce::roundToInt (drawnZone.getWidth() * c) - half);
}

void vorskAudioThumbnail::timerCallback()
{
    drawnZone.updateCursor();

    if (drawnZone.isPlaying() && drawnZone.isFollowing())
    {
        const int viewX = viewport.getViewPositionX();
        const int cursorX = drawnZone.getCursorX();

        // The view turns like a page: it stays still until the cursor leaves it, then jumps so
        // that the cursor is at its left edge.
        if (cursorX > viewX + viewport.getWidth() || cursorX < viewX)
            setViewX (cursorX);

        drawnZone.pinLabelToView (viewport.getViewPositionX());
    }
}

void vorskAudioThumbnail::scrollBarMoved (juce::ScrollBar*, double newRangeStart)
{
    if (movingView)
        return;

    // A late report of a move made by setViewX, known by its position. It is used up once, so the
    // next move to the same place counts as the user's.
    if (ownViewX.has_value() && juce::roundToInt (newRangeStart) == *ownViewX)
    {
        ownViewX.reset();
        return;
    }

    if (drawnZone.isPlaying())
        drawnZone.stopFollowing();
}

void vorskAudioThumbnail::positionClicked()
{
    listeners.call ([] (Listener& l) { l.positionClicked(); });
}

void vorskAudioThumbnail::reset()
{
    clearZones();
    hintLabel.setText (defaultHint, juce::dontSendNotification);
    hintLabel.setVisible (true);
    // Makes addZoneAtTime ignore markers until a file is set again.
    lengthSeconds = 0.0;
    drawnZone.setBounds (drawnZone.getX(), drawnZone.getY(), getWidth(),
                         juce::jmax (0, viewport.getHeight() - viewport.getScrollBarThickness() - 3));
    drawnZone.reset();
}

void vorskAudioThumbnail::setFile (const juce::File& file, juce::int64 lengthInSamples, double sampleRate, float zoom)
{
    reset();
    hintLabel.setVisible (false);
    drawnZone.setFile (file);
    // 441000 samples at 44100 per second give 10 seconds. A sample rate of 0 gives 0, and zones
    // are then refused.
    lengthSeconds = safeRatio ((double) lengthInSamples, sampleRate);
    drawnZone.setLength (lengthSeconds);
    drawnZone.changeZoom (zoom / drawnZone.getZoom());
}

void vorskAudioThumbnail::showProblem (const juce::String& problem)
{
    reset();
    // Must follow the reset, which puts the default hint back and makes the label visible.
    hintLabel.setText (problem, juce::dontSendNotification);
}

void vorskAudioThumbnail::clearZones()
{
    drawnZone.clearZones();
}

void vorskAudioThumbnail::addZoneAtTime (float seconds, juce::Colour fillColour, const juce::String& label, juce::Colour lineColour)
{
    // No file length (nothing loaded, or the chooser was cancelled): there is
    // nothing to place the zone on.
    if (lengthSeconds <= 0.0)
        return;

    // A marker at 30 seconds of 120 gets the fraction 0.25. Nothing limits the value, so a marker
    // past the end falls outside the drawn width.
    drawnZone.addZone ((float) (seconds / lengthSeconds), fillColour, label, lineColour);
}
