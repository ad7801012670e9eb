/*
 * Tests the custom widgets and look-and-feel by rendering them into images and checking pixels
 * against the palette, alongside direct calls to their helpers. Small helpers compare colours
 * within a per-channel tolerance, search an area for a colour, snapshot a component and deliver a
 * synthetic mouse release. The header bar tests cover caption rounding, layout, and whether a
 * timecode or rate change stays inside the readout area it repaints. The remaining tests cover
 * font sizing and button faces, plus hit testing, toggling and drawing for the segmented control
 * and icon button.
 */
#include "ui/HeaderBar.h"
#include "ui/IconButton.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/SegmentedControl.h"
#include "ui/TessarineLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

// Lets failure messages show colours as ARGB hex.
namespace juce
{
// Google Test finds this printer through argument-dependent lookup in juce, so a failed colour
// comparison prints readable hex instead of raw bytes.
void PrintTo (const Colour& c, std::ostream* os)
{
    *os << c.toDisplayString (true);
}
} // namespace juce

namespace
{
// Each of the four channels may differ by at most tolerance steps, inclusive.
bool isNear (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance
        && std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance;
}

// Anti-aliased text rarely lands exactly on a palette value, so "shows colour c" means some
// pixel of the area is within a few steps of it.
bool areaContains (const juce::Image& image, juce::Rectangle<int> area, juce::Colour c, int tolerance = 3)
{
    // Clipping first keeps getPixelAt inside the image when an area runs past its edges.
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (isNear (image.getPixelAt (x, y), c, tolerance))
                return true;

    return false;
}

juce::Image snapshotOf (juce::Component& c)
{
    // Renders the component and its children at scale 1 into an image of its own size, so pixel
    // coordinates match component coordinates.
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// A release as JUCE delivers it to the component that took the press.
void releaseAt (juce::Component& c, juce::Point<float> position)
{
    const auto now = juce::Time::getCurrentTime();
    // Both the event component and the originator are c, with one click and no modifiers; mouseUp
    // is then called directly, so no press and no desktop dispatch comes first.
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), position,
                              juce::ModifierKeys(),
                              juce::MouseInputSource::defaultPressure,
                              juce::MouseInputSource::defaultOrientation,
                              juce::MouseInputSource::defaultRotation,
                              juce::MouseInputSource::defaultTiltX,
                              juce::MouseInputSource::defaultTiltY,
                              &c, &c, now, position, now, 1, false);
    c.mouseUp (e);
}
} // namespace

//==============================================================================
TEST (HeaderBar, CaptionShowsRateRoundedToNearestEven)
{
    struct Case
    {
        double rate;
        const char* expected;
    };

    // Zero, negative and NaN rates all give the bare caption with no rate.
    const Case cases[] = {
        { 23.976, "TIMECODE - 24 FPS" },
        { 29.97, "TIMECODE - 30 FPS" },
        { 25.0, "TIMECODE - 25 FPS" },
        { 24.5, "TIMECODE - 24 FPS" },  // halves go to the even neighbour
        { 25.5, "TIMECODE - 26 FPS" },
        { 0.0, "TIMECODE" },
        { -25.0, "TIMECODE" },
        { std::numeric_limits<double>::quiet_NaN(), "TIMECODE" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate, 3));
        EXPECT_EQ (HeaderBar::captionFor (c.rate), juce::String (c.expected));
    }
}

TEST (HeaderBar, PaintsGradientRuleMarkAndAmberTimecode)
{
    HeaderBar header;
    header.setSize (900, 52);
    header.setTimecode ("01:02:03:04");
    header.setFps (25.0);

    const auto image = snapshotOf (header);

    // x = 400 lies between the subtitle and the timecode: nothing but the background there.
    EXPECT_TRUE (isNear (image.getPixelAt (400, 0), Palette::panelTop, 1));
    // Rows 0 and 50 check the two ends of the vertical gradient within one step for rounding; row
    // 51 is the bottom rule and must match exactly.
    EXPECT_TRUE (isNear (image.getPixelAt (400, 50), Palette::panel, 1));
    EXPECT_EQ (image.getPixelAt (400, 51), Palette::panelBorder);

    // In the 900 px header, the mark lies within x 14 to 42 and the timecode within x 666 to 886.
    EXPECT_TRUE (areaContains (image, { 14, 0, 28, 52 }, Palette::accent)) << "diamond mark";
    EXPECT_TRUE (areaContains (image, { 666, 8, 220, 27 }, Palette::accent)) << "timecode";

    // The digits sit centred in the upper three quarters, the grey caption below them.
    EXPECT_TRUE (areaContains (image, { 666, 8, 220, 8 }, Palette::accent)) << "upper part of the digits";
    EXPECT_TRUE (areaContains (image, { 666, 26, 220, 9 }, Palette::accent)) << "lower part of the digits";
    EXPECT_TRUE (areaContains (image, { 666, 35, 220, 9 }, Palette::textSecondary, 20)) << "caption";

    // Amber belongs to the mark and the timecode only: title, subtitle and caption are grey.
    EXPECT_FALSE (areaContains (image, { 44, 0, 600, 52 }, Palette::accent, 40));
    // A tolerance of 40 rules out even faint amber in the grey caption.
    EXPECT_FALSE (areaContains (image, { 666, 35, 220, 9 }, Palette::accent, 40)) << "caption";
}

TEST (HeaderBar, ANewTimecodeOrRateRepaintsEveryPixelItChanges)
{
    // The setters repaint only the readout; a pixel that changes outside it would stay stale
    // on screen. Long texts and narrow headers are where the text comes closest to its edge.
    struct Case
    {
        int width;
        juce::String before, after;
        double fpsBefore, fpsAfter;
    };

    // The cases are a full change of digits, an unchanged timecode where only the rate and so the
    // caption change, an overlong text with a four-digit rate, and two narrow headers.
    const Case cases[] = { { 900, "00:00:00:00", "23:59:59:23", 25.0, 25.0 },
                           { 900, "01:02:03:04", "01:02:03:04", 0.0, 59.94 },
                           { 900, "00:00:00:00", "WWWWWWWWWWWWWWWWWWWWWWWW", 23.976, 1000.0 },
                           { 400, "00:00:00:00", "00:00:00:01", 25.0, 25.0 },   // readout over the subtitle
                           { 240, "88:88:88:88", "11:11:11:11", 30.0, 0.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.after + " at " + juce::String (c.width));
        HeaderBar header;
        header.setSize (c.width, 52);
        header.setTimecode (c.before);
        header.setFps (c.fpsBefore);
        const auto before = snapshotOf (header);

        header.setTimecode (c.after);
        header.setFps (c.fpsAfter);
        const auto after = snapshotOf (header);
        const auto readout = header.readoutArea();

        juce::RectangleList<int> changed;

        // Each pixel that differs between the snapshots is added as a 1 by 1 rectangle, so the
        // list's bounds are the smallest box around all the changes.
        for (int y = 0; y < 52; ++y)
            for (int x = 0; x < c.width; ++x)
                if (before.getPixelAt (x, y) != after.getPixelAt (x, y))
                    changed.add ({ x, y, 1, 1 });

        // Each case must change something, or the containment check below would pass vacuously.
        EXPECT_FALSE (changed.isEmpty());
        EXPECT_TRUE (readout.contains (changed.getBounds()))
            << "changed " << changed.getBounds().toString() << ", repainted " << readout.toString();

        // What the screen shows: the old picture with only the readout painted again.
        auto screen = before.createCopy();
        {
            // Painting the whole component, clipped to the readout, over the old snapshot mimics a
            // repaint of only the invalidated area.
            juce::Graphics g (screen);
            g.reduceClipRegion (readout);
            header.paintEntireComponent (g, true);
        }

        int differing = 0;

        for (int y = 0; y < 52; ++y)
            for (int x = 0; x < c.width; ++x)
                if (screen.getPixelAt (x, y) != after.getPixelAt (x, y))
                    ++differing;

        EXPECT_EQ (differing, 0) << "pixels the partial repaint left different from a whole one";
    }
}

//==============================================================================
TEST (LookAndFeel, FontHeightsFollowButtonHeightUpToTheirCaps)
{
    TessarineLookAndFeel lf;
    juce::TextButton button;

    // The cases fit half the button height capped at 14: 24 px gives 12 and 10 px gives 5.
    const std::pair<int, float> textButtonCases[] = { { 40, 14.0f }, { 28, 14.0f }, { 24, 12.0f }, { 10, 5.0f } };

    for (const auto& [height, expected] : textButtonCases)
    {
        SCOPED_TRACE ("text button " + juce::String (height) + " px");
        EXPECT_FLOAT_EQ (lf.getTextButtonFont (button, height).getHeight(), expected);
    }

    // A toggle sizes its caption from the inset box, one pixel shorter than the component.
    const std::pair<int, float> toggleCases[] = { { 32, 13.0f }, { 20, 9.5f }, { 1, 0.0f }, { 0, 0.0f } };

    // The cases fit half the inset height, capped at 13 and never below zero: 20 px gives (20 − 1)
    // / 2 = 9.5, while 1 or 0 px give 0.
    for (const auto& [height, expected] : toggleCases)
    {
        SCOPED_TRACE ("toggle " + juce::String (height) + " px");
        EXPECT_FLOAT_EQ (TessarineLookAndFeel::toggleFontHeight (height), expected);
    }
}

TEST (LookAndFeel, ButtonFaceComesFromStateNotFromButtonColour)
{
    struct Case
    {
        bool toggled, down, highlighted;
        juce::Colour face, outline;
    };

    // A toggled button is amber whatever else holds, a pressed one fills with the border colour,
    // and hover alone changes only the face.
    const Case cases[] = {
        { true, true, true, Palette::accent, Palette::accent },
        { true, false, false, Palette::accent, Palette::accent },
        { false, true, true, Palette::controlBorder, Palette::controlBorder },
        { false, false, true, Palette::controlHover, Palette::controlBorder },
        { false, false, false, Palette::control, Palette::controlBorder },
    };

    TessarineLookAndFeel lf;
    juce::TextButton button ("Load");
    button.setSize (80, 28);

    // A colour set on the button itself must not show.
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::red);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("toggled ") + (c.toggled ? "1" : "0") + " down " + (c.down ? "1" : "0")
                      + " highlighted " + (c.highlighted ? "1" : "0"));

        EXPECT_EQ (TessarineLookAndFeel::faceColour (c.toggled, c.down, c.highlighted), c.face);

        button.setToggleState (c.toggled, juce::dontSendNotification);
        // A fresh transparent image for each case keeps one case's drawing out of the next.
        juce::Image image (juce::Image::ARGB, 80, 28, true);
        {
            juce::Graphics g (image);
            lf.drawButtonBackground (g, button, juce::Colours::red, c.highlighted, c.down);
        }

        // (40, 14) is the middle of the face and (40, 0) its top edge, where the outline lies.
        EXPECT_EQ (image.getPixelAt (40, 14), c.face);
        EXPECT_EQ (image.getPixelAt (40, 0), c.outline);
    }
}

TEST (LookAndFeel, ToggledMuteToggleDrawsAmberBoxWithDarkCaption)
{
    TessarineLookAndFeel lf;
    juce::ToggleButton mute ("MUTE");
    mute.setLookAndFeel (&lf);
    mute.setSize (70, 32);
    mute.setToggleState (true, juce::dontSendNotification);

    const auto image = snapshotOf (mute);
    mute.setLookAndFeel (nullptr);

    // (4, 16) is inside the box but left of the caption area tested below.
    EXPECT_EQ (image.getPixelAt (4, 16), Palette::accent) << "face";
    EXPECT_EQ (image.getPixelAt (35, 0), Palette::accent) << "outline";

    // The caption is dark on amber: no light text, and some pixels much darker than the face.
    const juce::Rectangle<int> captionArea (10, 6, 50, 20);
    EXPECT_FALSE (areaContains (image, captionArea, Palette::textPrimary, 40));

    // Starting from full brightness, the scan keeps the darkest perceived brightness in the
    // caption area, which must fall below half that of the amber.
    auto darkest = 1.0f;
    for (int y = captionArea.getY(); y < captionArea.getBottom(); ++y)
        for (int x = captionArea.getX(); x < captionArea.getRight(); ++x)
            darkest = juce::jmin (darkest, image.getPixelAt (x, y).getPerceivedBrightness());

    EXPECT_LT (darkest, Palette::accent.getPerceivedBrightness() * 0.5f);
}

//==============================================================================
TEST (SegmentedControl, HitTestUsesColumnInsideBounds)
{
    SegmentedControl control (juce::StringArray { "TIMECODE", "FRAME #" });
    control.setSize (167, 32);

    SegmentedControl empty { juce::StringArray() };
    empty.setSize (167, 32);

    struct Case
    {
        juce::Point<int> position;
        int expected;
    };

    // The box starts at x = 0.5 and each segment is 83 px wide.
    const Case cases[] = {
        { { 0, 0 }, 0 },      // the small negative quotient still counts as segment 0
        { { 83, 31 }, 0 },
        { { 84, 0 }, 1 },
        { { 166, 16 }, 1 },   // last pixel column
        { { -1, 16 }, -1 },
        { { 167, 16 }, -1 },
        { { 10, -1 }, -1 },
        { { 10, 32 }, -1 },
    };

    // E.g. x 83 gives (83 − 0.5) / 83 ≈ 0.99, which is segment 0, and x 84 gives about 1.006,
    // which is segment 1; anything outside 0..166 by 0..31 gives -1.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.position.toString());
        EXPECT_EQ (control.segmentAt (c.position), c.expected);
        // A control without segments has no columns, so every point misses.
        EXPECT_EQ (empty.segmentAt (c.position), -1);
    }
}

TEST (SegmentedControl, ReleaseTogglesSegmentUnderItAndReportsIt)
{
    SegmentedControl control (juce::StringArray { "TIMECODE", "FRAME #" });
    control.setSize (167, 32);

    std::vector<std::pair<int, bool>> calls;
    control.onToggle = [&calls] (int index, bool on) { calls.emplace_back (index, on); };

    // Programmatic changes never report, and an index out of range changes nothing.
    control.setSegmentOn (0, true);
    // Index 5 lies past both segments and must change nothing.
    control.setSegmentOn (5, true);
    EXPECT_TRUE (control.isSegmentOn (0));
    EXPECT_FALSE (control.isSegmentOn (1));
    EXPECT_FALSE (control.isSegmentOn (5));
    EXPECT_FALSE (control.isSegmentOn (-1));
    EXPECT_TRUE (calls.empty());

    // x 120 lies in segment 1 and turns it on; (166, 31), its bottom-right pixel, turns it off
    // again.
    releaseAt (control, { 120.0f, 16.0f });
    EXPECT_TRUE (control.isSegmentOn (1));
    releaseAt (control, { 166.0f, 31.0f });
    EXPECT_FALSE (control.isSegmentOn (1));

    releaseAt (control, { 200.0f, 16.0f }); // released outside: nothing
    EXPECT_TRUE (control.isSegmentOn (0));

    // Only the two releases on segment 1 were reported, not setSegmentOn or the release outside.
    const std::vector<std::pair<int, bool>> expected { { 1, true }, { 1, false } };
    EXPECT_EQ (calls, expected);

    // Without a callback, clicks still toggle.
    control.onToggle = nullptr;
    // (0, 0) still hits segment 0, which setSegmentOn had turned on, so the release turns it off.
    releaseAt (control, { 0.0f, 0.0f });
    EXPECT_FALSE (control.isSegmentOn (0));
}

TEST (SegmentedControl, ControlWithoutSegmentsIgnoresClicks)
{
    SegmentedControl control { juce::StringArray() };
    control.setSize (167, 32);

    auto called = false;
    control.onToggle = [&called] (int, bool) { called = true; };

    // With no segments, neither a release nor setSegmentOn(0) may call back or turn anything on.
    releaseAt (control, { 10.0f, 10.0f });
    control.setSegmentOn (0, true);

    EXPECT_FALSE (called);
    EXPECT_FALSE (control.isSegmentOn (0));

    // Only the outline is drawn.
    const auto image = snapshotOf (control);
    // The top edge carries the outline, while the middle stays fully transparent.
    EXPECT_EQ (image.getPixelAt (80, 0), Palette::controlBorder);
    EXPECT_EQ (image.getPixelAt (80, 16).getAlpha(), 0);
}

TEST (SegmentedControl, OnSegmentIsFilledWithAccentAndOthersAreNot)
{
    SegmentedControl control (juce::StringArray { "TIMECODE", "FRAME #" });
    control.setSize (167, 32);
    control.setSegmentOn (0, true);

    const auto image = snapshotOf (control);

    // (5, 5) lies inside the on segment 0, and x 83 is the separator between the two columns.
    EXPECT_EQ (image.getPixelAt (5, 5), Palette::accent);
    EXPECT_EQ (image.getPixelAt (83, 16), Palette::controlBorder) << "separator";
    // A tolerance of 40 rules out even faint amber anywhere in segment 1.
    EXPECT_FALSE (areaContains (image, { 84, 0, 83, 32 }, Palette::accent, 40));

    // The off segment shows its label in light text over what lies behind.
    EXPECT_TRUE (areaContains (image, { 84, 1, 82, 30 }, Palette::textPrimary, 40));
    // An off segment is not filled, so away from its label a pixel keeps zero alpha.
    EXPECT_EQ (image.getPixelAt (90, 5).getAlpha(), 0);
}

//==============================================================================
TEST (IconButton, DrawsFlatFaceAndIconRegardlessOfToggleState)
{
    IconButton button ("Detach", Icons::fullscreen);
    button.setSize (44, 32);

    // The expected box fits an inset of 0.3 of the 32 px height on every side: 9.6, giving 44 −
    // 19.2 = 24.8 wide and 32 − 19.2 = 12.8 high.
    const auto area = button.iconArea();
    EXPECT_FLOAT_EQ (area.getX(), 9.6f);
    EXPECT_FLOAT_EQ (area.getY(), 9.6f);
    EXPECT_FLOAT_EQ (area.getWidth(), 24.8f);
    EXPECT_FLOAT_EQ (area.getHeight(), 12.8f);

    const auto untoggled = snapshotOf (button);
    button.setToggleState (true, juce::dontSendNotification);
    const auto toggled = snapshotOf (button);

    EXPECT_EQ (untoggled.getPixelAt (22, 16), Palette::control) << "face between the brackets";
    EXPECT_EQ (untoggled.getPixelAt (22, 0), Palette::controlBorder) << "outline";
    // The bracket corners fall on the pixels covering the icon area's corners, at 9.6 and 34.4 by
    // 22.4.
    EXPECT_EQ (untoggled.getPixelAt (9, 9), Palette::textPrimary) << "top left bracket corner";
    EXPECT_EQ (untoggled.getPixelAt (34, 22), Palette::textPrimary) << "bottom right bracket corner";

    // ASSERT stops at the first differing pixel, so a failure reports one coordinate instead of
    // every pixel.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 44; ++x)
            ASSERT_EQ (toggled.getPixelAt (x, y), untoggled.getPixelAt (x, y)) << x << ", " << y;

    // Without a painter only the face is left.
    IconButton plain ("Plain", {});
    plain.setSize (44, 32);
    const auto bare = snapshotOf (plain);
    // With an empty painter, no light pixel appears inside the outline.
    EXPECT_FALSE (areaContains (bare, { 2, 2, 40, 28 }, Palette::textPrimary, 40));
}
