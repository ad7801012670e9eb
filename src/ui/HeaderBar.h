#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The strip across the top of the editor: the amber diamond mark, "Tessarine", "by Quorvane",
    and on the right the timecode in large amber digits over the caption "TIMECODE - 24 FPS".
    Everything is drawn in paint; a click on the readout calls onReadoutClick (the editor
    switches what the readout shows). Message thread only.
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

    /** The caption's first word, "TIMECODE" until set; repaints when it changes. */
    void setCaptionWord (const juce::String& word);
    const juce::String& getCaptionWord() const { return captionWord; }

    /** Called on a click in the readout area. */
    std::function<void()> onReadoutClick;

    /** What the two setters repaint: the right-hand group, timecode over caption. */
    juce::Rectangle<int> readoutArea() const;

    const juce::String& getTimecode() const { return timecode; }
    double getFps() const { return fps; }

    /** "TIMECODE", followed by " - N FPS" with the rounded rate when the rate is above 0. */
    static juce::String captionFor (double rate, const juce::String& word = "TIMECODE");

    void paint (juce::Graphics& g) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    juce::String timecode { "00:00:00:00" };
    double fps = 0.0;
    juce::String captionWord { "TIMECODE" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeaderBar)
};
