#pragma once

#include "AudioEngine.h"
#include "DemoLook.h"
#include "WaveformView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// ".wav", ".aiff", ".aif", ".mp3", ".wma"
juce::StringArray getSupportedAudioExtensions();

// True when the path's extension (from its last dot, if that dot lies after
// the last path separator) is a supported one, compared without regard to case.
bool hasSupportedAudioExtension (const juce::String& path);

// "SORVI " followed by the version up to its first "+", then up to its first "-".
juce::String makeVersionTitle (const juce::String& version);
juce::String makeVersionTitle();

std::unique_ptr<juce::Drawable> createLogoDrawable();
juce::Image loadEmbeddedPngImage();

// The whole content of the main window.
class MainComponent : public juce::Component,
                      public juce::FileDragAndDropTarget,
                      public juce::ComboBox::Listener,
                      public AudioEngine::Listener,
                      public vorskAudioThumbnail::Listener
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void comboBoxChanged (juce::ComboBox*) override;

    void transportStateChanged() override;
    void playPositionChanged() override;
    void positionClicked() override;

    void chooseAndLoadFile();
    void showChordMarkers();
    void togglePlayback();

    // Asks the user for a file; an empty File when the user cancels.
    using FileChooserFunction = std::function<juce::File()>;
    void setFileChooser (FileChooserFunction chooser) { chooseFile = std::move (chooser); }

    AudioEngine& getAudioEngine() { return audioEngine; }
    vorskAudioThumbnail& getThumbnail() { return thumbnail; }
    juce::TextButton& getPlayButton() { return playButton; }
    juce::TextButton& getLoadButton() { return loadButton; }
    juce::ComboBox& getChordSetBox() { return chordSetBox; }
    juce::Label& getTitleLabel() { return titleLabel; }
    juce::Label& getSdkLabel() { return sdkLabel; }
    juce::Label& getNoticeLabel() { return noticeLabel; }
    juce::Component& getLogoButton() { return logoButton; }
    juce::Component& getCueBackButton() { return cueBackButton; }
    juce::Component& getCueFwdButton() { return cueFwdButton; }

private:
    static juce::File chooseWithNativeDialog();
    void loadAndShow (const juce::File& file);
    void addZones (const std::vector<ChordMarker>& markers);
    void updatePlayButtonText();

    // The audio engine comes before the waveform view, which holds the
    // engine's format manager and must therefore be destroyed first.
    DemoLook lookAndFeel;
    AudioEngine audioEngine;
    vorskAudioThumbnail thumbnail { audioEngine.getFormatManager() };
    juce::TextButton playButton { "Play" };
    juce::TextButton loadButton { "Load" };
    juce::ArrowButton cueFwdButton { "cueFwd", 0.0f, juce::Colour (0xff000000) };
    juce::ArrowButton cueBackButton { "cueBack", 0.5f, juce::Colour (0xff000000) };
    juce::Label noticeLabel;
    juce::Label titleLabel;
    juce::Label sdkLabel;
    juce::ComboBox chordSetBox;
    std::unique_ptr<juce::Drawable> logoDrawable;
    juce::DrawableButton logoButton { juce::String(), juce::DrawableButton::ImageOnButtonBackground };
    juce::Image pictureImage;
    juce::DrawableImage picture;
    FileChooserFunction chooseFile { chooseWithNativeDialog };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
