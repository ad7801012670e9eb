#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <memory>

/** An image of four-byte pixels (JUCE's ARGB: blue, green, red, alpha in memory, the layout of
    X's true-colour windows) that is opaque: it starts opaque black, and whoever writes into it
    writes alpha 255 everywhere. A display copies such a picture onto the window row by row
    instead of blending it; a picture of JUCE's own ARGB type might not be opaque, so it is
    always blended.

    Each row is padded to a multiple of rowPixels and trailingBytes are spare after the last,
    for writers whose vector code runs past a row's end. A shareable image's pixels lie, where
    the system allows, in memory another process can map (SharedPixels), so that a window
    server can take them from there without a copy; elsewhere in this process's memory.

    Thread rules: as for any juce::Image; make on any thread. */
juce::Image makeOpaqueImage (int width, int height, int rowPixels = 1, size_t trailingBytes = 0, bool shareable = false);

/** Whether every pixel of image is opaque by its type: JUCE's RGB, or made by makeOpaqueImage. */
bool isOpaqueImage (const juce::Image& image);

/** Where an opaque image's pixels lie when another process can map them: the System V shared
    memory segment that holds them from their first byte (already marked for removal, so it
    goes once the image and whoever attached it let go), and a token that lives exactly as long
    as the image's pixels. */
struct SharedPixels
{
    int segmentId = -1;                // -1: the pixels are this process's own memory
    std::weak_ptr<const void> alive;
};

SharedPixels sharedPixelsOf (const juce::Image& image);
