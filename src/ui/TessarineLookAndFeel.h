#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The editor's look-and-feel: the palette's colours for JUCE's widgets, and text buttons and
    toggles drawn as flat rounded boxes (a toggled button's amber face wins over pressed and
    hover). Message thread only.
*/
class TessarineLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TessarineLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** The monospaced font of the header's timecode and the START value, height in pixels. */
    static juce::Font monoFont (float height);

    /** The face colour of a box-drawn button: toggled, else pressed, else hovered, else at rest. */
    static juce::Colour faceColour (bool toggled, bool down, bool highlighted);

    /** The font size of a toggle's caption for a component of that height. */
    static float toggleFontHeight (int componentHeight);
};
