#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    A button drawn as the flat rounded face of the text buttons with an icon instead of text.
    Message thread only.
*/
class IconButton : public juce::Button
{
public:
    using Painter = std::function<void (juce::Graphics&, juce::Rectangle<float>, juce::Colour)>;

    IconButton (const juce::String& name, Painter iconPainter);
    ~IconButton() override = default;

    /** The icon's area for a button of this size: inset on every side by 0.3 × its height. */
    juce::Rectangle<float> iconArea() const;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    Painter painter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconButton)
};
