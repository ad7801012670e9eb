#include "display/x11/XShmBlitter.h"

#include "display/juce/OpaqueBlit.h"
#include "engine/OpaqueImage.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <optional>
#include <vector>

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
        while (! attachments.empty())
            detach (attachments.begin());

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

    /** A picture's own shared memory, attached on this connection. */
    struct Attachment
    {
        XShmSegmentInfo segment {};
        std::weak_ptr<const void> alive;
        bool attached = false;   // false: the server could not attach it, so the picture is copied
        uint64_t lastUse = 0;
    };

    /** The attachment of the segment holding the pixels that start at base, attached now if
        it was not. Segments of pictures that are gone are let go first, and beyond the most
        recent few, so the server holds no memory for pictures nobody shows. */
    Attachment& attachmentFor (const SharedPixels& shared, uint8_t* base)
    {
        for (auto it = attachments.begin(); it != attachments.end();)
            it = it->alive.expired() ? detach (it) : std::next (it);

        ++uses;

        for (auto& a : attachments)
        {
            if (a.segment.shmid == shared.segmentId)
            {
                a.lastUse = uses;
                return a;
            }
        }

        if (attachments.size() >= maxAttachments)
            detach (std::min_element (attachments.begin(), attachments.end(),
                                      [] (const Attachment& a, const Attachment& b) { return a.lastUse < b.lastUse; }));

        auto& a = attachments.emplace_back();
        a.segment.shmid = shared.segmentId;
        a.segment.shmaddr = reinterpret_cast<char*> (base);
        a.segment.readOnly = True;
        a.alive = shared.alive;
        a.lastUse = uses;

        ErrorTrap trap;
        a.attached = XShmAttach (display, &a.segment) != 0;
        XSync (display, False);
        a.attached = a.attached && ! trap.caughtAny();
        return a;
    }

    std::vector<Attachment>::iterator detach (std::vector<Attachment>::iterator attachment)
    {
        if (attachment->attached)
        {
            ErrorTrap trap;
            XShmDetach (display, &attachment->segment);
            XSync (display, False);
        }

        return attachments.erase (attachment);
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

    /** Puts the rectangles of region from source, a picture whose pixels lie in sharedSegment:
        whether they are on the window, or nothing when its pixels are not laid out as the
        window's (copy them instead). */
    std::optional<bool> putShared (XShmSegmentInfo& sharedSegment, const juce::Image::BitmapData& source, juce::Rectangle<int> bounds,
                                   juce::Point<int> origin, const juce::RectangleList<int>& region);

    /** Waits until the server has taken what was put; false, letting the window go, when the
        put failed. */
    bool finishPut (const ErrorTrap& trap);

    static constexpr size_t maxAttachments = 8;
    std::vector<Attachment> attachments;
    uint64_t uses = 0;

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
    if (window == 0 || ! isOpaqueImage (picture) || ! connect())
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

    // Pixels the server can reach where they are: put from there, with no copy.
    if (const auto shared = sharedPixelsOf (picture); shared.segmentId >= 0)
    {
        const juce::Image::BitmapData source (picture, juce::Image::BitmapData::readOnly);

        if (auto& attachment = c.attachmentFor (shared, source.data); attachment.attached)
            if (const auto done = c.putShared (attachment.segment, source, picture.getBounds(), origin, region))
                return *done;
    }

    if (const auto result = c.makeRoomFor (picture.getWidth(), picture.getHeight()); result != Connection::Result::ok)
    {
        c.windowUsable = false;   // not tried again at every picture
        return fail (result);
    }

    const juce::Image::BitmapData source (picture, juce::Image::BitmapData::readOnly);

    if (source.pixelStride != 3 && source.pixelStride != 4)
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
            copyOpaqueRow (source.getPixelPointer (left, y), source.pixelStride, pixels + (size_t) y * stride + (size_t) left * 4, area.getWidth());

        XShmPutImage (c.display, c.window, c.gc, c.image, left, top, area.getX(), area.getY(),
                      (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), False);
    }

    return c.finishPut (trap);
}

bool XShmBlitter::Connection::finishPut (const ErrorTrap& trap)
{
    // The server has read the pixels once this returns, so the buffer is free for the next.
    XSync (display, False);

    if (trap.caughtAny())
    {
        const auto failed = window;
        releaseWindow();   // gone, or not what it said it was: JUCE paints it from now on
        window = failed;
        return false;
    }

    return true;
}

std::optional<bool> XShmBlitter::Connection::putShared (XShmSegmentInfo& sharedSegment, const juce::Image::BitmapData& source,
                                                        juce::Rectangle<int> bounds, juce::Point<int> origin,
                                                        const juce::RectangleList<int>& region)
{
    if (source.pixelStride != 4 || source.lineStride % 4 != 0)
        return std::nullopt;

    // An image over the whole segment, its rows as long as the picture's stride.
    auto* overSegment = XShmCreateImage (display, windowVisual, (unsigned int) windowDepth, ZPixmap, reinterpret_cast<char*> (source.data),
                                         &sharedSegment, (unsigned int) (source.lineStride / 4), (unsigned int) bounds.getHeight());

    if (overSegment == nullptr)
        return std::nullopt;

    const auto destroy = [overSegment]
    {
        overSegment->data = nullptr;   // the picture's, not Xlib's to free
        XDestroyImage (overSegment);
    };

    if (overSegment->bits_per_pixel != 32 || overSegment->byte_order != LSBFirst || overSegment->bytes_per_line != source.lineStride)
    {
        destroy();
        return std::nullopt;
    }

    const auto placed = bounds + origin;
    ErrorTrap trap;

    for (const auto& rectangle : region)
    {
        const auto area = rectangle.getIntersection (placed);

        if (! area.isEmpty())
            XShmPutImage (display, window, gc, overSegment, area.getX() - origin.x, area.getY() - origin.y, area.getX(), area.getY(),
                          (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), False);
    }

    const auto done = finishPut (trap);
    destroy();
    return done;
}
