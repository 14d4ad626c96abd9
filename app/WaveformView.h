#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

// a / b, or 0 while b (a width or a length) is still 0.
double safeRatio (double a, double b);

// The scrolled content of the waveform view: the waveform, one labelled zone
// per chord and the play cursor.
class DrawnZone : public juce::Component,
                  public juce::ChangeListener,
                  public juce::ChangeBroadcaster
{
public:
    class Listener
    {
    public:
        virtual void positionClicked() = 0;

    protected:
        ~Listener() = default;
    };

    struct Zone
    {
        float fraction;   // start of the zone as a fraction of the file length
        juce::Colour fillColour;
        juce::String label;
    };

    struct ZoneItem
    {
        std::unique_ptr<juce::DrawableRectangle> line;
        std::unique_ptr<juce::DrawableRectangle> fill;
        std::unique_ptr<juce::Label> label;
    };

    explicit DrawnZone (juce::AudioFormatManager& formatManager);
    ~DrawnZone() override;

    virtual void changeZoom (float delta);

    void addZone (float fraction, juce::Colour fillColour, const juce::String& label, juce::Colour lineColour);
    void clearZones();
    void reset();
    void setFile (const juce::File& file);

    void updateCursor();
    void layoutZones();
    void pinLabelToView (int viewX);

    int getNumZones() const { return (int) zones.size(); }
    const ZoneItem& getZoneItem (int index) const { return *zoneItems[(size_t) index]; }
    double getClickedPosition() const { return clickedPosition; }
    void setLength (double seconds) { length = seconds; }
    double getLength() const { return length; }
    void setPlayPosition (double seconds) { playPosition = seconds; }
    void setPlaying (bool shouldPlay);
    bool isPlaying() const { return playing; }
    void stopFollowing() { following = false; }
    bool isFollowing() const { return following; }
    int getCursorX() const { return cursor.getX(); }
    bool isCursorVisible() const { return cursor.isVisible(); }
    float getZoom() const { return zoom; }
    juce::AudioThumbnail& getThumbnail() { return audioThumbnail; }

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    float zoneX (size_t index) const;

    juce::AudioFormatManager& formatManager;
    juce::AudioThumbnailCache thumbnailCache { 5 };
    juce::AudioThumbnail audioThumbnail;
    std::vector<Zone> zones;
    std::vector<std::unique_ptr<ZoneItem>> zoneItems;
    juce::DrawableRectangle cursor;
    float zoom = 1.0f;
    bool following = true;
    bool playing = false;
    double playPosition = 0.0;
    double length = 0.0;
    double clickedPosition = 0.0;
    juce::ListenerList<Listener> listeners;
};

// The waveform view: zoom buttons, a hint while no file is shown, and a
// horizontally scrolling viewport over the drawn zones.
class vorskAudioThumbnail : public juce::Component,
                            public juce::Button::Listener,
                            public juce::Timer,
                            public DrawnZone::Listener,
                            public juce::ScrollBar::Listener
{
public:
    // Told of a click on the waveform, as the drawn zones tell the view.
    using Listener = DrawnZone::Listener;

    explicit vorskAudioThumbnail (juce::AudioFormatManager& formatManager);
    ~vorskAudioThumbnail() override;

    void reset();
    void setFile (const juce::File& file, juce::int64 lengthInSamples, double sampleRate, float zoom);
    // The empty view with the problem of a load (why nothing was attached) as
    // its hint, until the next reset.
    void showProblem (const juce::String& problem);
    void clearZones();
    void addZoneAtTime (float seconds, juce::Colour fillColour, const juce::String& label, juce::Colour lineColour);

    double getClickedPosition() const { return drawnZone.getClickedPosition(); }
    void setPlayPosition (double seconds) { drawnZone.setPlayPosition (seconds); }
    void setPlaying (bool shouldPlay) { drawnZone.setPlaying (shouldPlay); }

    DrawnZone& getDrawnZone() { return drawnZone; }
    juce::Viewport& getViewport() { return viewport; }
    juce::Button& getZoomInButton() { return zoomInButton; }
    juce::Button& getZoomOutButton() { return zoomOutButton; }
    bool isHintVisible() const { return hintLabel.isVisible(); }
    juce::String getHintText() const { return hintLabel.getText(); }

    static constexpr const char* defaultHint = "Press load to open a file, or drag a file here.";

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void buttonClicked (juce::Button*) override;
    void timerCallback() override;
    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;
    void positionClicked() override;

    double lengthSeconds = 0.0;

private:
    class MyViewport : public juce::Viewport
    {
    public:
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}
    };

    // Moves the visible range; the scroll bar's report of this move is not
    // taken for the user's scrolling.
    void setViewX (int x);

    DrawnZone drawnZone;
    juce::TextButton zoomInButton { "+" };
    juce::TextButton zoomOutButton { "-" };
    juce::Label hintLabel;
    juce::TooltipWindow tooltipWindow;
    MyViewport viewport;
    juce::ListenerList<Listener> listeners;
    std::optional<int> ownViewX;
    bool movingView = false;
};
