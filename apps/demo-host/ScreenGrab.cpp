/*
 * Reads a rectangle of the default X screen's root window from the server and turns each pixel
 * into opaque 0xAARRGGBB. Each channel is scaled from the image's own colour mask to 8 bits. The
 * area asked for is first cut to the screen. When the display does not open or the cut area is
 * empty, the result stays zero-sized.
 */
#include "ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace
{
/** The 8-bit value of a colour channel of pixel, given its mask. */
std::uint32_t channel (unsigned long pixel, unsigned long mask)
{
    // A zero mask has no set bit, so the search below would never end.
    if (mask == 0)
        return 0;

    int shift = 0;

    // The shift is the mask's lowest set bit. With mask 0xF800 the shift is 11 and the maximum is
    // 31, so a field of 31 gives 255 and 16 gives 131.
    while (((mask >> shift) & 1UL) == 0)
        ++shift;

    const auto maximum = mask >> shift;
    return (std::uint32_t) (((pixel & mask) >> shift) * 255UL / maximum);
}
} // namespace

ScreenGrab ScreenGrab::of (int x, int y, int width, int height)
{
    ScreenGrab grab;
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return grab;

    const auto screen = DefaultScreen (display);
    const auto left = std::max (0, x), top = std::max (0, y);
    const auto right = std::min (x + width, DisplayWidth (display, screen));
    const auto bottom = std::min (y + height, DisplayHeight (display, screen));

    if (right > left && bottom > top)
    {
        if (auto* image = XGetImage (display, RootWindow (display, screen), left, top, (unsigned) (right - left),
                                     (unsigned) (bottom - top), AllPlanes, ZPixmap))
        {
            // The grab is filled only once the image exists, so a failed XGetImage still returns
            // width 0.
            grab = { left, top, right - left, bottom - top, {} };
            grab.argb.reserve ((size_t) grab.width * (size_t) grab.height);

            for (int row = 0; row < grab.height; ++row)
                for (int column = 0; column < grab.width; ++column)
                {
                    const auto pixel = XGetPixel (image, column, row);
                    grab.argb.push_back (0xFF000000u | (channel (pixel, image->red_mask) << 16)
                                         | (channel (pixel, image->green_mask) << 8) | channel (pixel, image->blue_mask));
                }

            XDestroyImage (image);
        }
    }

    XCloseDisplay (display);
    return grab;
}
