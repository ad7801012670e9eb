#pragma once

#include "display/VideoDisplay.h"
#include "plugin/Timecode.h"
#include "ui/HeaderBar.h"
#include "ui/IconButton.h"
#include "ui/SegmentedControl.h"
#include "ui/VideoStrip.h"
#include "ui/TessarineLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class VideoVstProcessor;
class PictureSettings;
class DetachedVideoWindow;
class EditorCues;
class MovieExportPanel;

/**
    The plug-in's window: the header, the video picture, and the bar of controls (LOAD VIDEO,
    RELINK, START, SET START / LOCK, MUTE, the picture settings, the overlay switch and the
    detach button). A 30 Hz tick copies the picture's position into the header and the overlays,
    counted as the video's own timecode counts, and blanks the picture while the host lies
    outside the video. The picture can move into its own window and back.

    Thread rules: message thread only. It reads the processor's atomics without a lock and its
    saved record only under the processor's state lock, never across a call into the engine or
    the display.
*/
class VideoVstEditor : public juce::AudioProcessorEditor,
                       public juce::FileDragAndDropTarget,
                       public juce::Timer
{
public:
    explicit VideoVstEditor (VideoVstProcessor& processor);
    ~VideoVstEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void refreshOffsetLabel();
    void updateRelinkVisibility();

    void loadVideoPath (const juce::File& file);
    static bool isSupportedVideoFile (const juce::File& file);
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void timerCallback() override;

    void detachVideo();
    void reattachVideo();
    juce::Rectangle<int> getDetachedBounds() const;
    void setDetachedBounds (juce::Rectangle<int> bounds);

    /** Turns the START text into seconds: [[[H:]M:]S:]F with F in frames, or plain seconds. */
    static double parseStartText (const juce::String& text, double fps);

    /** SPOT TO TIMECODE: the first picture at the host time of the video's own timecode. */
    void spotToTimecode();

    /** Stores the picture offset (frames, kept within its range and step). */
    void setPictureOffset (double frames);

    /** A click on the header's readout: timecode, then feet+frames, then seconds. */
    void nextReadout();

    /** Opens the picture settings over the editor; returns them (owned by their pop-up). */
    class PictureSettings* openPictureSettings();

    // For tests: the parts a user sees and clicks.
    HeaderBar& headerBar() { return header; }
    SegmentedControl& overlaySwitchControl() { return overlaySwitch; }
    VideoDisplay& videoDisplay() { return *display; }
    juce::Label& statusNotice() { return statusLabel; }
    juce::Label& detachedNotice() { return detachedLabel; }
    juce::Label& missingNotice() { return missingLabel; }
    juce::TextButton& loadVideoButton() { return loadButton; }
    juce::TextButton& relinkVideoButton() { return relinkButton; }
    juce::ToggleButton& muteButton() { return muteToggle; }
    juce::Label& startValue() { return offsetLabel; }
    juce::Label& startCaptionLabel() { return startCaption; }
    juce::TextButton& setStartLockButton() { return setStartButton; }
    IconButton& detachVideoButton() { return detachButton; }
    IconButton& pictureSettingsButton() { return settingsButton; }
    juce::Label& passingNotice() { return noticeLabel; }
    VideoStrip& videoStrip() { return strip; }
    DetachedVideoWindow* detachedVideoWindow() const { return detachedWindow.get(); }
    EditorCues& cueControls() { return *cues; }

    /** EXPORT MOVIE: shows the export panel over the picture (made on first use). */
    MovieExportPanel& openMovieExport();

private:
    void launchChooser (const juce::String& title, bool relink);
    void commitStartText();
    void setStartHere();
    void showLoadedVideo();
    void refreshStartIfStale();
    void refreshReadout();

    VideoVstProcessor& processor;
    TessarineLookAndFeel lookAndFeel;
    HeaderBar header;
    SegmentedControl overlaySwitch;
    std::unique_ptr<VideoDisplay> display;
    juce::Label statusLabel;
    juce::Label detachedLabel;
    juce::Label missingLabel;
    juce::TextButton loadButton { "LOAD VIDEO" };
    juce::TextButton relinkButton { "RELINK" };
    juce::ToggleButton muteToggle { "MUTE" };
    juce::Label offsetLabel;
    juce::TextButton setStartButton { "SET START / LOCK" };
    IconButton detachButton;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> muteAttachment;
    std::unique_ptr<DetachedVideoWindow> detachedWindow;
    juce::Label startCaption;
    IconButton settingsButton;
    juce::Label noticeLabel;          // a passing notice along the top of the picture
    VideoStrip strip;                 // the video's length with its cuts and hits, under the picture
    void refreshStrip();
    int noticeTicksLeft = 0;
    juce::Component::SafePointer<juce::Component> settingsPopUp;
    juce::Component::SafePointer<PictureSettings> openSettings;   // the pop-up's panel, while open
    std::vector<juce::int64> cutsShown;                            // what the display was last given
    void refreshCuts();
    void exportMarkers();

    bool wasLoaded = false;   // the tick's last view of the engine's loaded state

    // What the START text was made from: it is made again when either changes.
    double startShownFor = 0.0;
    Timecode::Start countShownFor;

    std::unique_ptr<EditorCues> cues;   // the HITS button, its list and the hit key
    std::unique_ptr<MovieExportPanel> exportPanel;   // made on first use; the export is the processor's

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VideoVstEditor)
};
