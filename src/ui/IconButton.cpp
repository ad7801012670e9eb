#include "ui/IconButton.h"
#include "ui/Palette.h"

IconButton::IconButton (const juce::String& name, Painter iconPainter)
    : juce::Button (name),
      painter (std::move (iconPainter))
{
}

juce::Rectangle<float> IconButton::iconArea() const
{
    // The margin comes from the height on both axes, so wide buttons keep a wide icon.
    return getLocalBounds().toFloat().reduced (0.3f * (float) getHeight());
}

void IconButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The toggle state plays no part: an icon button never turns amber.
    const auto face = shouldDrawButtonAsDown ? Palette::controlBorder
                    : shouldDrawButtonAsHighlighted ? Palette::controlHover
                                                    : Palette::control;

    const auto box = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (face);
    g.fillRoundedRectangle (box, 5.0f);
    g.setColour (Palette::controlBorder);
    g.drawRoundedRectangle (box, 5.0f, 1.0f);

    if (painter != nullptr)
        painter (g, iconArea(), Palette::textPrimary);
}
