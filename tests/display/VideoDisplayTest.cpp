/*
 * Tests the JUCE video display: the overlay boxes, how JuceVideoDisplay attaches to an engine and
 * switches its overlays and blanking, and how PictureView takes pictures from a PictureSource.
 * Pictures reach the view only when it polls. publish or publishDeferred leave a picture, or a
 * maker for one, in the source, and poll takes it, asking the source for the view's physical size.
 * Snapshots then show what the view painted. A display has no children until attach gives it an
 * engine, and after that it holds layersOverThePicture of them. EngineWithoutPicture has no
 * picture to give and is used to check the fallback to black.
 */
#include "display/juce/JuceVideoDisplay.h"
#include "plugin/Timecode.h"
#include "support/RecordingVideoEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>

namespace
{
const juce::Colour pictureColour { 0xFF3080C0 };
const juce::Colour black { 0xFF000000 };

juce::Image solidImage (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    image.clear (image.getBounds(), colour);
    return image;
}

// Every pixel different, so that a shifted or resampled picture shows.
juce::Image patternImage (int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) x, (juce::uint8) y, (juce::uint8) ((x * 7 + y * 13) & 0xff)));

    return image;
}

juce::Image snapshot (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

// The pixels of area whose channels differ from colour's by more than tolerance.
int pixelsOtherThan (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 0)
{
    // Compares each channel, alpha included, against the tolerance.
    const auto near = [&] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= tolerance; };
    int others = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto pixel = image.getPixelAt (x, y);

            if (! (near (pixel.getRed(), colour.getRed()) && near (pixel.getGreen(), colour.getGreen())
                   && near (pixel.getBlue(), colour.getBlue()) && near (pixel.getAlpha(), colour.getAlpha())))
                ++others;
        }
    }

    return others;
}

// What an attached display lays over its picture: the three text boxes and the cue layer's shapes.
constexpr int layersOverThePicture = 3 + CueGeometry::Shapes::maxStreamers + 1;

// An engine with no picture to give.
class EngineWithoutPicture final : public IVideoEngine
{
public:
    bool load (const juce::String&) override { return false; }
    double duration() const override { return 0.0; }
    double frameRate() const override { return 0.0; }
    bool isLoaded() const override { return false; }
    double currentTime() const override { return 0.0; }
    void updateTransport (double, bool, bool) override {}
    int readAudioBlock (float* const*, int, int numSamples, double) override { return numSamples; }
    void prepareAudio (double) override {}
    void* platformLayer() const override { return nullptr; }
    bool consumeSeekFlag() override { return false; }
    void flushAudioOnSeek() override {}
};
} // namespace

//==============================================================================
TEST (OverlayLayer, TextsShowTheClampedTimeAndTheNearestFrame)
{
    // A half frame rounds up: 0.02 s × 25 = 0.5 shows #1, while 1.98 s × 23.976 ≈ 47.47 shows #47.
    // Negative, NaN and infinite times show as 0 s and #0. With no rate, the frame box shows #--
    // and the timecode is formatted from the seconds alone.
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        double seconds, fps;
        double shownSeconds;
        const char* frame;
    };

    const Case cases[] = {
        { 1.0, 25.0, 1.0, "#25" },
        { 0.02, 25.0, 0.02, "#1" },         // half a frame goes up
        { 1.98, 23.976, 1.98, "#47" },      // 47.47 frames
        { -3.0, 25.0, 0.0, "#0" },
        { nan, 25.0, 0.0, "#0" },
        { inf, 25.0, 0.0, "#0" },
        { 10.0, 0.0, 10.0, "#--" },         // no rate: no frame number, timecode without frames
    };

    juce::Component host;
    host.setSize (640, 360);
    OverlayLayer overlay;
    overlay.attach (&host);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.seconds) + " s at " + juce::String (c.fps) + " fps");
        overlay.update (c.seconds, c.fps);
        EXPECT_EQ (overlay.frameBox()->getText(), juce::String (c.frame));
        // The timecode text must be exactly Timecode::format of the clamped time.
        EXPECT_EQ (overlay.timecodeBox()->getText(), Timecode::format (c.shownSeconds, c.fps));
    }
}

TEST (OverlayLayer, BoxesAreStyledHiddenAndLetClicksThrough)
{
    // Visibility and text set before there is a host: after attaching, both boxes still start
    // hidden.
    OverlayLayer overlay;
    overlay.setFrameVisible (true);   // nothing to show yet
    overlay.update (1.0, 25.0);

    juce::Component host;
    host.setSize (640, 360);
    overlay.attach (&host);

    for (auto* box : { overlay.timecodeBox(), overlay.frameBox() })
    {
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getParentComponent(), &host);
        EXPECT_FALSE (box->isVisible());
        EXPECT_NEAR (box->getFont().getHeightInPoints(), 14.0f, 0.01f);
        EXPECT_EQ (box->findColour (juce::Label::textColourId), juce::Colour (0xFFFFFF00));
        EXPECT_EQ (box->findColour (juce::Label::backgroundColourId), juce::Colour (0x73000000));
        EXPECT_EQ (box->getJustificationType(), juce::Justification (juce::Justification::centred));

        // Both flags start true, so reading false proves the call set them.
        bool children = true, self = true;
        box->getInterceptsMouseClicks (self, children);
        EXPECT_FALSE (self);
        EXPECT_FALSE (children);
    }

    overlay.setTimecodeVisible (true);
    EXPECT_TRUE (overlay.timecodeBox()->isVisible());
    EXPECT_FALSE (overlay.frameBox()->isVisible());

    overlay.setFrameVisible (true);
    overlay.setTimecodeVisible (false);
    EXPECT_FALSE (overlay.timecodeBox()->isVisible());
    EXPECT_TRUE (overlay.frameBox()->isVisible());
}

TEST (OverlayLayer, MovingToAnotherHostLeavesNothingBehind)
{
    juce::Component first, second;
    first.setSize (640, 360);
    second.setSize (320, 180);

    {
        // attach (nullptr) with no host leaves the host empty. Attaching the same host twice
        // reuses the same boxes, so the host still has three children. attach (nullptr) after that
        // is ignored, and the first host stays.
        OverlayLayer overlay;
        overlay.attach (nullptr);
        EXPECT_EQ (overlay.host(), nullptr);

        overlay.attach (&first);
        auto* timecode = overlay.timecodeBox();
        overlay.attach (&first);
        EXPECT_EQ (overlay.timecodeBox(), timecode);
        EXPECT_EQ (first.getNumChildComponents(), 3);

        overlay.attach (nullptr);
        EXPECT_EQ (overlay.host(), &first);

        overlay.attach (&second);
        EXPECT_EQ (first.getNumChildComponents(), 0);
        EXPECT_EQ (second.getNumChildComponents(), 3);
        // The boxes follow the new host's size: 320 - 8 - 100 = 212 and 180 - 8 - 22 = 150.
        EXPECT_EQ (overlay.frameBox()->getBounds(), juce::Rectangle<int> (212, 150, 100, 22));
        EXPECT_FALSE (overlay.frameBox()->isVisible());

        // detach is what actually removes the boxes and clears the host.
        overlay.detach();
        EXPECT_EQ (second.getNumChildComponents(), 0);
        EXPECT_EQ (overlay.host(), nullptr);

        overlay.attach (&first);
    }

    // The overlay was attached to first when it went out of scope, and its destruction took the
    // three boxes out of first.
    EXPECT_EQ (first.getNumChildComponents(), 0);   // the overlay's end takes its boxes along
}

//==============================================================================
TEST (VideoDisplay, OverlaysFollowTheViewsSize)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> timecode, frame;
    };

    // The boxes keep an 8 pixel margin. For a 640 wide view the frame box sits at x = 640 - 8 -
    // 100 = 532, and both sit at y = 360 - 8 - 22 = 330. In a 100 × 50 view this puts the frame
    // box at x = -8.
    const Case cases[] = {
        { 640, 360, { 8, 330, 130, 22 }, { 532, 330, 100, 22 } },
        { 1920, 1080, { 8, 1050, 130, 22 }, { 1812, 1050, 100, 22 } },
        { 100, 50, { 8, 20, 130, 22 }, { -8, 20, 100, 22 } },   // nothing is clamped
    };

    RecordingVideoEngine engine;
    JuceVideoDisplay display;
    display.attach (engine);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        display.component()->setSize (c.width, c.height);
        EXPECT_EQ (display.overlays().timecodeBox()->getBounds(), c.timecode);
        EXPECT_EQ (display.overlays().frameBox()->getBounds(), c.frame);
    }
}

TEST (VideoDisplay, AttachingAgainAddsNothingAndANewDisplayFindsThePictureInPlace)
{
    RecordingVideoEngine engine;
    engine.pictures.publish (solidImage (160, 90, pictureColour), 0.0);

    {
        JuceVideoDisplay display;
        auto& view = display.pictureView();
        // The picture view is itself the display's component, so the overlays and cues become its
        // children.
        EXPECT_EQ (display.component(), &view);

        display.attach (engine);
        display.setOverlayVisible (0, true);
        auto* timecode = display.overlays().timecodeBox();

        // A second attach to the same engine must leave the same boxes, the same count of layers
        // and the timecode box still shown.
        display.attach (engine);
        EXPECT_EQ (view.pictureSource(), &engine.pictures);
        EXPECT_EQ (view.getNumChildComponents(), layersOverThePicture);
        EXPECT_EQ (display.overlays().timecodeBox(), timecode);
        EXPECT_TRUE (timecode->isVisible());
    }

    // The source outlives the display and serves the next one.
    JuceVideoDisplay next;
    next.component()->setSize (160, 90);
    next.attach (engine);
    EXPECT_EQ (pixelsOtherThan (snapshot (*next.component()), { 0, 0, 160, 90 }, pictureColour), 0);
    EXPECT_EQ (next.component()->getNumChildComponents(), layersOverThePicture);
}

TEST (VideoDisplay, OnlyOverlaysZeroToTwoCanBeSwitched)
{
    RecordingVideoEngine engine;
    JuceVideoDisplay display;
    display.attach (engine);
    auto& overlays = display.overlays();

    struct Step
    {
        int index;
        bool visible, timecodeShown, frameShown, nextCutShown;
    };

    // Indexes 0, 1 and 2 switch the timecode, frame and next-cut boxes. Indexes 3 and -1 change
    // nothing, whether switching on or off.
    const Step steps[] = {
        { 3, true, false, false, false },  { -1, true, false, false, false }, { 0, true, true, false, false },
        { 1, true, true, true, false },    { 2, true, true, true, true },     { 3, false, true, true, true },
        { -1, false, true, true, true },   { 0, false, false, true, true },   { 1, false, false, false, true },
        { 2, false, false, false, false },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (juce::String (s.index) + (s.visible ? " on" : " off"));
        display.setOverlayVisible (s.index, s.visible);
        EXPECT_EQ (overlays.timecodeBox()->isVisible(), s.timecodeShown);
        EXPECT_EQ (overlays.frameBox()->isVisible(), s.frameShown);
        EXPECT_EQ (overlays.nextCutBox()->isVisible(), s.nextCutShown);
    }
}

TEST (OverlayLayer, TheNextCutBoxCountsFramesToTheNextCutFromThePictureOnShow)
{
    const std::vector<juce::int64> cuts { 50, 100, 225 };

    struct Case
    {
        double seconds;
        const char* text;
    };

    // 25 fps: picture 13 is 37 frames before the cut at 50; on a cut's picture, "CUT".
    const Case cases[] = {
        { 13 / 25.0, "CUT in 37" }, { 49 / 25.0, "CUT in 1" }, { 50 / 25.0, "CUT" },
        { 50.5 / 25.0, "CUT" }, { 51 / 25.0, "CUT in 49" }, { 225 / 25.0, "CUT" }, { 226 / 25.0, "" },
        { -1.0, "CUT in 50" },
    };

    RecordingVideoEngine engine;
    JuceVideoDisplay display;
    display.attach (engine);
    display.setCuts (cuts);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        display.update (c.seconds, 25.0);
        EXPECT_EQ (display.overlays().nextCutBox()->getText(), juce::String (c.text));
    }
}

TEST (VideoDisplay, BeforeAttachingOnlyBlackShowsAndNothingSticks)
{
    RecordingVideoEngine engine;
    engine.pictures.publish (solidImage (160, 90, pictureColour), 0.0);

    JuceVideoDisplay display;
    auto& view = *display.component();
    view.setSize (160, 90);

    // Every call made before attaching must leave no children and no trace on the black view.
    display.update (1.0, 25.0);
    display.setBlanked (true);
    display.setOverlayVisible (0, true);
    display.layout (160, 90);

    EXPECT_EQ (view.getNumChildComponents(), 0);
    EXPECT_EQ (pixelsOtherThan (snapshot (view), view.getLocalBounds(), black), 0);

    // The blanking asked for before there was a picture does not hide it afterwards.
    display.attach (engine);
    EXPECT_EQ (pixelsOtherThan (snapshot (view), view.getLocalBounds(), pictureColour), 0);
    // The timecode visibility asked for before attaching does not carry over either.
    EXPECT_FALSE (display.overlays().timecodeBox()->isVisible());
}

TEST (VideoDisplay, AnEngineWithoutPictureShowsBlack)
{
    EngineWithoutPicture engine;
    JuceVideoDisplay display;
    auto& view = display.pictureView();
    view.setSize (400, 300);

    // Attaching to an engine with no picture still adds the overlay and cue children, but leaves
    // no source and no picture area.
    display.attach (engine);
    view.poll();
    // Blanking and unblanking must not bring up anything other than black.
    display.setBlanked (true);
    display.setBlanked (false);

    EXPECT_EQ (view.pictureSource(), nullptr);
    EXPECT_TRUE (view.pictureArea().isEmpty());
    EXPECT_EQ (pixelsOtherThan (snapshot (view), view.getLocalBounds(), black), 0);
    EXPECT_EQ (view.getNumChildComponents(), layersOverThePicture);
}

TEST (VideoDisplay, WidePictureGetsBarsAboveAndBelowAndBlankingHidesIt)
{
    RecordingVideoEngine engine;
    engine.pictures.publish (solidImage (160, 90, pictureColour), 0.0);

    JuceVideoDisplay display;
    auto& view = display.pictureView();
    display.attach (engine);
    view.setSize (400, 300);
    view.poll();

    // 16:9 inside 4:3: 400 × 225, with 37.5 px of black above and below.
    EXPECT_EQ (view.pictureArea(), juce::Rectangle<int> (0, 38, 400, 225));

    const auto shown = snapshot (view);
    // Rows 37 and 38 and the picture's last rows are left out of the checks, as the picture's
    // edges may blend with the black.
    EXPECT_EQ (pixelsOtherThan (shown, { 0, 0, 400, 37 }, black), 0);
    // A picture made for another size is stretched, which may soften its outermost pixels.
    EXPECT_EQ (pixelsOtherThan (shown, { 0, 39, 400, 222 }, pictureColour, 4), 0);
    EXPECT_EQ (pixelsOtherThan (shown, { 0, 264, 400, 36 }, black), 0);

    struct Step
    {
        bool blanked, pictureShown;
    };

    // Blanking twice checks that a repeated blank still hides the picture; the last step shows it
    // again.
    const Step steps[] = { { true, false }, { true, false }, { false, true } };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.blanked ? "blanked" : "shown");
        display.setBlanked (s.blanked);
        EXPECT_EQ (view.isBlanked(), s.blanked);

        const auto shownNow = snapshot (view);
        EXPECT_EQ (shownNow.getPixelAt (200, 150), s.pictureShown ? pictureColour : black);
        EXPECT_EQ (pixelsOtherThan (shownNow, { 0, 0, 400, 37 }, black), 0);

        if (! s.pictureShown)
        {
            EXPECT_EQ (pixelsOtherThan (shownNow, view.getLocalBounds(), black), 0);
        }
    }
}

//==============================================================================
TEST (PictureView, APictureOfTheRequestedSizeLandsPixelForPixel)
{
    // The view is used on its own, without a display. setPictureSource passes the view's size to
    // the source as its first request.
    PictureSource source;
    PictureView view;
    view.setSize (400, 300);
    view.setPictureSource (&source);
    ASSERT_EQ (source.requestedSize(), juce::Point<int> (400, 300));

    // What the player makes for that request.
    const auto fitted = PictureSource::fitInside ({ 1920, 1080 }, source.requestedSize());
    const auto picture = patternImage (fitted.x, fitted.y);
    source.publish (picture, 0.0);
    view.poll();

    const auto area = view.pictureArea();
    ASSERT_EQ (area.getWidth(), picture.getWidth());
    ASSERT_EQ (area.getHeight(), picture.getHeight());

    const auto shown = snapshot (view);
    int differing = 0;

    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            if (shown.getPixelAt (area.getX() + x, area.getY() + y) != picture.getPixelAt (x, y))
                ++differing;

    EXPECT_EQ (differing, 0);
}

TEST (PictureView, PollingPicksUpEachNewPictureOnceAtTheViewsSize)
{
    PictureSource source;
    PictureView view;
    view.setSize (320, 180);
    view.setPictureSource (&source);
    view.poll();
    EXPECT_FALSE (view.currentImage().isValid());

    // The maker counts how often it runs and records the size it was asked for.
    int made = 0;
    juce::Point<int> askedFor;
    source.publishDeferred ([&] (juce::Point<int> asked)
    {
        ++made;
        askedFor = asked;
        return solidImage (asked.x, asked.y, pictureColour);
    }, 1.0);

    EXPECT_EQ (made, 0);   // nothing happens between polls

    for (int i = 0; i < 3; ++i)
        view.poll();

    // However many polls follow, the deferred picture is made once, at the view's size.
    EXPECT_EQ (made, 1);
    EXPECT_EQ (askedFor, juce::Point<int> (320, 180));
    EXPECT_EQ (view.currentImage().getWidth(), 320);

    const auto held = view.currentImage();
    view.poll();
    // JUCE's Image == compares shared pixel data, so this checks that polling again holds the very
    // same image rather than making a new one.
    EXPECT_TRUE (view.currentImage() == held);

    source.publish (solidImage (16, 9, juce::Colours::red), 2.0);
    view.poll();
    // A picture published directly is used at its own size, with no request involved.
    EXPECT_EQ (view.currentImage().getWidth(), 16);

    // Blanking the source clears the view's image, and the view paints black.
    source.blank();
    view.poll();
    EXPECT_FALSE (view.currentImage().isValid());
    EXPECT_EQ (pixelsOtherThan (snapshot (view), view.getLocalBounds(), black), 0);
}

TEST (PictureView, RequestsItsPhysicalSizeAsSizeAndScaleChange)
{
    PictureSource source;
    juce::Component parent;
    parent.setSize (1000, 1000);

    PictureView view;
    parent.addAndMakeVisible (view);
    view.setSize (400, 300);
    view.setPictureSource (&source);
    EXPECT_EQ (source.requestedSize(), juce::Point<int> (400, 300));

    view.setSize (200, 100);
    EXPECT_EQ (source.requestedSize(), juce::Point<int> (200, 100));

    // A scale change reports no resize; the next poll asks again.
    parent.setTransform (juce::AffineTransform::scale (2.0f));
    view.poll();
    EXPECT_EQ (source.requestedSize(), juce::Point<int> (400, 200));

    // The picture the player makes for that request fills the view without stretching.
    source.publish (patternImage (400, 200), 0.0);
    view.poll();
    // 400 × 200 physical pixels fill the 200 × 100 logical view exactly.
    EXPECT_EQ (view.pictureArea(), juce::Rectangle<int> (0, 0, 200, 100));

    // A view with no area keeps the last request instead of asking for full-size pictures.
    view.setSize (0, 0);
    EXPECT_EQ (source.requestedSize(), juce::Point<int> (400, 200));
}

// Built without modal loops, as the plug-in is: this is the step JUCE's loop is made of.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

TEST (PictureView, LooksAtItsPicturesOnlyWhileOnScreen)
{
    // The view polls at the display's refresh while in a window and visible; hidden or taken
    // out of its window it stops, so that the player stops making pictures for it.
    const auto runMessagesFor = [] (double seconds)
    {
        // Dispatches pending messages until the time is up, sleeping 1 ms whenever the queue is
        // empty so the loop does not spin.
        const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;

        while (juce::Time::getMillisecondCounterHiRes() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    };

    PictureSource source;
    int made = 0;
    const auto publish = [&]
    {
        // Each call leaves a new deferred picture whose maker counts its runs; a step's count
        // rises only if the view polls while on screen.
        source.publishDeferred ([&] (juce::Point<int> asked)
        {
            ++made;
            return solidImage (asked.x, asked.y, pictureColour);
        }, (double) made);
    };

    juce::Component window;
    window.setBounds (100, 100, 320, 180);
    PictureView view;
    window.addAndMakeVisible (view);
    view.setBounds (window.getLocalBounds());
    view.setPictureSource (&source);
    // Putting the window on the desktop gives it a real peer, so the view is truly on screen.
    window.addToDesktop (0);
    window.setVisible (true);

    struct Step
    {
        const char* what;
        std::function<void()> change;
        int madeAfter;
    };

    const Step steps[] = {
        { "in a window on screen", [] {}, 1 },
        { "hidden", [&] { view.setVisible (false); }, 1 },
        { "shown again", [&] { view.setVisible (true); }, 2 },
        { "its window hidden", [&] { window.setVisible (false); }, 2 },
        { "its window shown again", [&] { window.setVisible (true); }, 3 },
        { "taken out of its window", [&] { window.removeChildComponent (&view); }, 3 },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.change();
        publish();
        // A quarter second of messages is long enough for a visible view to poll at least once.
        runMessagesFor (0.25);
        EXPECT_EQ (made, step.madeAfter);
    }

    // Taken off the desktop before the window is destroyed.
    window.removeFromDesktop();
}
