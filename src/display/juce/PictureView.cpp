#include "display/juce/PictureView.h"

#include "display/juce/OpaqueBlit.h"
#include "display/juce/PresentationLog.h"
#include "display/juce/UnobscuredArea.h"

#include <cmath>
#include <utility>

PictureView::PictureView()
{
    setOpaque (true);

    vblank = std::make_unique<juce::VBlankAttachment> (this, [this] { refresh(); });
}

PictureView::~PictureView()
{
    vblank.reset();
}

void PictureView::setPictureSource (void* newSource)
{
    auto* pictures = static_cast<PictureSource*> (newSource);

    if (pictures == source)
    {
        requestSize();
        return;
    }

    source = pictures;
    image = {};
    shownSerial = 0;
    requested = {};
    requestSize();

    if (source != nullptr)
        showCurrent();

    repaintWhole();
}

void PictureView::setBlanked (bool shouldBeBlanked)
{
    if (shouldBeBlanked == blanked)
        return;

    blanked = shouldBeBlanked;
    repaintWhole();
}

void PictureView::repaintWhole()
{
    paintedInPlace = false;
    repaint();
}

void PictureView::refresh()
{
    // Only while the view is on screen: a view that stops looking lets the player stop
    // converting pictures (a view taken out of its window may still hear its old peer).
    if (! isOnScreen())
    {
        paintedInPlace = false;   // shown again, the window is repainted before anything is put
        return;
    }

    poll();

    // What lies over a picture put onto the window is painted now, not at JUCE's next round,
    // so that the overlays (and the readouts) change with the picture; JUCE sends it to the
    // server as this refresh ends.
    if (std::exchange (coveredWaiting, false))
        if (auto* peer = getPeer())
            peer->performAnyPendingRepaintsNow();
}

bool PictureView::isOnScreen()
{
    auto* peer = getPeer();

    if (peer == nullptr)
        return false;

    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;

    // Whether the window is minimised or hidden is asked of the X server on the blitter's own
    // connection: at every refresh until it shows, then a few times a second.
    // Component::isShowing asks on JUCE's, at every refresh: that reads the input events
    // waiting there into Xlib's queue, where JUCE does not see them until more arrives, so a
    // click could go unanswered while the picture played.
    const auto window = (unsigned long) reinterpret_cast<uintptr_t> (peer->getNativeHandle());
    const auto now = juce::Time::getMillisecondCounter();

    if (! viewable || window != viewableWindow || now - viewableCheckedAt >= viewableCheckMs)
    {
        viewableWindow = window;
        viewableCheckedAt = now;
        viewable = blitter.isViewable (window);
    }

    return viewable;
}

void PictureView::poll()
{
    // Also catches a change of scale, which no resize reports (moving to another screen,
    // or into a window with another scale).
    requestSize();

    if (source != nullptr && source->serial() != shownSerial)
        showCurrent();
}

void PictureView::showCurrent()
{
    const auto before = pictureArea();

    auto picture = source->current();
    image = std::move (picture.image);
    shownSerial = picture.serial;

    if (onNewPicture)
        onNewPicture (picture.time);

    if (blanked)
        return;

    // A picture in the same place as the one before repaints only itself, not the bars
    // around it (a pixel more on each side for rounding from physical pixels).
    const auto after = pictureArea();

    if (after.isEmpty() || after != before)
        repaintWhole();
    else if (! putOntoWindow())
        repaint (after.expanded (1));
}

bool PictureView::putOntoWindow()
{
    auto* peer = getPeer();

    if (! paintedInPlace || peer == nullptr || peer->getNativeHandle() == nullptr)
        return false;

    auto& top = peer->getComponent();
    const auto scale = (float) peer->getPlatformScaleFactor() * top.getDesktopScaleFactor();

    if (top.isTransformed() || scale <= 0.0f)
        return false;

    // Where the picture lands in the window, which must be pixel for pixel.
    const auto area = fittedArea (physicalScale());
    const auto inWindow = (top.getLocalArea (this, area) * scale).toNearestInt();

    if (inWindow.getWidth() != image.getWidth() || inWindow.getHeight() != image.getHeight())
        return false;

    // Whatever lies over the picture (the overlays) keeps being painted by JUCE, picture and all.
    const auto areaInTop = top.getLocalArea (this, area.getSmallestIntegerContainer());
    juce::RectangleList<int> covered (areaInTop);
    covered.subtract (unobscuredArea (*this, area.getSmallestIntegerContainer()));

    juce::RectangleList<int> onWindow (inWindow);

    for (const auto& r : covered)
        onWindow.subtract ((r.toFloat() * scale).getSmallestIntegerContainer());

    const auto window = (unsigned long) reinterpret_cast<uintptr_t> (peer->getNativeHandle());

    if (! blitter.put (window, image, inWindow.getTopLeft(), onWindow))
        return false;

    PresentationLog::notePresented (shownSerial);

    for (const auto& r : covered)
        repaint (getLocalArea (&top, r));

    // Also what the new picture changed elsewhere in the window (a readout of its timecode).
    coveredWaiting = ! covered.isEmpty() || onNewPicture != nullptr;
    return true;
}

juce::Rectangle<int> PictureView::pictureArea() const
{
    if (! image.isValid())
        return {};

    return fittedArea (physicalScale()).toNearestInt();
}

juce::Rectangle<float> PictureView::fittedArea (float scale) const
{
    // Fitted and snapped to whole pixels in physical space, so that a picture made at the
    // requested size lands pixel for pixel.
    const auto physicalBounds = getLocalBounds().toFloat() * scale;
    const auto fitted = juce::RectanglePlacement (juce::RectanglePlacement::centred)
                            .appliedTo (image.getBounds().toFloat(), physicalBounds);
    return fitted.toNearestInt().toFloat() / scale;
}

float PictureView::physicalScale() const
{
    auto scale = juce::Component::getApproximateScaleFactorForComponent (this)
                 * juce::Desktop::getInstance().getGlobalScaleFactor();

    if (auto* peer = getPeer())
        scale *= (float) peer->getPlatformScaleFactor();

    return scale > 0.0f ? scale : 1.0f;
}

void PictureView::paint (juce::Graphics& g)
{
    if (blanked || ! image.isValid())
    {
        g.fillAll (juce::Colours::black);
        return;
    }

    PresentationLog::notePresented (shownSerial);
    paintedInPlace = true;

    const auto area = fittedArea (g.getInternalContext().getPhysicalPixelScaleFactor());

    // Only the bars are filled: every pixel painted twice costs as much again as the picture.
    {
        const juce::Graphics::ScopedSaveState bars (g);
        g.excludeClipRegion (juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (area.getX()), (int) std::ceil (area.getY()),
                                                                       (int) std::floor (area.getRight()),
                                                                       (int) std::floor (area.getBottom())));
        g.fillAll (juce::Colours::black);
    }

    // The player already scaled the picture to this view's physical size: drawn at its own
    // size this is a copy of its rows; anything else (a picture made before a resize, a
    // scaled display) is a quick stretch.
    const auto topLeft = area.getPosition().roundToInt();

    if (area == image.getBounds().toFloat() + topLeft.toFloat() && blitOpaquePicture (g, image, topLeft))
        return;

    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImage (image, area);
}

void PictureView::resized()
{
    paintedInPlace = false;
    requestSize();

    if (onResized)
        onResized (getWidth(), getHeight());
}

void PictureView::parentHierarchyChanged()
{
    paintedInPlace = false;
}

void PictureView::visibilityChanged()
{
    paintedInPlace = false;
}

void PictureView::requestSize()
{
    if (source == nullptr)
        return;

    const auto scale = physicalScale();
    const juce::Point<int> size { juce::roundToInt ((float) getWidth() * scale),
                                  juce::roundToInt ((float) getHeight() * scale) };

    // A view without area keeps the last request rather than asking for full-size pictures.
    if (size.x <= 0 || size.y <= 0 || size == requested)
        return;

    requested = size;
    source->setRequestedSize (size.x, size.y);
}
