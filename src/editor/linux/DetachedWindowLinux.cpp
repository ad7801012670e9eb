#include "editor/linux/DetachedWindowLinux.h"

namespace
{
// The windowed bounds and title bar height of a window in full screen, kept on the window
// itself so that they go with it.
const juce::Identifier windowedBoundsKey { "tessarineWindowedBounds" };
const juce::Identifier titleBarHeightKey { "tessarineTitleBarHeight" };

juce::Component* windowFor (void* nativeHandle)
{
    if (nativeHandle == nullptr)
        return nullptr;

    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i); peer != nullptr && peer->getNativeHandle() == nativeHandle)
            return &peer->getComponent();

    return nullptr;
}

void enterFullScreen (juce::Component& window)
{
    auto& properties = window.getProperties();
    properties.set (windowedBoundsKey, window.getBounds().toString());

    // A window manager only maximises a window with a native title bar; covering the display
    // takes a window without one. Leaving the native title bar re-creates the native window,
    // which keeps the window's always-on-top flag.
    if (auto* resizable = dynamic_cast<juce::ResizableWindow*> (&window))
        resizable->setUsingNativeTitleBar (false);

    if (auto* document = dynamic_cast<juce::DocumentWindow*> (&window))
    {
        properties.set (titleBarHeightKey, document->getTitleBarHeight());
        document->setTitleBarHeight (0);
    }

    const auto& displays = juce::Desktop::getInstance().getDisplays();

    if (const auto* display = displays.getDisplayForRect (window.getScreenBounds()))
        window.setBounds (display->totalArea);

    window.toFront (false);
}

void leaveFullScreen (juce::Component& window)
{
    auto& properties = window.getProperties();
    const auto windowed = juce::Rectangle<int>::fromString (properties[windowedBoundsKey].toString());
    const auto titleBarHeight = (int) properties.getWithDefault (titleBarHeightKey, 26);
    properties.remove (windowedBoundsKey);
    properties.remove (titleBarHeightKey);

    if (auto* document = dynamic_cast<juce::DocumentWindow*> (&window))
        document->setTitleBarHeight (juce::jmax (0, titleBarHeight));

    if (auto* resizable = dynamic_cast<juce::ResizableWindow*> (&window))
        resizable->setUsingNativeTitleBar (true);

    if (! windowed.isEmpty())
        window.setBounds (windowed);

    window.toFront (false);
}
} // namespace

namespace DetachedWindowLinux
{
void raiseAboveHostWindow (void* nativeHandle)
{
    auto* window = windowFor (nativeHandle);

    if (window == nullptr)
        return;

    // On X11 a window's "above" state is fixed when its native window is made, so changing it
    // re-creates the native window; a window made always-on-top only needs bringing forward.
    if (! window->isAlwaysOnTop())
        window->setAlwaysOnTop (true);

    window->toFront (false);
}

void toggleFullScreenOwnSpace (void* nativeHandle)
{
    auto* window = windowFor (nativeHandle);

    if (window == nullptr)
        return;

    if (isFullScreen (*window))
        leaveFullScreen (*window);
    else
        enterFullScreen (*window);
}

bool isFullScreen (const juce::Component& window)
{
    return window.getProperties().contains (windowedBoundsKey);
}

juce::Rectangle<int> windowedBounds (const juce::Component& window)
{
    if (! isFullScreen (window))
        return window.getBounds();

    return juce::Rectangle<int>::fromString (window.getProperties()[windowedBoundsKey].toString());
}
} // namespace DetachedWindowLinux
