#pragma once

#include <cstdint>
#include <vector>

/**
    Pixels of the X screen of $DISPLAY, read from the server. The hosted editor lives in the
    plug-in's own X window, which JUCE cannot paint into an image of ours; the server has every
    window's pixels. Any thread.
*/
struct ScreenGrab
{
    int x = 0, y = 0, width = 0, height = 0;   // the area read: the one asked for, cut to the screen
    std::vector<std::uint32_t> argb;           // row by row, 0xAARRGGBB

    /** Empty (width 0) when the display does not open or the area is off the screen. */
    static ScreenGrab of (int x, int y, int width, int height);
};
