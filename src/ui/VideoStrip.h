#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/**
    The strip along the video under the picture: its whole length, a tick at each shot cut,
    each hit in its colour, and the play head. Hovering shows the timecode there. It only shows:
    a plug-in cannot move the host's play head.

    Message thread only.
*/
class VideoStrip : public juce::Component
{
public:
    struct Mark
    {
        double videoTime = 0.0;
        juce::Colour colour;
    };

    VideoStrip();
    ~VideoStrip() override = default;

    /** The video's length and frame rate (cuts are frame numbers at that rate). */
    void setVideo (double durationSeconds, double fps);

    void setCuts (const std::vector<juce::int64>& frames);
    void setHits (std::vector<Mark> hits);
    void setPlayhead (double videoTime);

    /** What the hover shows of a video time (the header's timecode). */
    std::function<juce::String (double videoTime)> timecodeAt;

    /** The x in the strip of a video time, and the video time at an x. */
    float xOf (double videoTime) const;
    double timeAt (float x) const;

    /** The hover's text now; empty while the mouse is away. */
    juce::String hoverText() const;

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;

private:
    juce::Rectangle<float> track() const;

    double duration = 0.0;
    double rate = 0.0;
    std::vector<juce::int64> cuts;
    std::vector<Mark> marks;
    double playhead = 0.0;
    float hoverX = -1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VideoStrip)
};
