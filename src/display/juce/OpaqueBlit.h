#pragma once

#include <juce_graphics/juce_graphics.h>

/** Draws an opaque picture (isOpaqueImage) at its own size with its top left at topLeft, by
    copying its rows straight into the image JUCE's software renderer paints into: JUCE's own
    image fill converts or blends the pixels one at a time, several times slower. Only where
    that is exactly what drawImage would do: the software renderer on an ARGB image, no transform
    but a translation, full opacity and a clip made of rectangles. False, with nothing drawn,
    anywhere else; the caller then draws the picture the usual way.

    Thread rules: the thread painting with g, as for any drawing. */
bool blitOpaquePicture (juce::Graphics& g, const juce::Image& picture, juce::Point<int> topLeft);

/** One row of an opaque picture's pixels, sourcePixelStride bytes each (3: JUCE's RGB, blue,
    green, red in memory; 4: an opaque image's), written four bytes a pixel with full alpha
    (blue, green, red, alpha): the layout of JUCE's ARGB images and of X's 24- and 32-bit
    true-colour windows. */
void copyOpaqueRow (const uint8_t* source, int sourcePixelStride, uint8_t* destination, int count);
