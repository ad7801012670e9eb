#pragma once

#include "plugin/Timecode.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    The pop-up of the settings a composer sets once per reel: SPOT TO TIMECODE, with the
    video's own start timecode beside it, and the picture offset (frames the picture shows early
    while the host plays, to make up for a display's delay) with buttons a quarter frame either
    way and a field to type it; and EXPORT MOVIE..., which opens the export of the picture
    with the score.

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

    std::function<void()> onSpot;
    std::function<void (double frames)> onOffsetChange;
    std::function<void()> onExportMovie;

    /** The offset as the field shows it: "+2.00", "-1.50", "0.00". */
    static juce::String offsetText (double frames);

    juce::TextButton& spotButton() { return spot; }
    juce::Label& offsetField() { return offsetValue; }
    juce::Label& startNote() { return startText; }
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
    double offset = 0.0;
    juce::TextButton exportMovie { "EXPORT MOVIE..." };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PictureSettings)
};
