#include "editor/DetachedVideoWindow.h"

#include "editor/PluginEditor.h"
#include "editor/linux/DetachedWindowLinux.h"

DetachedVideoWindow::DetachedVideoWindow (juce::Component* content, std::function<void()> onCloseAction, VideoVstEditor& owner)
    : juce::DocumentWindow (windowTitle(), juce::Colours::black, juce::DocumentWindow::allButtons, false),
      editor (owner),
      onClose (std::move (onCloseAction))
{
    // Set before the window goes on the desktop: on X11 the "above" state is fixed when the
    // native window is made.
    setAlwaysOnTop (true);

    setUsingNativeTitleBar (true);
    setResizable (true, false);
    setContentNonOwned (content, true);

    const auto saved = editor.getDetachedBounds();

    if (saved.getWidth() <= 0 || saved.getHeight() <= 0)
        centreWithSize (800, 500);
    else
        setBounds (saved);

    addToDesktop();
    setVisible (true);
    toFront (true);

    if (auto* peer = getPeer())
        DetachedWindowLinux::raiseAboveHostWindow (peer->getNativeHandle());
}

DetachedVideoWindow::~DetachedVideoWindow()
{
    saveBounds();
    setContentNonOwned (nullptr, false);
    onClose = nullptr;
}

juce::String DetachedVideoWindow::windowTitle()
{
    return juce::String (juce::CharPointer_UTF8 ("Tessarine VST \xe2\x80\x94 Video"));
}

void DetachedVideoWindow::closeButtonPressed()
{
    // The action destroys this window, so it runs from a copy and nothing of the window is
    // touched afterwards.
    if (auto action = onClose)
        action();
}

void DetachedVideoWindow::toggleFullScreen()
{
    if (auto* peer = getPeer())
        DetachedWindowLinux::toggleFullScreenOwnSpace (peer->getNativeHandle());
}

bool DetachedVideoWindow::isShowingFullScreen() const
{
    return DetachedWindowLinux::isFullScreen (*this);
}

void DetachedVideoWindow::saveBounds()
{
    // A window closed in full screen reopens as the window it was, not the size of the screen.
    editor.setDetachedBounds (DetachedWindowLinux::windowedBounds (*this));
}

juce::BorderSize<int> DetachedVideoWindow::getBorderThickness()
{
    return isShowingFullScreen() ? juce::BorderSize<int>() : juce::DocumentWindow::getBorderThickness();
}

juce::BorderSize<int> DetachedVideoWindow::getContentComponentBorder()
{
    return isShowingFullScreen() ? juce::BorderSize<int>() : juce::DocumentWindow::getContentComponentBorder();
}
