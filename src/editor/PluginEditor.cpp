/*
 * Builds the plug-in's editor and ties it to VideoVstProcessor: a header, the picture from a
 * JuceVideoDisplay, an optional strip of cuts and hits, and a bottom bar of controls. Settings
 * live in processor.persistent and are read and written only under processor.stateLock, while
 * fileMissing, hostSeconds, outOfRange and missingSoundTrack are read as atomics. A 30 Hz timer
 * drives everything that changes without a click: relink visibility, late loads, notices, cuts,
 * the readout, the strip, cues and the start field. The picture-settings call-out and the
 * movie-export panel are opened from here and report back through callbacks, and the picture can
 * move into a DetachedVideoWindow and back.
 */
#include "editor/PluginEditor.h"

#include "analysis/Markers.h"
#include "cues/Hits.h"
#include "display/juce/JuceVideoDisplay.h"
#include "editor/DetachedVideoWindow.h"
#include "editor/EditorCues.h"
#include "editor/MovieExportPanel.h"
#include "editor/PictureSettings.h"
#include "plugin/PluginProcessor.h"
#include "plugin/Timecode.h"
#include "plugin/VideoTimecode.h"
#include "ui/Icons.h"
#include "ui/Palette.h"

namespace
{
// Pixel heights of the header, the bottom bar and the strip of cuts and hits.
constexpr int headerHeight = 52;
constexpr int barHeight = 48;
constexpr int stripHeight = 18;
constexpr const char* unreadableFileText = "Unsupported or unreadable file";
constexpr const char* videoFilePatterns = "*.mov;*.mp4;*.m4v";

void setUpNotice (juce::Label& label, const juce::String& text, juce::Colour colour)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, colour);
    label.setFont (juce::Font (16.0f));
}
} // namespace

VideoVstEditor::VideoVstEditor (VideoVstProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      overlaySwitch (juce::StringArray { "TIMECODE", "FRAME #" }),
      detachButton ("Detach / Fullscreen", Icons::fullscreen),
      settingsButton ("Picture settings", Icons::settings)
{
    // The destructor clears this again before the look-and-feel member is destroyed.
    setLookAndFeel (&lookAndFeel);
    display = std::make_unique<JuceVideoDisplay>();

    addAndMakeVisible (header);
    addAndMakeVisible (display->component());

    setUpNotice (statusLabel, {}, Palette::accent);
    // Hidden until a load fails and gives it the unreadable-file text.
    addChildComponent (statusLabel);

    addAndMakeVisible (loadButton);
    loadButton.onClick = [this] { launchChooser ("Select a video file...", false); };

    setUpNotice (missingLabel, "Video file not found - click Relink", Palette::accent);
    // Its real visibility is set by updateRelinkVisibility at the end of the constructor.
    addAndMakeVisible (missingLabel);

    addChildComponent (relinkButton);
    relinkButton.onClick = [this] { launchChooser ("Relink video file...", true); };

    addAndMakeVisible (muteToggle);
    // Keeps the MUTE toggle and the "mute" parameter in step both ways.
    muteAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.parameters, "mute", muteToggle);

    startCaption.setText ("START:", juce::dontSendNotification);
    startCaption.setJustificationType (juce::Justification::centredRight);
    startCaption.setColour (juce::Label::textColourId, Palette::textSecondary);
    startCaption.setFont (juce::Font (10.0f, juce::Font::bold));
    addAndMakeVisible (startCaption);

    addAndMakeVisible (offsetLabel);
    offsetLabel.setJustificationType (juce::Justification::centredLeft);
    offsetLabel.setColour (juce::Label::textColourId, Palette::accent);
    offsetLabel.setColour (juce::Label::backgroundColourId, Palette::field);
    offsetLabel.setFont (TessarineLookAndFeel::monoFont (13.0f));
    offsetLabel.setEditable (true, false, false);
    offsetLabel.onTextChange = [this] { commitStartText(); };
    refreshOffsetLabel();

    addAndMakeVisible (setStartButton);
    setStartButton.onClick = [this] { setStartHere(); };

    // The overlay flags are read once under the lock and reused for both the switch and the
    // display.
    bool timecodeOn = false, frameOn = false, nextCutOn = false;

    {
        const juce::ScopedLock lock (processor.stateLock);
        timecodeOn = processor.persistent.overlayTc;
        frameOn = processor.persistent.overlayFrame;
    }

    addAndMakeVisible (overlaySwitch);
    overlaySwitch.setSegmentOn (0, timecodeOn);
    overlaySwitch.setSegmentOn (1, frameOn);
    // Segment 0 is the timecode overlay and 1 the frame number; the flag is stored under the lock,
    // and the display is told after the lock is released.
    overlaySwitch.onToggle = [this] (int index, bool on)
    {
        {
            const juce::ScopedLock lock (processor.stateLock);

            if (index == 0)
                processor.persistent.overlayTc = on;
            else if (index == 1)
                processor.persistent.overlayFrame = on;
        }

        display->setOverlayVisible (index, on);
    };

    setUpNotice (detachedLabel, "Video detached", Palette::textSecondary);
    addChildComponent (detachedLabel);

    addAndMakeVisible (detachButton);
    // The first click detaches and relabels the button; while the window exists, clicks toggle its
    // full screen instead.
    detachButton.onClick = [this]
    {
        if (detachedWindow != nullptr)
        {
            detachedWindow->toggleFullScreen();
            return;
        }

        detachVideo();
        detachButton.setButtonText ("Fullscreen");
    };

    setUpNotice (noticeLabel, {}, Palette::accent);
    noticeLabel.setFont (juce::Font (14.0f));
    // A translucent background keeps the notice readable over the picture.
    noticeLabel.setColour (juce::Label::backgroundColourId, Palette::window.withAlpha (0.8f));
    addChildComponent (noticeLabel);

    addChildComponent (strip);
    // The strip asks for the picture's timecode at a video time, using the engine's rate and start
    // timecode.
    strip.timecodeAt = [this] (double videoTime)
    {
        return VideoTimecode::ofPicture (videoTime, processor.engine->frameRate(), processor.engine->startTimecode());
    };

    addAndMakeVisible (settingsButton);
    settingsButton.onClick = [this] { openPictureSettings(); };

    header.onReadoutClick = [this] { nextReadout(); };
    // Each new picture refreshes the readout between timer ticks; the destructor clears this hook
    // first.
    display->onNewPicture = [this] { refreshReadout(); };

    cues = std::make_unique<EditorCues> (*this, processor, *display);

    setResizable (true, true);
    // Limits on the editor's size in pixels: 840 by 400 at least, 3840 by 2160 at most.
    setResizeLimits (840, 400, 3840, 2160);
    setSize (900, 520);

    // A video already loaded when the editor opens is attached here, and wasLoaded keeps the timer
    // from attaching it again.
    if (processor.engine->isLoaded())
    {
        auto* picture = display->component();
        display->attach (*processor.engine);
        display->layout (picture->getWidth(), picture->getHeight());
        display->setOverlayVisible (0, timecodeOn);
        display->setOverlayVisible (1, frameOn);
        wasLoaded = true;
    }

    {
        const juce::ScopedLock lock (processor.stateLock);
        nextCutOn = processor.persistent.overlayCut;
    }

    // The next-cut overlay is applied whether or not a video is loaded.
    display->setOverlayVisible (2, nextCutOn);

    updateRelinkVisibility();
    startTimerHz (30);
}

VideoVstEditor::~VideoVstEditor()
{
    // Cleared first so that a new picture during teardown does not call into the editor.
    display->onNewPicture = nullptr;
    setLookAndFeel (nullptr);
    stopTimer();

    // The window goes first: it stores its bounds and lets go of the picture.
    detachedWindow.reset();
}

//==============================================================================
void VideoVstEditor::paint (juce::Graphics& g)
{
    g.fillAll (Palette::window);
}

void VideoVstEditor::resized()
{
    auto area = getLocalBounds();
    header.setBounds (area.removeFromTop (headerHeight));
    auto bottom = area.removeFromBottom (barHeight);

    // Only while there is something along the video to show.
    if (strip.isVisible())
        strip.setBounds (area.removeFromBottom (stripHeight));

    const auto videoArea = area;

    auto* picture = display->component();

    // While detached, the picture belongs to the window, so only the labels take the video area.
    if (detachedWindow == nullptr)
        picture->setBounds (videoArea);

    statusLabel.setBounds (videoArea);
    noticeLabel.setBounds (videoArea.withHeight (28));
    detachedLabel.setBounds (videoArea);
    missingLabel.setBounds (videoArea);

    // The layout follows the picture's own size, in the editor or in the window.
    display->layout (picture->getWidth(), picture->getHeight());

    auto bar = bottom.reduced (12, 8);

    loadButton.setBounds (bar.removeFromLeft (96));
    bar.removeFromLeft (8);

    if (relinkButton.isVisible())
    {
        relinkButton.setBounds (bar.removeFromLeft (78));
        bar.removeFromLeft (8);
    }

    startCaption.setBounds (bar.removeFromLeft (42));
    offsetLabel.setBounds (bar.removeFromLeft (94));
    bar.removeFromLeft (8);
    setStartButton.setBounds (bar.removeFromLeft (128));
    bar.removeFromLeft (8);
    muteToggle.setBounds (bar.removeFromLeft (70));

    // The right-hand controls are laid out from the right edge inward.
    detachButton.setBounds (bar.removeFromRight (44));
    bar.removeFromRight (8);
    overlaySwitch.setBounds (bar.removeFromRight (167));
    bar.removeFromRight (8);
    settingsButton.setBounds (bar.removeFromRight (44));

    // The cues button sits left of the settings button.
    if (cues != nullptr)
    {
        bar.removeFromRight (8);
        cues->button().setBounds (bar.removeFromRight (44));
    }
}

//==============================================================================
void VideoVstEditor::refreshOffsetLabel()
{
    // The host time and the start count the text was built from are recorded, so
    // refreshStartIfStale can tell when either changes.
    double hostTime = 0.0;

    {
        const juce::ScopedLock lock (processor.stateLock);
        hostTime = processor.persistent.anchor.hostTime;
    }

    const auto fps = processor.engine->frameRate();
    const auto start = processor.engine->startTimecode();
    offsetLabel.setText (VideoTimecode::ofHostTime (hostTime, fps, start), juce::dontSendNotification);
    startShownFor = hostTime;
    countShownFor = start;
}

void VideoVstEditor::refreshStartIfStale()
{
    // Not while the user types into it.
    if (offsetLabel.isBeingEdited())
        return;

    double hostTime = 0.0;

    {
        const juce::ScopedLock lock (processor.stateLock);
        hostTime = processor.persistent.anchor.hostTime;
    }

    // A restored state, a spot or a video with another timecode count change what it reads.
    if (hostTime != startShownFor || processor.engine->startTimecode() != countShownFor)
        refreshOffsetLabel();
}

void VideoVstEditor::updateRelinkVisibility()
{
    // The missing label hides while detached, since the video area then shows "Video detached".
    const bool missing = processor.fileMissing.load();
    const bool relinkWasVisible = relinkButton.isVisible();

    relinkButton.setVisible (missing);
    missingLabel.setVisible (missing && detachedWindow == nullptr);

    // RELINK's slot in the bar exists only while it shows.
    if (relinkWasVisible != missing)
        resized();
}

double VideoVstEditor::parseStartText (const juce::String& text, double fps)
{
    // Static, so the export panel parses its typed start by the same rules.
    return VideoTimecode::parseFields (text, fps);
}

void VideoVstEditor::commitStartText()
{
    // Parsed against the start timecode so the text is read on the video's count; the field is
    // then rewritten from the stored value, showing how the typing was understood.
    const auto seconds = VideoTimecode::parseHostTime (offsetLabel.getText(), processor.engine->frameRate(),
                                                       processor.engine->startTimecode());

    {
        const juce::ScopedLock lock (processor.stateLock);
        processor.persistent.anchor.hostTime = seconds;
    }

    refreshOffsetLabel();
}

void VideoVstEditor::setStartHere()
{
    // Replaces the whole anchor under the lock with one built from the host's current position and
    // 0.0.
    const auto now = processor.hostSeconds.load();

    {
        const juce::ScopedLock lock (processor.stateLock);
        processor.persistent.anchor = LockAnchor { now, 0.0 };
    }

    refreshOffsetLabel();
}

void VideoVstEditor::spotToTimecode()
{
    processor.spotToTimecode();
    refreshOffsetLabel();
}

void VideoVstEditor::setPictureOffset (double frames)
{
    // Clamped and rounded as PluginState::step does, so a value from any caller lands in range.
    const auto offset = PluginState::validPictureOffset (juce::jlimit (-PluginState::maxPictureOffsetFrames,
                                                                       PluginState::maxPictureOffsetFrames, frames));
    const juce::ScopedLock lock (processor.stateLock);
    processor.persistent.pictureOffsetFrames = offset;
}

void VideoVstEditor::nextReadout()
{
    using Readout = VideoTimecode::Readout;

    {
        const juce::ScopedLock lock (processor.stateLock);
        auto& mode = processor.persistent.readout;
        // Cycles timecode, then feet and frames, then seconds, then back to timecode; any other
        // value goes to timecode.
        mode = mode == Readout::timecode ? Readout::feetAndFrames
             : mode == Readout::feetAndFrames ? Readout::seconds
                                              : Readout::timecode;
    }

    // Shown at once, not on the next tick.
    timerCallback();
}

PictureSettings* VideoVstEditor::openPictureSettings()
{
    // Closes an open call-out first, so only one settings panel exists at a time.
    if (auto* open = settingsPopUp.getComponent())
        open->exitModalState (0);

    double offset = 0.0;

    {
        const juce::ScopedLock lock (processor.stateLock);
        offset = processor.persistent.pictureOffsetFrames;
    }

    // The CallOutBox takes ownership of the panel; the editor keeps the raw pointer it returns and
    // the openSettings SafePointer that refreshCuts reads.
    auto panel = std::make_unique<PictureSettings>();
    auto* settings = panel.get();
    settings->show (processor.engine->startTimecode(), processor.engine->isLoaded(), offset);
    settings->onSpot = [this] { spotToTimecode(); };
    settings->onOffsetChange = [this] (double frames) { setPictureOffset (frames); };
    settings->showSoundTracks (processor.engine->soundTracks(), processor.engine->soundTrack());
    settings->onSoundTrackChange = [this] (int track) { processor.setSoundTrack (track); };

    settings->onFindCuts = [this]
    {
        processor.findCuts();
        refreshCuts();
    };
    settings->onCancelCuts = [this]
    {
        processor.cancelFindingCuts();
        refreshCuts();
    };
    settings->onExportMarkers = [this] { exportMarkers(); };
    settings->onNextCutOverlay = [this] (bool on)
    {
        {
            const juce::ScopedLock lock (processor.stateLock);
            processor.persistent.overlayCut = on;
        }

        display->setOverlayVisible (2, on);
    };

    {
        const juce::ScopedLock lock (processor.stateLock);
        settings->showNextCutOverlay (processor.persistent.overlayCut);
    }

    openSettings = settings;
    refreshCuts();
    settings->onExportMovie = [this] { openMovieExport(); };

    // The box points at the settings button's bounds and is launched with the editor as its
    // parent.
    settingsPopUp = &juce::CallOutBox::launchAsynchronously (std::move (panel), settingsButton.getBounds(), this);
    return settings;
}

void VideoVstEditor::refreshCuts()
{
    bool found = false;
    std::vector<juce::int64> cuts;

    {
        const juce::ScopedLock lock (processor.stateLock);
        found = processor.persistent.cutsFound;

        // The list is copied out only when it differs, so the display's setCuts runs only on a
        // change.
        if (processor.persistent.cuts != cutsShown)
            cuts = processor.persistent.cuts;
        else
            cuts = cutsShown;
    }

    if (cuts != cutsShown)
    {
        cutsShown = cuts;
        display->setCuts (cutsShown);
    }

    // The SafePointer is null once the call-out has closed, and then only the display is updated.
    if (auto* settings = openSettings.getComponent())
    {
        const auto& search = processor.cutSearch();
        settings->showCuts (search.isRunning(), search.progress(), found, (int) cutsShown.size(), processor.cutSearchProblem);
    }
}

void VideoVstEditor::refreshStrip()
{
    auto& engine = *processor.engine;
    std::vector<VideoStrip::Mark> hits;
    bool found = false;

    {
        const juce::ScopedLock lock (processor.stateLock);
        found = processor.persistent.cutsFound;

        for (const auto& hit : processor.persistent.hits)
            hits.push_back ({ hit.videoTime, Cues::colourValue (hit.colour) });
    }

    // The strip shows only with a loaded video and either a finished cut search or at least one
    // hit; a change in visibility relays out, since resized gives the strip a slot only while it
    // shows.
    const auto show = engine.isLoaded() && (found || ! hits.empty());

    if (show != strip.isVisible())
    {
        strip.setVisible (show);
        resized();
    }

    if (! show)
        return;

    strip.setVideo (engine.duration(), engine.frameRate());
    strip.setCuts (cutsShown);
    strip.setHits (std::move (hits));
    strip.setPlayhead (engine.shownPictureTime());
}

void VideoVstEditor::exportMarkers()
{
    chooser = std::make_unique<juce::FileChooser> ("Export markers...", juce::File(), "*.mid;*.csv", true, false, nullptr);

    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [this] (const juce::FileChooser& fc)
                          {
                              auto file = fc.getResult();

                              if (file == juce::File())
                                  return;

                              // With no extension the file becomes MIDI: "Reel" becomes
                              // "Reel.mid".
                              if (file.getFileExtension().isEmpty())
                                  file = file.withFileExtension (".mid");

                              const auto problem = Markers::write (processor.markers(), file);
                              noticeLabel.setText (problem.isEmpty() ? "Markers written to " + file.getFileName() : problem,
                                                   juce::dontSendNotification);
                              noticeLabel.setVisible (true);
                              // 6 * 30 ticks of the 30 Hz timer keep the notice up for about six
                              // seconds.
                              noticeTicksLeft = 6 * 30;
                          });
}

void VideoVstEditor::launchChooser (const juce::String& title, bool relink)
{
    chooser = std::make_unique<juce::FileChooser> (title, juce::File(), videoFilePatterns, true, false, nullptr);

    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this, relink] (const juce::FileChooser& fc)
                          {
                              const auto result = fc.getResult();

                              if (result == juce::File())
                                  return;

                              loadVideoPath (result);

                              // After a relink, the RELINK button and the missing label are
                              // reassessed.
                              if (relink)
                                  updateRelinkVisibility();
                          });
}

//==============================================================================
bool VideoVstEditor::isSupportedVideoFile (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    // The comparison ignores case, so "Clip.MOV" passes.
    return extension == ".mov" || extension == ".mp4" || extension == ".m4v";
}

bool VideoVstEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // The drag is accepted if any one of the files is a supported video.
    for (const auto& path : files)
        if (isSupportedVideoFile (juce::File (path)))
            return true;

    return false;
}

void VideoVstEditor::filesDropped (const juce::StringArray& files, int, int)
{
    // Only the first supported file in the drop is loaded.
    for (const auto& path : files)
    {
        const juce::File file (path);

        if (isSupportedVideoFile (file))
        {
            loadVideoPath (file);
            return;
        }
    }
}

void VideoVstEditor::loadVideoPath (const juce::File& file)
{
    if (processor.loadVideo (file.getFullPathName()))
    {
        statusLabel.setVisible (false);
        showLoadedVideo();
    }
    else
    {
        statusLabel.setText (unreadableFileText, juce::dontSendNotification);
        statusLabel.setVisible (true);
    }

    updateRelinkVisibility();
}

void VideoVstEditor::showLoadedVideo()
{
    auto* picture = display->component();
    display->attach (*processor.engine);
    display->layout (picture->getWidth(), picture->getHeight());

    bool timecodeOn = false, frameOn = false, nextCutOn = false;

    {
        const juce::ScopedLock lock (processor.stateLock);
        timecodeOn = processor.persistent.overlayTc;
        frameOn = processor.persistent.overlayFrame;
        nextCutOn = processor.persistent.overlayCut;
    }

    display->setOverlayVisible (0, timecodeOn);
    display->setOverlayVisible (1, frameOn);
    display->setOverlayVisible (2, nextCutOn);
    // Clearing cutsShown makes any stored cuts differ, so refreshCuts sends them to the newly
    // attached display.
    cutsShown.clear();
    refreshCuts();
    wasLoaded = true;
}

void VideoVstEditor::timerCallback()
{
    updateRelinkVisibility();

    auto& engine = *processor.engine;

    if (! engine.isLoaded())
    {
        header.setTimecode ("00:00:00:00");
        return;
    }

    // A video the processor loaded by itself (a restored project) shows as soon as it is there.
    if (! wasLoaded)
        showLoadedVideo();

    // exchange(0) takes the missing track number and clears it, so each report shows once and
    // restarts the six-second countdown.
    if (const auto missing = processor.missingSoundTrack.exchange (0); missing > 0)
    {
        noticeLabel.setText ("Sound track " + juce::String (missing) + " is not in this video - playing track 1",
                             juce::dontSendNotification);
        noticeLabel.setVisible (true);
        noticeTicksLeft = 6 * 30;
    }
    else if (noticeTicksLeft > 0 && --noticeTicksLeft == 0)
    {
        noticeLabel.setVisible (false);
    }

    // The picture is blanked while the processor flags the host position as out of range.
    display->setBlanked (processor.outOfRange.load());
    refreshCuts();
    refreshReadout();
    refreshStrip();
    cues->refresh();
    refreshStartIfStale();
}

void VideoVstEditor::refreshReadout()
{
    auto& engine = *processor.engine;

    if (! engine.isLoaded())
        return;

    auto mode = VideoTimecode::Readout::timecode;

    {
        const juce::ScopedLock lock (processor.stateLock);
        mode = processor.persistent.readout;
    }

    // With the video's own timecode, what is written is that of the picture on show (burned-in
    // codes agree with it, frame for frame); without, the time as it always read. Either is
    // ahead of the host by the picture offset while playing.
    const auto start = engine.startTimecode();
    const auto fps = engine.frameRate();
    // shownPictureTime is used when the video has its own timecode or the readout is feet or
    // seconds; pictureTime is used only for plain timecode without one.
    const auto pictureTime = start.isPresent() || mode != VideoTimecode::Readout::timecode ? engine.shownPictureTime()
                                                                                          : engine.pictureTime();

    header.setCaptionWord (VideoTimecode::readoutCaption (mode));
    header.setTimecode (VideoTimecode::readout (mode, pictureTime, fps, start));
    header.setFps (fps);

    display->setStartTimecode (start);
    display->update (pictureTime, fps);
}

//==============================================================================
void VideoVstEditor::detachVideo()
{
    if (detachedWindow != nullptr)
        return;

    auto* picture = display->component();
    // The picture leaves the editor before the window takes it, and the label fills its place.
    removeChildComponent (picture);
    detachedLabel.setVisible (true);

    // The window is given reattachVideo as its way back.
    detachedWindow = std::make_unique<DetachedVideoWindow> (picture, [this] { reattachVideo(); }, *this);
    display->layout (picture->getWidth(), picture->getHeight());
}

void VideoVstEditor::reattachVideo()
{
    if (detachedWindow == nullptr)
        return;

    // The window stores its bounds and lets go of the picture as it goes.
    auto window = std::move (detachedWindow);
    window.reset();

    detachedLabel.setVisible (false);

    // Back in its own place under the header, behind the notices that lie over it.
    auto* picture = display->component();
    addAndMakeVisible (picture, getIndexOfChildComponent (&header) + 1);
    detachButton.setButtonText ("Detach / Fullscreen");
    // Lays out again so the picture gets the video area back before its display is sized.
    resized();
    display->layout (picture->getWidth(), picture->getHeight());
}

juce::Rectangle<int> VideoVstEditor::getDetachedBounds() const
{
    const juce::ScopedLock lock (processor.stateLock);
    return processor.persistent.detBounds;
}

void VideoVstEditor::setDetachedBounds (juce::Rectangle<int> bounds)
{
    const juce::ScopedLock lock (processor.stateLock);
    processor.persistent.detBounds = bounds;
}

MovieExportPanel& VideoVstEditor::openMovieExport()
{
    // The export is opened from the settings call-out, so that call-out is closed first.
    if (auto* open = settingsPopUp.getComponent())
        open->exitModalState (0);

    // Created once and kept, so a running export and its status stay after CLOSE; later opens only
    // show it again.
    if (exportPanel == nullptr)
    {
        exportPanel = std::make_unique<MovieExportPanel> (processor);
        addChildComponent (*exportPanel);
    }

    exportPanel->setVisible (true);
    // Centres it now, since parentSizeChanged otherwise runs only when the editor is resized.
    exportPanel->parentSizeChanged();
    // Brought above the picture and the notices without taking keyboard focus.
    exportPanel->toFront (false);
    return *exportPanel;
}
