#include "display/x11/XShmBlitter.h"

#include "display/juce/OpaqueBlit.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>

namespace
{
std::atomic<int> errorsCaught { 0 };

int catchError (Display*, XErrorEvent*)
{
    errorsCaught.fetch_add (1);
    return 0;
}

/** While alive, X errors are counted instead of going to whatever handler the process has
    (Xlib's own ends the process). The handler is the process's, so this is kept to the few
    calls of one put or one set-up, each ending in a sync that brings their errors in. */
class ErrorTrap
{
public:
    ErrorTrap() : before (errorsCaught.load()), previous (XSetErrorHandler (catchError)) {}
    ~ErrorTrap() { XSetErrorHandler (previous); }

    bool caughtAny() const { return errorsCaught.load() != before; }

private:
    const int before;
    const XErrorHandler previous;
};
} // namespace

struct XShmBlitter::Connection
{
    enum class Result { ok, notThisWindow, notAtAll };

    explicit Connection (Display* d) : display (d) {}

    ~Connection()
    {
        releaseImage();
        releaseWindow();
        XCloseDisplay (display);
    }

    Result useWindow (::Window newWindow)
    {
        releaseWindow();
        window = newWindow;

        XWindowAttributes attributes {};
        {
            ErrorTrap trap;
            const auto got = XGetWindowAttributes (display, window, &attributes);
            XSync (display, False);

            if (got == 0 || trap.caughtAny())
                return Result::notThisWindow;
        }

        auto* visual = attributes.visual;

        if (visual == nullptr || visual->c_class != TrueColor || (attributes.depth != 24 && attributes.depth != 32)
            || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff)
            return Result::notThisWindow;

        if (image != nullptr && (visual != imageVisual || attributes.depth != imageDepth))
            releaseImage();

        windowVisual = visual;
        windowDepth = attributes.depth;

        ErrorTrap trap;
        XGCValues values {};
        values.graphics_exposures = False;   // no NoExpose event for each put, which nobody reads
        gc = XCreateGC (display, window, GCGraphicsExposures, &values);
        XSync (display, False);

        if (gc == nullptr || trap.caughtAny())
        {
            releaseWindow();
            return Result::notThisWindow;
        }

        windowUsable = true;
        return Result::ok;
    }

    /** A shared image of at least width x height for the current window's visual. */
    Result makeRoomFor (int width, int height)
    {
        if (image != nullptr && image->width >= width && image->height >= height)
            return Result::ok;

        releaseImage();
        image = XShmCreateImage (display, windowVisual, (unsigned int) windowDepth, ZPixmap, nullptr, &segment,
                                 (unsigned int) width, (unsigned int) height);

        if (image == nullptr)
            return Result::notAtAll;

        imageVisual = windowVisual;
        imageDepth = windowDepth;

        // Four bytes a pixel, lowest byte first: blue, green, red, then the pad or alpha byte.
        if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst)
        {
            releaseImage();
            return Result::notThisWindow;
        }

        segment.shmid = shmget (IPC_PRIVATE, (size_t) image->bytes_per_line * (size_t) image->height, IPC_CREAT | 0600);

        if (segment.shmid < 0)
        {
            releaseImage();
            return Result::notAtAll;
        }

        segment.shmaddr = image->data = static_cast<char*> (shmat (segment.shmid, nullptr, 0));
        segment.readOnly = False;

        if (segment.shmaddr == reinterpret_cast<char*> (-1))
        {
            segment.shmaddr = image->data = nullptr;
            shmctl (segment.shmid, IPC_RMID, nullptr);
            releaseImage();
            return Result::notAtAll;
        }

        bool attached = false;
        {
            ErrorTrap trap;
            attached = XShmAttach (display, &segment) != 0;
            XSync (display, False);
            attached = attached && ! trap.caughtAny();
        }

        // Marked for removal at once: the segment goes when both sides have let go of it, even
        // if this process dies.
        shmctl (segment.shmid, IPC_RMID, nullptr);
        segmentAttached = attached;

        if (! attached)
        {
            releaseImage();
            return Result::notAtAll;   // a server that cannot reach this process's memory
        }

        return Result::ok;
    }

    void releaseImage()
    {
        if (image == nullptr)
            return;

        if (segmentAttached)
        {
            XShmDetach (display, &segment);
            XSync (display, False);
        }

        if (segment.shmaddr != nullptr)
            shmdt (segment.shmaddr);

        image->data = nullptr;   // shared memory, not Xlib's to free
        XDestroyImage (image);
        image = nullptr;
        segment = {};
        segmentAttached = false;
    }

    void releaseWindow()
    {
        if (gc != nullptr)
            XFreeGC (display, gc);

        gc = nullptr;
        window = 0;
        windowUsable = false;
    }

    Display* const display;

    ::Window window = 0;
    bool windowUsable = false;
    GC gc = nullptr;
    Visual* windowVisual = nullptr;
    int windowDepth = 0;

    XImage* image = nullptr;
    XShmSegmentInfo segment {};
    bool segmentAttached = false;
    Visual* imageVisual = nullptr;
    int imageDepth = 0;
};

XShmBlitter::XShmBlitter() = default;
XShmBlitter::~XShmBlitter() = default;

bool XShmBlitter::connect()
{
    if (connection != nullptr)
        return true;

    if (unusable)
        return false;

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        unusable = true;
        return false;
    }

    connection = std::make_unique<Connection> (display);

    if (XShmQueryExtension (display) == 0)
    {
        connection.reset();
        unusable = true;
        return false;
    }

    return true;
}

bool XShmBlitter::isViewable (unsigned long window)
{
    if (window == 0)
        return false;

    if (! connect())
        return true;

    XWindowAttributes attributes {};
    ErrorTrap trap;
    const auto got = XGetWindowAttributes (connection->display, window, &attributes);
    XSync (connection->display, False);

    return got != 0 && ! trap.caughtAny() && attributes.map_state == IsViewable;
}

bool XShmBlitter::put (unsigned long window, const juce::Image& picture, juce::Point<int> origin,
                       const juce::RectangleList<int>& region)
{
    if (window == 0 || ! picture.isValid() || picture.getFormat() != juce::Image::RGB || ! connect())
        return false;

    auto& c = *connection;
    const auto fail = [this] (Connection::Result result)
    {
        if (result == Connection::Result::notAtAll)
        {
            connection.reset();
            unusable = true;
        }

        return false;
    };

    if (window != c.window)
        if (const auto result = c.useWindow (window); result != Connection::Result::ok)
            return fail (result);

    if (! c.windowUsable)
        return false;

    if (const auto result = c.makeRoomFor (picture.getWidth(), picture.getHeight()); result != Connection::Result::ok)
    {
        c.windowUsable = false;   // not tried again at every picture
        return fail (result);
    }

    const juce::Image::BitmapData source (picture, juce::Image::BitmapData::readOnly);

    if (source.pixelStride != 3)
        return false;

    const auto placed = picture.getBounds() + origin;
    auto* pixels = reinterpret_cast<uint8_t*> (c.image->data);
    const auto stride = (size_t) c.image->bytes_per_line;

    ErrorTrap trap;

    for (const auto& rectangle : region)
    {
        const auto area = rectangle.getIntersection (placed);

        if (area.isEmpty())
            continue;

        const auto left = area.getX() - origin.x;
        const auto top = area.getY() - origin.y;

        for (int y = top; y < top + area.getHeight(); ++y)
            widenOpaqueRow (source.getPixelPointer (left, y), pixels + (size_t) y * stride + (size_t) left * 4, area.getWidth());

        XShmPutImage (c.display, c.window, c.gc, c.image, left, top, area.getX(), area.getY(),
                      (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), False);
    }

    // The server has read the pixels once this returns, so the buffer is free for the next.
    XSync (c.display, False);

    if (trap.caughtAny())
    {
        c.releaseWindow();   // gone, or not what it said it was: JUCE paints it from now on
        c.window = window;
        return false;
    }

    return true;
}
