#pragma once

#include "engine/SoundTrack.h"
#include "plugin/Timecode.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    The pop-up of the settings a composer sets once per reel: SPOT TO TIMECODE, with the
    video's own start timecode beside it, the picture offset (frames the picture shows early
    while the host plays, to make up for a display's delay) with buttons a quarter frame either
    way and a field to type it, the sound track that plays (a menu of the video's tracks
    and "None"), and the video's shot cuts: FIND CUTS (with its progress, and CANCEL while it
    runs), EXPORT MARKERS and the NEXT CUT overlay; and EXPORT MOVIE..., which opens the
    export of the picture with the score.

    It only shows and reports: the editor acts on onSpot and onOffsetChange and tells it what
    to show. Message thread only.
*/
class PictureSettings : public juce::Component
{
public:
    PictureSettings();
    ~PictureSettings() override = default;

    /** What the panel shows: the video's start timecode (none: base 0) and the offset in frames. */
    void show (const Timecode::Start& start, bool videoLoaded, double offsetFrames);

    /** The video's sound tracks and the one playing (-1: none). */
    void showSoundTracks (const std::vector<SoundTrack>& tracks, int playing);

    /** The search for shot cuts: running (with its progress, 0–1), or found (how many), or
        failed (why). */
    void showCuts (bool searching, double progress, bool found, int count, const juce::String& problem);

    /** Whether the NEXT CUT overlay is on. */
    void showNextCutOverlay (bool on);

    std::function<void()> onFindCuts;
    std::function<void()> onCancelCuts;
    std::function<void()> onExportMarkers;
    std::function<void (bool on)> onNextCutOverlay;
    std::function<void()> onSpot;
    std::function<void (double frames)> onOffsetChange;
    std::function<void (int track)> onSoundTrackChange;

    /** The menu the sound track button opens: the tracks (ids from 1), then "None". */
    juce::PopupMenu soundTrackMenu() const;
    static constexpr int noneItemId = 1000;

    /** What choosing a menu item does (0: the menu was dismissed). */
    void soundTrackChosen (int itemId);
    std::function<void()> onExportMovie;

    /** The offset as the field shows it: "+2.00", "-1.50", "0.00". */
    static juce::String offsetText (double frames);

    juce::TextButton& spotButton() { return spot; }
    juce::Label& offsetField() { return offsetValue; }
    juce::Label& startNote() { return startText; }
    juce::TextButton& soundTrackButton() { return sound; }
    juce::TextButton& findCutsButton() { return findCuts; }
    juce::Label& cutsNote() { return cutsText; }
    juce::TextButton& exportMarkersButton() { return exportMarkers; }
    juce::ToggleButton& nextCutToggle() { return nextCut; }
    juce::TextButton& exportMovieButton() { return exportMovie; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void step (double frames);

    juce::TextButton spot { "SPOT TO TIMECODE" };
    juce::Label startText;
    juce::Label offsetCaption;
    juce::TextButton earlier { "-" };
    juce::Label offsetValue;
    juce::TextButton later { "+" };
    juce::Label framesCaption;
    juce::Label soundCaption;
    juce::TextButton sound;
    std::vector<SoundTrack> tracks;
    int playingTrack = -1;
    juce::Label cutsCaption;
    juce::TextButton findCuts { "FIND CUTS" };
    juce::Label cutsText;
    juce::TextButton exportMarkers { "EXPORT MARKERS" };
    juce::ToggleButton nextCut { "NEXT CUT" };
    bool searchingCuts = false;
    double offset = 0.0;
    juce::TextButton exportMovie { "EXPORT MOVIE..." };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PictureSettings)
};
