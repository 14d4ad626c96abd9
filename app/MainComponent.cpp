/*
 * Builds the content of the main window and carries events between the audio engine and the
 * waveform view. A file arrives from the chooser or from a drop and goes to loadAndShow, where the
 * engine loads it first, the view then gets its length, and the chord markers become zones last.
 * Callbacks from the engine pass the play state and position on to the view, while a click in the
 * view sets the engine's position.
 */
#include "MainComponent.h"

#include <SorviAssets.h>

namespace
{
// The alpha is zero, so a zone shows only through its line and its label.
const juce::Colour zoneFillColour (0x00000000);
const juce::Colour zoneLineColour (0xff0000b6);

juce::Font labelFont (float height)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::plain);
}
} // namespace

juce::StringArray getSupportedAudioExtensions()
{
    return { ".wav", ".aiff", ".aif", ".mp3", ".wma" };
}

bool hasSupportedAudioExtension (const juce::String& path)
{
    const int dot = path.lastIndexOfChar ('.');

    // A dot before the last separator belongs to a folder name. With "/" as separator,
    // "/my.songs/track" has its dot at 3 and its last separator at 9, so it is refused.
    if (dot < 0 || dot < path.lastIndexOfChar (juce::File::getSeparatorChar()))
        return false;

    const auto extension = path.substring (dot);

    for (const auto& supported : getSupportedAudioExtensions())
        if (extension.equalsIgnoreCase (supported))
            return true;

    return false;
}

juce::String makeVersionTitle (const juce::String& version)
{
    auto v = version;

    // The two cuts together end the text at whichever sign comes first: "1.2.0-beta+7" becomes
    // "1.2.0-beta" and then "1.2.0".
    if (v.containsChar ('+'))
        v = v.upToFirstOccurrenceOf ("+", false, false);

    if (v.containsChar ('-'))
        v = v.upToFirstOccurrenceOf ("-", false, false);

    return "SORVI " + v;
}

juce::String makeVersionTitle()
{
    return makeVersionTitle (AudioEngine::getVersionString());
}

std::unique_ptr<juce::Drawable> createLogoDrawable()
{
    const auto xml = juce::parseXML (juce::String::fromUTF8 (SorviAssets::logo_svg, SorviAssets::logo_svgSize));
    // Null when the embedded text does not parse as XML, so callers must allow for a missing logo.
    return xml != nullptr ? juce::Drawable::createFromSVG (*xml) : nullptr;
}

juce::Image loadEmbeddedPngImage()
{
    // The false lets the stream read the embedded bytes in place instead of copying them.
    juce::MemoryInputStream stream (SorviAssets::picture_png, (size_t) SorviAssets::picture_pngSize, false);
    return juce::PNGImageFormat().decodeImage (stream);
}

//==============================================================================
MainComponent::MainComponent()
{
    audioEngine.addListener (this);
    thumbnail.addListener (this);

    // Set as the default and not just on this component, so that windows outside its component
    // tree use it too.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    addAndMakeVisible (loadButton);
    loadButton.setButtonText ("Load");
    loadButton.onClick = [this]
    {
        // Playback stops and the view is emptied before the chooser opens, so a cancelled choice
        // leaves an empty view.
        audioEngine.stop();
        thumbnail.reset();
        chooseAndLoadFile();
    };

    addAndMakeVisible (playButton);
    playButton.setButtonText ("Play");
    // Disabled until loadAndShow succeeds, as is the chord set box below.
    playButton.setEnabled (false);
    playButton.onClick = [this]
    {
        if (audioEngine.isPlaying())
            audioEngine.stop();
        else
            audioEngine.play();

        updatePlayButtonText();
    };

    cueBackButton.setEnabled (true);
    cueBackButton.onClick = [this] { audioEngine.cueToPreviousMarker(); };
    addAndMakeVisible (cueBackButton);
    addAndMakeVisible (cueFwdButton);
    cueFwdButton.onClick = [this] { audioEngine.cueToNextMarker(); };
    cueFwdButton.setEnabled (true);

    addAndMakeVisible (titleLabel);
    titleLabel.setText (makeVersionTitle(), juce::dontSendNotification);
    titleLabel.setFont (labelFont (24.0f));
    addAndMakeVisible (sdkLabel);
    sdkLabel.setText ("SDK Demo", juce::dontSendNotification);
    sdkLabel.setFont (labelFont (24.0f));
    addAndMakeVisible (noticeLabel);
    noticeLabel.setText ("(c) " + juce::String (juce::Time::getCurrentTime().getYear())
                             + " Demonstration program. For evaluation only.",
                         juce::dontSendNotification);
    noticeLabel.setFont (labelFont (12.0f));

    addAndMakeVisible (thumbnail);

    addAndMakeVisible (chordSetBox);
    chordSetBox.addItem ("detect chords: extended", 1);
    chordSetBox.addItem ("detect chords: major and minor", 2);
    // JUCE sends this change asynchronously, so comboBoxChanged still runs for it later, although
    // the listener is added only afterwards. With no file loaded, the view then ignores the
    // markers.
    chordSetBox.setSelectedId (1);
    chordSetBox.setEnabled (false);
    chordSetBox.addListener (this);

    logoDrawable = createLogoDrawable();
    logoButton.setImages (logoDrawable.get());
    addAndMakeVisible (logoButton);

    pictureImage = loadEmbeddedPngImage();
    picture.setImage (pictureImage);
    // An opaque overlay hides the picture's own colours: its alpha channel is painted as a solid
    // black shape.
    picture.setOverlayColour (juce::Colour (0xff000000));
    addAndMakeVisible (picture);

    // The space bar reaches keyPressed only through the focused component. A
    // focused button would also click itself on the same key (and undo the
    // toggle), so the controls leave the keyboard focus with this component.
    for (juce::Component* c : { (juce::Component*) &loadButton, (juce::Component*) &playButton,
                                (juce::Component*) &cueBackButton, (juce::Component*) &cueFwdButton,
                                (juce::Component*) &chordSetBox, (juce::Component*) &logoButton })
        c->setWantsKeyboardFocus (false);

    setWantsKeyboardFocus (true);
}

MainComponent::~MainComponent()
{
    // The members are destroyed after this body, so the listeners go first and no callback reaches
    // a component that is being taken apart.
    chordSetBox.removeListener (this);
    thumbnail.removeListener (this);
    audioEngine.removeListener (this);
    // The default look-and-feel must not outlive the object it points to.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void MainComponent::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffffffff), bounds.getBottomLeft(),
                                             juce::Colour (0xffeaeaea), bounds.getTopRight(), false));
    g.fillRoundedRectangle (bounds, 2.0f);
}

void MainComponent::resized()
{
    using juce::FlexBox;
    using juce::FlexItem;

    FlexBox titleColumn;
    titleColumn.flexDirection = FlexBox::Direction::column;
    // The title gets just the width of its text, rounded up, because sdkLabel starts at its right
    // edge.
    const float titleWidth = std::ceil (titleLabel.getFont().getStringWidthFloat (titleLabel.getText()));
    titleColumn.items.add (FlexItem (titleLabel).withFlex (1.0f).withWidth (titleWidth));
    titleColumn.items.add (FlexItem (noticeLabel).withFlex (1.0f));

    FlexBox header;
    header.flexDirection = FlexBox::Direction::row;
    header.items.add (FlexItem().withWidth (55.0f));   // the picture, placed below
    header.items.add (FlexItem().withWidth (10.0f));
    header.items.add (FlexItem (titleColumn).withWidth (250.0f));

    FlexBox waveformRow;
    waveformRow.flexDirection = FlexBox::Direction::row;
    waveformRow.items.add (FlexItem (thumbnail).withFlex (1.0f));

    FlexBox controls;
    controls.flexDirection = FlexBox::Direction::row;
    controls.items.add (FlexItem (loadButton).withWidth (100.0f));
    controls.items.add (FlexItem().withWidth (20.0f));
    controls.items.add (FlexItem (playButton).withWidth (100.0f));
    controls.items.add (FlexItem().withWidth (25.0f));
    controls.items.add (FlexItem (cueBackButton).withWidth (30.0f));
    controls.items.add (FlexItem().withWidth (25.0f));
    controls.items.add (FlexItem (cueFwdButton).withWidth (30.0f));
    controls.items.add (FlexItem().withWidth (25.0f));
    controls.items.add (FlexItem (chordSetBox).withWidth (150.0f));
    // This flexible gap takes the spare width and pushes the logo to the right end.
    controls.items.add (FlexItem().withFlex (1.0f));
    controls.items.add (FlexItem (logoButton).withWidth (100.0f));

    FlexBox column;
    column.flexDirection = FlexBox::Direction::column;
    column.items.add (FlexItem (header).withHeight (70.0f));
    column.items.add (FlexItem().withHeight (10.0f));
    // The only flexible row. The fixed ones take 70 + 10 + 20 + 25 + 10 = 135 pixels, so a
    // component 300 high, less 10 of margin at top and bottom, leaves 145 for the waveform.
    column.items.add (FlexItem (waveformRow).withFlex (1.0f));
    column.items.add (FlexItem().withHeight (20.0f));
    column.items.add (FlexItem (controls).withHeight (25.0f));
    column.items.add (FlexItem().withHeight (10.0f));

    // Lays out the nested boxes as well. The bounds read from here on are valid only after this
    // call.
    column.performLayout (getLocalBounds().reduced (10));

    const auto logo = logoButton.getBounds();
    // Grows the button by 5 pixels upwards and to the right; its left and bottom edges stay where
    // the layout put them.
    logoButton.setBounds (logo.getX(), logo.getY() - 5, logo.getWidth() + 5, logo.getHeight() + 5);

    const auto headerBox = column.items.getReference (0).currentBounds;
    const auto pictureBox = header.items.getReference (0).currentBounds + headerBox.getPosition();
    picture.setTransformToFit (pictureBox.expanded (5.0f, 0.0f).translated (0.0f, -5.0f),
                               juce::RectanglePlacement::stretchToFit);

    sdkLabel.setBounds (titleLabel.getRight() + 2, juce::roundToInt (2.0f - headerBox.getY()),
                        getWidth(), juce::roundToInt (headerBox.getHeight()));
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    if (key.getKeyCode() == 32 && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown()
        && playButton.isEnabled())
        togglePlayback();

    // False even after a toggle, so the key counts as unused and is offered to the parent
    // components.
    return false;
}

bool MainComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Only the first file decides, and filesDropped loads only that one; others in the same drag
    // are ignored.
    return ! files.isEmpty() && hasSupportedAudioExtension (files[0]);
}

void MainComponent::filesDropped (const juce::StringArray& files, int, int)
{
    if (files.isEmpty())
        return;

    // The same order as for the Load button: stop, empty the view, then load.
    audioEngine.stop();
    thumbnail.reset();
    loadAndShow (juce::File (files[0]));
}

juce::File MainComponent::chooseWithNativeDialog()
{
    juce::StringArray patterns;

    // Joined below with semicolons, this gives "*.wav;*.aiff;*.aif;*.mp3;*.wma".
    for (const auto& extension : getSupportedAudioExtensions())
        patterns.add ("*" + extension);

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    juce::FileChooser chooser ("Please select an audio file...", home.isDirectory() ? home : juce::File(),
                               patterns.joinIntoString (";"), true);

    // The call blocks until the dialog closes. An empty File stands for a cancel, and
    // chooseAndLoadFile then loads nothing.
    return chooser.browseForFileToOpen() ? chooser.getResult() : juce::File();
}

void MainComponent::chooseAndLoadFile()
{
    const auto file = chooseFile();

    if (file != juce::File())
        loadAndShow (file);
}

void MainComponent::loadAndShow (const juce::File& file)
{
    if (! audioEngine.loadFile (file))
    {
        // Nothing is attached: there is nothing to play or to decode again.
        playButton.setEnabled (false);
        chordSetBox.setEnabled (false);
        updatePlayButtonText();
        // The problem text takes the place of the hint in the emptied view.
        thumbnail.showProblem (audioEngine.getLoadProblem());
        return;
    }

    const auto info = audioEngine.getFileInfo();
    // Must come before the markers: it clears the old zones and sets the length by which new zones
    // are placed.
    thumbnail.setFile (file, info.lengthInSamples, info.sampleRate, 1.0f);
    showChordMarkers();
    playButton.setEnabled (true);
    chordSetBox.setEnabled (true);
}

void MainComponent::showChordMarkers()
{
    addZones (audioEngine.getChordMarkers());
}

void MainComponent::addZones (const std::vector<ChordMarker>& markers)
{
    for (const auto& marker : markers)
        thumbnail.addZoneAtTime (marker.fTime, zoneFillColour, marker.chordName, zoneLineColour);
}

void MainComponent::togglePlayback()
{
    audioEngine.togglePlayStop();
    updatePlayButtonText();
}

void MainComponent::updatePlayButtonText()
{
    // The text follows the engine's state and not the request, so it stays "Play" if playback did
    // not start.
    playButton.setButtonText (audioEngine.isPlaying() ? "Stop" : "Play");
}

void MainComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &chordSetBox)
        return;

    const int selected = chordSetBox.getSelectedId();

    // Item ids and engine values differ: id 1 selects set 1 and id 2 selects set 0. JUCE reports 0
    // when nothing is selected; the set then stays as it is, but the zones are still rebuilt.
    if (selected == 1)
        audioEngine.setChordSet (1);
    else if (selected == 2)
        audioEngine.setChordSet (0);

    // Read only after the new set has been passed on. The old zones are cleared before adding,
    // because addZones appends.
    const auto markers = audioEngine.getChordMarkers();
    thumbnail.clearZones();
    addZones (markers);
}

void MainComponent::transportStateChanged()
{
    thumbnail.setPlaying (audioEngine.isPlaying());
    updatePlayButtonText();
}

void MainComponent::playPositionChanged()
{
    thumbnail.setPlayPosition (audioEngine.getPosition());
}

void MainComponent::positionClicked()
{
    // The view stores the clicked position before it calls its listeners, so the value read here
    // belongs to this click.
    audioEngine.setPosition (thumbnail.getClickedPosition());
}
