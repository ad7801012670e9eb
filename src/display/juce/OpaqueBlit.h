#pragma once

#include <juce_graphics/juce_graphics.h>

/** Draws an opaque picture (JUCE's RGB) at its own size with its top left at topLeft, by
    copying its rows straight into the image JUCE's software renderer paints into: JUCE's own
    image fill converts the pixels one at a time, several times slower. Only where that is
    exactly what drawImage would do: the software renderer on an ARGB image, no transform but a
    translation, full opacity and a clip made of rectangles. False, with nothing drawn,
    anywhere else; the caller then draws the picture the usual way.

    Thread rules: the thread painting with g, as for any drawing. */
bool blitOpaquePicture (juce::Graphics& g, const juce::Image& picture, juce::Point<int> topLeft);
