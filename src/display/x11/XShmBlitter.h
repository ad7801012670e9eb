#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

/**
    Puts pictures straight onto an X window through shared memory, on a connection of its own,
    instead of JUCE's repaint, which clears the area, paints it into the window's image and
    copies that. A picture whose pixels already lie in shared memory (sharedPixelsOf) is put
    from there, its segment attached on the first put and let go once the picture is gone; any
    other is copied into memory of the blitter's own that the server reads. Only for opaque
    pictures (isOpaqueImage) on a true-colour window of 24 or 32 bits, four bytes a pixel in
    blue-green-red order, the layout of nearly every X server today.

    Every put waits until the server has taken the pixels, so one buffer serves every picture,
    a picture's memory may be written again once put returns, and nothing lies waiting in the
    connection. X errors on the connection (a window gone, shared
    memory the server cannot reach) are caught while its calls run: the window is then left to
    JUCE's repaint and never tried again.

    Thread rules: one thread at a time (the message thread, where the windows it puts onto live
    and die).
*/
class XShmBlitter
{
public:
    XShmBlitter();
    ~XShmBlitter();

    /** Puts the rectangles of region (window pixels) of picture onto the X window, with the
        picture's top left at origin. True when they are on the window; false, with nothing
        drawn, when this window cannot be drawn this way. */
    bool put (unsigned long window, const juce::Image& picture, juce::Point<int> origin,
              const juce::RectangleList<int>& region);

    /** Whether the X window is mapped with all its ancestors (not minimised, not in a hidden
        window), asked on this connection, so that no event meant for JUCE's connection is read
        off it in passing. True when it cannot tell (no X server to ask). */
    bool isViewable (unsigned long window);

private:
    bool connect();

    struct Connection;
    std::unique_ptr<Connection> connection;
    bool unusable = false;

    JUCE_DECLARE_NON_COPYABLE (XShmBlitter)
};
