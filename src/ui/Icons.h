#pragma once

#include <juce_graphics/juce_graphics.h>

/** Icon painters for IconButton. */
namespace Icons
{
/** Four corner brackets: the detach / full-screen icon. */
void fullscreen (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);

/** Three sliders: the settings icon. */
void settings (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);
} // namespace Icons
