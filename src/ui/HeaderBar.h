#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The strip across the top of the editor: the amber diamond mark, "Tessarine", "by Quorvane",
    and on the right the timecode in large amber digits over the caption "TIMECODE - 24 FPS".
    Passive: everything is drawn in paint. Message thread only.
*/
class HeaderBar : public juce::Component
{
public:
    HeaderBar() = default;
    ~HeaderBar() override = default;

    /** Stores the text and repaints the timecode and caption (every call). */
    void setTimecode (const juce::String& text);

    /** Stores the rate and repaints the timecode and caption (every call). */
    void setFps (double rate);

    /** What the two setters repaint: the right-hand group, timecode over caption. */
    juce::Rectangle<int> readoutArea() const;

    const juce::String& getTimecode() const { return timecode; }
    double getFps() const { return fps; }

    /** "TIMECODE", followed by " - N FPS" with the rounded rate when the rate is above 0. */
    static juce::String captionFor (double rate);

    void paint (juce::Graphics& g) override;

private:
    juce::String timecode { "00:00:00:00" };
    double fps = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeaderBar)
};
