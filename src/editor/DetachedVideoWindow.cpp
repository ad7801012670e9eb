/*
 * Opens the picture in its own native window that stays above other windows. The constructor shows
 * the display's component without owning it, places the window by passing the editor's saved
 * detached bounds through placeOnScreens, puts it on the desktop and raises it over the host
 * window with the Linux helper. The close button hands control back through onClose. The
 * destructor stores the windowed bounds with the editor before letting go of the content. While
 * full screen is on, both border overrides return empty borders so the picture fills the screen.
 */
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

    // The primary display goes in first because placeOnScreens treats index 0 as the main screen
    // when the saved bounds reach no screen.
    juce::Array<juce::Rectangle<int>> screens;
    const auto& displays = juce::Desktop::getInstance().getDisplays();

    if (const auto* main = displays.getPrimaryDisplay())
        screens.add (main->userArea);

    for (const auto& display : displays.displays)
        if (! display.isMain)
            screens.add (display.userArea);

    const auto placed = placeOnScreens (editor.getDetachedBounds(), screens);

    // Empty only for saved bounds without a size, such as a project that never detached the
    // picture; those open at a default 800 by 500, centred.
    if (placed.isEmpty())
        centreWithSize (800, 500);
    else
        setBounds (placed);

    addToDesktop();
    setVisible (true);
    toFront (true);

    // A peer exists only once addToDesktop has run, so the raise over the host has to come after
    // it.
    if (auto* peer = getPeer())
        DetachedWindowLinux::raiseAboveHostWindow (peer->getNativeHandle());
}

DetachedVideoWindow::~DetachedVideoWindow()
{
    // Runs first, while the window and its full-screen state can still be read, so the editor
    // keeps the windowed bounds.
    saveBounds();
    // Detaches the display's component, which this window never owned, before the base class is
    // destroyed.
    setContentNonOwned (nullptr, false);
    onClose = nullptr;
}

juce::String DetachedVideoWindow::windowTitle()
{
    return juce::String (juce::CharPointer_UTF8 ("Tessarine VST \xe2\x80\x94 Video"));
}

juce::Rectangle<int> DetachedVideoWindow::placeOnScreens (juce::Rectangle<int> saved,
                                                          const juce::Array<juce::Rectangle<int>>& screens)
{
    // Zero or negative size means nothing was saved; the caller then centres a default size.
    if (saved.getWidth() <= 0 || saved.getHeight() <= 0)
        return {};

    // With no screen known, the saved position is kept and only the size is capped at 800 by 500.
    if (screens.isEmpty())
        return saved.withSize (juce::jmin (saved.getWidth(), 800), juce::jmin (saved.getHeight(), 500));

    // Less than this much of a window on a screen cannot be grabbed to move it back.
    constexpr int reachable = 64;
    const juce::Rectangle<int>* best = nullptr;
    juce::int64 bestOverlap = 0;

    for (const auto& screen : screens)
    {
        const auto common = screen.getIntersection (saved);

        // A screen counts only if the overlap is at least 64 px each way, or the whole side for
        // smaller windows. For example, a 1000 px wide window at x 1880 on a 1920 px screen
        // overlaps by only 40 px and is skipped.
        if (common.getWidth() >= juce::jmin (reachable, saved.getWidth())
            && common.getHeight() >= juce::jmin (reachable, saved.getHeight())
            && (juce::int64) common.getWidth() * common.getHeight() > bestOverlap)
        {
            best = &screen;
            bestOverlap = (juce::int64) common.getWidth() * common.getHeight();
        }
    }

    if (best == nullptr)
    {
        const auto& main = screens.getReference (0);
        return main.withSizeKeepingCentre (juce::jmin (saved.getWidth(), main.getWidth()),
                                           juce::jmin (saved.getHeight(), main.getHeight()));
    }

    if (best->contains (saved))
        return saved;

    // The window is shrunk to the screen, then moved onto it. For example, saved (1800, 100, 400,
    // 300) on a 1920 by 1080 screen keeps its size and moves to x 1520.
    return saved.withSize (juce::jmin (saved.getWidth(), best->getWidth()), juce::jmin (saved.getHeight(), best->getHeight()))
        .constrainedWithin (*best);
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
    // Without a native window there is nothing to make full screen.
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
