/*
 * Tests that check, against a live X display, how pictures reach X windows. XShmBlitter must copy
 * exactly the requested region of a picture in each of three pixel layouts, hold a picture's
 * shared segment only while the picture lives, and refuse windows or pictures it cannot use
 * without disturbing later puts. unobscuredArea must leave out what lies in front of a view and
 * what its ancestors clip, and PictureView must send the first picture through JUCE's repaint and
 * later ones straight onto the window. ScreenReader reads window pixels back over its own
 * connection, and runMessagesUntil pumps JUCE's queue with a two-second limit.
 */
#include "display/juce/PictureView.h"
#include "display/juce/UnobscuredArea.h"
#include "display/x11/XShmBlitter.h"
#include "engine/OpaqueImage.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <functional>
#include <vector>

// Built without modal loops, as the plug-in is: this is the step JUCE's loop is made of.
namespace juce
{
// With true it returns at once when nothing is pending; runMessagesUntil treats a false result as
// nothing handled and sleeps instead of spinning.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// Each blitter case runs once per layout; the trace prints the layout as 0, 1 or 2 in this order.
enum class Layout
{
    threeBytes,         // JUCE's RGB
    fourBytes,          // an opaque image in this process's memory
    fourBytesShared,    // what the player makes: an opaque image in shared memory
};

// The three-byte image is created without clearing, so every caller fills every pixel before use.
juce::Image opaquePicture (int width, int height, Layout layout)
{
    if (layout == Layout::threeBytes)
        return juce::Image (juce::Image::RGB, width, height, false);

    // Rows padded as the player pads them.
    return makeOpaqueImage (width, height, 32, 1024, layout == Layout::fourBytesShared);
}

// Every pixel different, so that a shifted or misplaced picture shows.
juce::Image patternPicture (int width, int height, Layout layout = Layout::threeBytes)
{
    // Colours come from the position, wrapping through uint8: pixel (10, 4) is red 30, green 20,
    // blue (70 + 52) & 0xff = 122, and x = 89 gives red 267 wrapped to 11.
    auto image = opaquePicture (width, height, layout);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 3), (juce::uint8) (y * 5), (juce::uint8) ((x * 7 + y * 13) & 0xff)));

    return image;
}

juce::Image solidPicture (int width, int height, juce::Colour colour, Layout layout = Layout::threeBytes)
{
    auto image = opaquePicture (width, height, layout);
    image.clear (image.getBounds(), colour);
    return image;
}

/** The test's own connection to the X server, to read back what reached a window. */
class ScreenReader
{
public:
    // display stays null when no X server can be reached; each test asserts on it before using the
    // reader.
    ScreenReader() : display (XOpenDisplay (nullptr)) {}
    ~ScreenReader()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    /** A plain window of the given background colour, mapped and cleared. */
    Window makeWindow (int width, int height, juce::Colour background)
    {
        // The background pixel value is the colour's RGB with alpha dropped, and pixelAt reads
        // values back the same way, so a window's pixels compare directly with juce::Colour ARGB
        // values.
        const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, (unsigned int) width,
                                                 (unsigned int) height, 0, 0, background.getARGB() & 0xffffff);
        XMapWindow (display, window);
        XClearWindow (display, window);
        // Waits until the server has handled the create, map and clear, so the window is on screen
        // before anything is drawn into it or read from it.
        XSync (display, False);
        return window;
    }

    void destroy (Window window)
    {
        XDestroyWindow (display, window);
        XSync (display, False);
    }

    juce::Colour pixelAt (Window window, int x, int y)
    {
        // A 1 x 1 read; on failure the default Colour, transparent black, is returned, which never
        // equals the opaque colours the tests expect.
        auto* image = XGetImage (display, window, x, y, 1, 1, AllPlanes, ZPixmap);

        if (image == nullptr)
            return {};

        const auto value = (juce::uint32) XGetPixel (image, 0, 0);
        XDestroyImage (image);
        // Alpha is forced to full so the result compares equal to opaque JUCE colours.
        return juce::Colour (0xff000000 | value);
    }

    // Row-major, index y * width + x; an empty vector on failure makes the caller's size check
    // fail rather than read out of range.
    std::vector<juce::uint32> pixels (Window window, int width, int height)
    {
        std::vector<juce::uint32> all;
        auto* image = XGetImage (display, window, 0, 0, (unsigned int) width, (unsigned int) height, AllPlanes, ZPixmap);

        if (image == nullptr)
            return all;

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                all.push_back (0xff000000 | (juce::uint32) XGetPixel (image, x, y));

        XDestroyImage (image);
        return all;
    }

    bool isViewable (Window window)
    {
        XWindowAttributes attributes {};
        // True only when the attributes could be read and the window is actually viewable, not
        // merely mapped under an unmapped parent.
        return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    Display* const display;
};

/** Runs JUCE's message loop until done says so, for at most two seconds. */
bool runMessagesUntil (const std::function<bool()>& done)
{
    // The deadline is fixed once, before the first check of done.
    const auto end = juce::Time::getMillisecondCounterHiRes() + 2000.0;

    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        // One message per pass, so done is re-checked after each; when none is pending the loop
        // sleeps 1 ms.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    // Also reached at once if done is already true on entry.
    return true;
}
} // namespace

//==============================================================================
TEST (XShmBlitter, PutsExactlyTheRectanglesItIsGivenWherePictureAndWindowMeet)
{
    ScreenReader reader;
    ASSERT_NE (reader.display, nullptr) << "needs an X display";

    const juce::Colour background { 0xff204060 };
    constexpr int windowWidth = 200, windowHeight = 120;
    const auto window = reader.makeWindow (windowWidth, windowHeight, background);

    struct Case
    {
        const char* what;
        juce::Point<int> origin;
        juce::RectangleList<int> region;
    };

    juce::RectangleList<int> twoPieces;
    twoPieces.add ({ 10, 10, 30, 20 });
    twoPieces.add ({ 60, 40, 25, 25 });

    // Regions are in window coordinates. The third case places the picture over x -30..59, y
    // 80..139, so only x 0..59, y 80..119 can change; the fourth covers the whole window, but only
    // x 100..189, y 20..79 hold picture.
    const Case cases[] = {
        { "the whole picture at the window's corner", { 0, 0 }, juce::RectangleList<int> ({ 0, 0, 90, 60 }) },
        { "two pieces of it, moved into the window", { 7, 5 }, twoPieces },
        { "hanging over the window's left and bottom edges", { -30, 80 }, juce::RectangleList<int> ({ -30, 80, 90, 60 }) },
        { "a region wider than the picture", { 100, 20 }, juce::RectangleList<int> ({ 0, 0, windowWidth, windowHeight }) },
    };

    for (const auto layout : { Layout::threeBytes, Layout::fourBytes, Layout::fourBytesShared })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + ", layout " + juce::String ((int) layout));
            const auto picture = patternPicture (90, 60, layout);
            // Makes sure the shared layout really has a segment, so the shared path is exercised
            // rather than a fallback.
            ASSERT_EQ (sharedPixelsOf (picture).segmentId >= 0, layout == Layout::fourBytesShared) << "no shared memory here";
            // Cleared before each case, so leftovers from the previous case count as wrong pixels.
            XClearWindow (reader.display, window);
            XSync (reader.display, False);

            XShmBlitter blitter;
            ASSERT_TRUE (blitter.put (window, picture, c.origin, c.region));

            const auto shown = reader.pixels (window, windowWidth, windowHeight);
            ASSERT_EQ ((int) shown.size(), windowWidth * windowHeight);
            const auto placed = picture.getBounds() + c.origin;
            int wrong = 0;

            for (int y = 0; y < windowHeight; ++y)
            {
                for (int x = 0; x < windowWidth; ++x)
                {
                    // A pixel shows the picture only inside both the placed bounds and the region;
                    // in the second case, window (12, 12) expects picture pixel (5, 7).
                    const auto onPicture = placed.contains (x, y) && c.region.containsPoint (juce::Point<int> (x, y));
                    const auto expected = onPicture ? picture.getPixelAt (x - c.origin.x, y - c.origin.y) : background;

                    // Exact ARGB comparison, so any colour loss converting from a layout counts.
                    if (shown[(size_t) (y * windowWidth + x)] != expected.getARGB())
                        ++wrong;
                }
            }

            // Counting mismatches gives one failure per case instead of one per pixel.
            EXPECT_EQ (wrong, 0);
        }
    }

    reader.destroy (window);
}

TEST (XShmBlitter, PutsPicturesFromTheirOwnSharedMemoryAndLetsItGoWhenThePictureIsGone)
{
    ScreenReader reader;
    ASSERT_NE (reader.display, nullptr) << "needs an X display";

    const juce::Colour background { 0xff204060 };
    const auto window = reader.makeWindow (64, 64, background);
    const juce::RectangleList<int> region ({ 0, 0, 32, 32 });
    XShmBlitter blitter;

    // How many processes have the segment attached, -1 once it is gone (when none has).
    const auto attachedBy = [] (int segment)
    {
        shmid_ds details {};
        return shmctl (segment, IPC_STAT, &details) == 0 ? (int) details.shm_nattch : -1;
    };

    // More pictures than the blitter keeps attached, each written again after its first put, as
    // the player writes a picture's memory again once nobody holds it.
    std::vector<int> segments;

    for (int i = 0; i < 12; ++i)
    {
        SCOPED_TRACE (i);
        // Distinct opaque colours: 0x102030 * 12 = 0xc18240 still fits in 24 bits.
        auto picture = solidPicture (32, 32, juce::Colour (0xff000000u | (juce::uint32) (0x102030 * (i + 1))), Layout::fourBytesShared);
        const auto segment = sharedPixelsOf (picture).segmentId;
        ASSERT_GE (segment, 0) << "no shared memory here";
        segments.push_back (segment);

        ASSERT_TRUE (blitter.put (window, picture, {}, region));
        EXPECT_EQ (reader.pixelAt (window, 5, 5), picture.getPixelAt (5, 5));
        // Two attachments are expected, the picture's own and one taken for the put; the message
        // explains the case of only one.
        EXPECT_EQ (attachedBy (segment), 2) << "put from a copy, not from the picture's memory";

        // The same segment is rewritten and put again; the window must show the new colour, so
        // each put reads the memory as it is now.
        picture.clear (picture.getBounds(), juce::Colour (0xffa0b0c0));
        ASSERT_TRUE (blitter.put (window, picture, {}, region));
        EXPECT_EQ (reader.pixelAt (window, 5, 5), juce::Colour (0xffa0b0c0));
    }

    // Every picture above is gone; the next put lets their segments go.
    const auto last = solidPicture (32, 32, juce::Colour (0xff405060), Layout::fourBytesShared);
    ASSERT_TRUE (blitter.put (window, last, {}, region));
    EXPECT_EQ (reader.pixelAt (window, 5, 5), juce::Colour (0xff405060));

    for (const auto segment : segments)
        EXPECT_EQ (attachedBy (segment), -1) << "segment " << segment << " is still held";

    // The live picture's segment keeps both attachments.
    EXPECT_EQ (attachedBy (sharedPixelsOf (last).segmentId), 2);
    reader.destroy (window);
}

TEST (XShmBlitter, AWindowItCannotUseIsRefusedWithoutHarm)
{
    ScreenReader reader;
    ASSERT_NE (reader.display, nullptr) << "needs an X display";

    const juce::Colour background { 0xff102030 };
    const auto window = reader.makeWindow (64, 64, background);
    // Created and destroyed at once, so this id names no window any more.
    const auto gone = reader.makeWindow (64, 64, background);
    reader.destroy (gone);

    XShmBlitter blitter;
    const auto picture = solidPicture (32, 32, juce::Colour (0xffc08040));
    const juce::RectangleList<int> region ({ 0, 0, 32, 32 });

    // A window closed under it (X reports an error, which must not end the process), and a
    // picture with alpha, which this copy would show as opaque.
    EXPECT_FALSE (blitter.put (gone, picture, {}, region));
    juce::Image withAlpha (juce::Image::ARGB, 32, 32, true);
    // An ARGB picture is refused even on a usable window.
    EXPECT_FALSE (blitter.put (window, withAlpha, {}, region));
    // Neither refused put drew anything.
    EXPECT_EQ (reader.pixelAt (window, 5, 5), background);

    // Neither spoils the next window.
    EXPECT_TRUE (blitter.put (window, picture, {}, region));
    EXPECT_EQ (reader.pixelAt (window, 5, 5), juce::Colour (0xffc08040));
    // (40, 40) lies outside the 32 x 32 region, so it stays background.
    EXPECT_EQ (reader.pixelAt (window, 40, 40), background);

    reader.destroy (window);
}

//==============================================================================
TEST (UnobscuredArea, LeavesOutWhatIsDrawnInFrontAndWhatTheAncestorsClip)
{
    // top 400 x 300 > middle at (20, 10) > view at (30, 20) 300 x 200, so the view's area
    // starts at (50, 30) in top's coordinates.
    struct Case
    {
        const char* what;
        std::function<void (juce::Component& top, juce::Component& middle, juce::Component& view)> arrange;
        juce::RectangleList<int> expected;
    };

    // Declared outside the loop so the lambdas can capture them; they are detached at the end of
    // each case so the next starts without them.
    juce::Component inFront, behind, child, hidden, besideMiddle;
    const juce::Rectangle<int> whole { 50, 30, 300, 200 };
    // The rectangle with cut removed, possibly as several rectangles.
    const auto less = [] (juce::Rectangle<int> r, juce::Rectangle<int> cut)
    {
        juce::RectangleList<int> list (r);
        list.subtract (cut);
        return list;
    };

    // In top's coordinates: the front sibling covers (20, 10, 60, 50), overlapping the view's
    // corner; the child lands at (60, 200); the too-small parent ends at x 220, y 110, leaving 170
    // x 80; the transformed parent leaves nothing.
    const Case cases[] = {
        { "nothing in front", [] (auto&, auto&, auto&) {}, juce::RectangleList<int> (whole) },
        { "a sibling in front, over its corner", [&] (auto&, auto& middle, auto&)
          { middle.addAndMakeVisible (inFront); inFront.setBounds (0, 0, 60, 50); },
          less (whole, { 20, 10, 60, 50 }) },
        { "a sibling behind it", [&] (auto&, auto& middle, auto& view)
          { middle.addAndMakeVisible (behind, middle.getIndexOfChildComponent (&view)); behind.setBounds (0, 0, 60, 50); },
          juce::RectangleList<int> (whole) },
        { "a hidden sibling in front", [&] (auto&, auto& middle, auto&)
          { middle.addChildComponent (hidden); hidden.setBounds (0, 0, 60, 50); },
          juce::RectangleList<int> (whole) },
        { "a child of its own", [&] (auto&, auto&, auto& view)
          { view.addAndMakeVisible (child); child.setBounds (10, 170, 130, 22); },
          less (whole, { 60, 200, 130, 22 }) },
        { "a sibling of its parent in front", [&] (auto& top, auto&, auto&)
          { top.addAndMakeVisible (besideMiddle); besideMiddle.setBounds (300, 0, 100, 300); },
          juce::RectangleList<int> ({ 50, 30, 250, 200 }) },
        { "a parent too small for it", [] (auto&, auto& middle, auto&) { middle.setSize (200, 100); },
          juce::RectangleList<int> ({ 50, 30, 170, 80 }) },
        { "a transformed parent", [] (auto&, auto& middle, auto&)
          { middle.setTransform (juce::AffineTransform::scale (2.0f)); },
          {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::Component top, middle, view;
        top.setSize (400, 300);
        top.addAndMakeVisible (middle);
        middle.setBounds (20, 10, 380, 290);
        middle.addAndMakeVisible (view);
        view.setBounds (30, 20, 300, 200);
        c.arrange (top, middle, view);

        // The result is in top's coordinates, as the expected lists are.
        const auto found = unobscuredArea (view, view.getLocalBounds());
        int wrong = 0;

        // Compared point by point, since the same area can be split into different rectangles.
        for (int y = 0; y < top.getHeight(); ++y)
            for (int x = 0; x < top.getWidth(); ++x)
                if (found.containsPoint (juce::Point<int> (x, y)) != c.expected.containsPoint (juce::Point<int> (x, y)))
                    ++wrong;

        EXPECT_EQ (wrong, 0);

        // Only the extra components are detached; top, middle and view are rebuilt each pass.
        for (auto* other : { &inFront, &behind, &child, &hidden, &besideMiddle })
            if (auto* parent = other->getParentComponent())
                parent->removeChildComponent (other);
    }
}

//==============================================================================
TEST (PictureView, PicturesGoStraightOntoAPaintedWindowUnderTheOverlays)
{
    ScreenReader reader;
    ASSERT_NE (reader.display, nullptr) << "needs an X display";

    PictureSource source;
    juce::Component window;
    window.setBounds (100, 100, 320, 180);
    PictureView view;
    window.addAndMakeVisible (view);
    view.setBounds (window.getLocalBounds());

    // A box over the picture, as the overlays are.
    juce::Label box;
    box.setColour (juce::Label::backgroundColourId, juce::Colour (0x73000000));
    box.setText ("00:00:01:00", juce::dontSendNotification);
    window.addAndMakeVisible (box);
    box.setBounds (8, 150, 130, 22);

    view.setPictureSource (&source);
    window.addToDesktop (0);
    window.setVisible (true);
    // The peer's native handle is used as the X window id that ScreenReader reads from.
    const auto handle = (Window) reinterpret_cast<uintptr_t> (window.getPeer()->getNativeHandle());
    // Nothing is read until the server reports the window viewable.
    ASSERT_TRUE (runMessagesUntil ([&] { return reader.isViewable (handle); }));

    const juce::Colour early { 0xff20c040 }, first { 0xff3080c0 }, second { 0xffe0a020 };
    // underBox lies inside the box's bounds (8..138, 150..172); open lies clear of it.
    const juce::Point<int> open { 200, 60 }, underBox { 100, 165 };

    // The first picture in a new place goes through JUCE's repaint, box and all; nothing is
    // put onto the window before JUCE has painted it, or a picture would show without the
    // rest of the window.
    source.publish (solidPicture (320, 180, early), 0.5);
    view.poll();
    source.publish (solidPicture (320, 180, first), 1.0);
    view.poll();
    // Checked straight after the poll, before any message is handled, so JUCE has not yet painted
    // the window.
    EXPECT_NE (reader.pixelAt (handle, open.x, open.y), first) << "put onto a window JUCE had not painted";
    ASSERT_TRUE (runMessagesUntil ([&]
    {
        const auto boxPixel = reader.pixelAt (handle, underBox.x, underBox.y);
        // The box's translucent black background darkens the picture beneath it.
        return reader.pixelAt (handle, open.x, open.y) == first && boxPixel.getBrightness() < first.getBrightness();
    })) << "the picture, darker under the box";
    const auto boxOverFirst = reader.pixelAt (handle, underBox.x, underBox.y);

    // The next is on the window as the poll returns, with no message handled in between;
    // the box is left as it was for JUCE to repaint.
    source.publish (solidPicture (320, 180, second), 2.0);
    view.poll();
    EXPECT_EQ (reader.pixelAt (handle, open.x, open.y), second);
    // The direct put leaves the box's pixels untouched; only JUCE's repaint changes them.
    EXPECT_EQ (reader.pixelAt (handle, underBox.x, underBox.y), boxOverFirst);

    // ...which then shows the new picture under the box.
    EXPECT_TRUE (runMessagesUntil ([&] { return reader.pixelAt (handle, underBox.x, underBox.y) != boxOverFirst; }));
    const auto boxOverSecond = reader.pixelAt (handle, underBox.x, underBox.y);
    EXPECT_NE (boxOverSecond, second);
    // Still darker than the bare picture, so the box was painted over the new picture.
    EXPECT_LT (boxOverSecond.getBrightness(), second.getBrightness());

    // Taken off the desktop before the components go out of scope.
    window.removeFromDesktop();
}
