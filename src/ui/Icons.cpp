/*
 * Paints the two IconButton icons into a given area in one colour. Each function sets the colour,
 * derives stroke and shape sizes from the area so that small buttons keep a minimum line width,
 * and then draws corner brackets or three horizontal sliders.
 */
#include "ui/Icons.h"

namespace Icons
{
void fullscreen (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    g.setColour (colour);

    const auto x = area.getX();
    const auto y = area.getY();
    const auto r = area.getRight();
    const auto b = area.getBottom();

    // One arm length for both directions, so the brackets keep their shape in wide areas.
    const auto arm = 0.36f * area.getWidth();

    juce::Path brackets;
    brackets.startNewSubPath (x, y + arm);
    brackets.lineTo (x, y);
    brackets.lineTo (x + arm, y);

    brackets.startNewSubPath (r - arm, y);
    brackets.lineTo (r, y);
    brackets.lineTo (r, y + arm);

    brackets.startNewSubPath (x, b - arm);
    brackets.lineTo (x, b);
    brackets.lineTo (x + arm, b);

    brackets.startNewSubPath (r - arm, b);
    brackets.lineTo (r, b);
    brackets.lineTo (r, b - arm);

    // The stroke follows the height with a 1.5 px floor, and square caps extend each arm end by
    // half the stroke.
    g.strokePath (brackets, juce::PathStrokeType (juce::jmax (0.14f * area.getHeight(), 1.5f),
                                                  juce::PathStrokeType::mitered,
                                                  juce::PathStrokeType::square));
}

void settings (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    g.setColour (colour);

    const auto thickness = juce::jmax (0.12f * area.getHeight(), 1.5f);
    const auto knob = juce::jmax (0.3f * area.getHeight(), 3.0f);

    // Each slider's knob at another place, as a mixer's faders stand.
    const float knobAt[] = { 0.7f, 0.3f, 0.55f };

    for (int i = 0; i < 3; ++i)
    {
        // The three sliders sit at the top, middle and bottom of the area (0, 0.5 and 1 × its
        // height).
        const auto y = area.getY() + area.getHeight() * (0.5f * (float) i);
        g.drawLine (area.getX(), y, area.getRight(), y, thickness);
        // Each knob is centred on its line at the fraction of the width given in knobAt, with a 3
        // px floor.
        g.fillEllipse (juce::Rectangle<float> (knob, knob).withCentre ({ area.getX() + area.getWidth() * knobAt[i], y }));
    }
}
} // namespace Icons
