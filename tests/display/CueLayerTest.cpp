/*
 * Tests where the cue layer draws streamers and punches over the picture, picture by picture.
 * CueRig loads an engine, attaches a JuceVideoDisplay at a given size and keeps one plain picture
 * of that size. show publishes that picture with frame / fps as its time, polls the view so it
 * takes the picture, and snapshots the whole component, so each shot shows the cues for exactly
 * one picture. The cues are drawn in white, and isCue picks them out as pixels whose red, green
 * and blue are all above 200.
 */
#include "display/juce/CueLayer.h"
#include "display/juce/JuceVideoDisplay.h"
#include "plugin/VideoTimecode.h"
#include "support/RecordingVideoEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
const juce::Colour pictureColour { 0xFF203040 };

bool isCue (juce::Colour c)
{
    return c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200;
}

/** A display showing a loaded engine's pictures, each a plain colour, rendered off screen. */
struct CueRig
{
    // The picture is made at the view's size, so it fills the view and no letterbox bars move the
    // cues.
    CueRig (int width = 640, int height = 360)
    {
        engine.load ("clip.mov");
        display.component()->setSize (width, height);
        display.attach (engine);
        picture = juce::Image (juce::Image::ARGB, width, height, true);
        picture.clear (picture.getBounds(), pictureColour);
    }

    /** Shows picture frame of a video at fps, as the player publishes it. */
    juce::Image show (juce::int64 frame, double fps)
    {
        engine.pictures.publish (picture, (double) frame / fps);
        display.pictureView().poll();
        // Snapshot at scale 1, so snapshot pixels are view pixels.
        return display.component()->createComponentSnapshot (display.component()->getLocalBounds(), true, 1.0f);
    }

    /** The cue pixels' first and last column in a row, or nothing. */
    static std::optional<juce::Range<int>> cueColumns (const juce::Image& shot, int y)
    {
        // Scans one row and returns the half-open range [first, last + 1). For example, cue pixels
        // in columns 600 to 639 give 600..640, so a bar that touches the right edge of a 640 wide
        // view ends at 640.
        int first = -1, last = -1;

        for (int x = 0; x < shot.getWidth(); ++x)
            if (isCue (shot.getPixelAt (x, y)))
            {
                if (first < 0)
                    first = x;

                last = x;
            }

        if (first < 0)
            return std::nullopt;

        return juce::Range<int> (first, last + 1);
    }

    RecordingVideoEngine engine;
    JuceVideoDisplay display;
    juce::Image picture;
};

juce::int64 frameOf (double seconds, double fps)
{
    return VideoTimecode::frameIndex (seconds, fps);
}
} // namespace

//==============================================================================
TEST (CuesOnThePicture, TheStreamerCrossesFromTheLeftEdgeToTheRightEdgeOnTheHitFrameAndThePunchShowsOnItAndTheNext)
{
    struct Rate
    {
        const char* name;
        double fps;
    };

    const Rate rates[] = { { "23.976", 24000.0 / 1001.0 }, { "25", 25.0 }, { "29.97 drop-frame", 30000.0 / 1001.0 }, { "59.94", 60000.0 / 1001.0 } };
    const double lengths[] = { 1.0, 2.0, 4.0 };

    CueRig rig;
    const auto width = 640.0;
    // The bar width the layer uses for a full 640 × 360 view; positions below are measured against
    // it.
    const auto barWidth = CueGeometry::streamerWidth ({ 0.0f, 0.0f, 640.0f, 360.0f });
    const auto streamerRow = 40;    // clear of the punch in the middle
    const juce::Point<int> centre { 320, 180 };

    for (const auto& rate : rates)
    {
        for (const auto length : lengths)
        {
            SCOPED_TRACE (juce::String (rate.name) + " fps, streamer " + juce::String (length) + " s");

            // The hit on the picture at 5 s; the streamer enters length before it.
            const auto hit = frameOf (5.0, rate.fps);
            // The hit sits at the start of its picture, as placing a hit would put it.
            Cues::HitList hits { { (double) hit / rate.fps, "door", Cues::Kind::streamerAndPunch, Cues::Colour::white } };
            rig.display.setCues (hits, rate.fps, length, 0.0);

            // The length in pictures can be fractional: 2 s at 23.976 is about 47.95, so the
            // streamer enters 47 pictures before the hit. The 1e-9 keeps a whole-number product
            // that floating point leaves a hair low from flooring one short.
            const auto lengthFrames = length * rate.fps;
            const auto entering = hit - (juce::int64) std::floor (lengthFrames + 1.0e-9);

            struct Moment
            {
                const char* name;
                juce::int64 frame;
            };

            const Moment moments[] = { { "entering", entering },
                                       { "half way", hit - (juce::int64) std::llround (lengthFrames / 2.0) },
                                       { "the last picture before the hit", hit - 1 },
                                       { "the hit", hit } };

            for (const auto& m : moments)
            {
                SCOPED_TRACE (m.name);
                const auto shot = rig.show (m.frame, rate.fps);
                const auto bar = CueRig::cueColumns (shot, streamerRow);
                ASSERT_TRUE (bar.has_value()) << "no streamer on frame " << m.frame;

                // Its share of the way across is the share of its length gone by at this picture.
                const auto travel = 1.0 - (double) (hit - m.frame) / lengthFrames;
                const auto expectedX = travel * (width - barWidth);
                EXPECT_NEAR (bar->getStart(), expectedX, 1.0) << "frame " << m.frame;
                EXPECT_NEAR (bar->getLength(), barWidth, 1.0);
            }

            // On the hit it touches the right edge.
            EXPECT_EQ (CueRig::cueColumns (rig.show (hit, rate.fps), streamerRow)->getEnd(), (int) width);

            // Before it enters and after the hit there is none.
            EXPECT_FALSE (CueRig::cueColumns (rig.show (entering - 1, rate.fps), streamerRow).has_value());
            // Nothing is drawn one picture after the hit, so the streamer does not linger.
            EXPECT_FALSE (CueRig::cueColumns (rig.show (hit + 1, rate.fps), streamerRow).has_value());

            // The punch: exactly the hit's picture and the next.
            for (auto frame = hit - 2; frame <= hit + 3; ++frame)
                EXPECT_EQ (isCue (rig.show (frame, rate.fps).getPixelAt (centre.x, centre.y)), frame == hit || frame == hit + 1)
                    << "frame " << frame << " (hit " << hit << ")";
        }
    }
}

// Flutter hits draw a run of punches and no streamer. The punches fall one beat apart and the last
// lands on the hit, with a host tempo of 0 treated as 120 BPM.
TEST (CuesOnThePicture, AFluttersPunchesFallOneBeatApartAtTheHostsTempoTheLastOnTheHit)
{
    struct Case
    {
        double fps, bpm;
        Cues::Kind kind;
        int punches;
    };

    const Case cases[] = { { 25.0, 120.0, Cues::Kind::flutter3, 3 },
                           { 30000.0 / 1001.0, 0.0, Cues::Kind::flutter5, 5 },   // no tempo from the host: 120
                           { 60000.0 / 1001.0, 90.0, Cues::Kind::flutter7, 7 },
                           { 24000.0 / 1001.0, 137.0, Cues::Kind::flutter5, 5 } };

    CueRig rig;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fps) + " fps at " + juce::String (c.bpm) + " BPM, " + juce::String (c.punches) + " punches");

        const auto hit = frameOf (8.0, c.fps);
        const auto hitTime = (double) hit / c.fps;
        rig.display.setCues ({ { hitTime, {}, c.kind, Cues::Colour::white } }, c.fps, 2.0, c.bpm);

        // Each punch shows on the picture on show at its beat, and the next one.
        const auto beat = 60.0 / (c.bpm > 0.0 ? c.bpm : 120.0);
        std::set<juce::int64> expected;

        for (int k = 0; k < c.punches; ++k)
        {
            // The picture on show at each punch's time. The 1e-9 keeps a punch that falls exactly
            // on a picture's start from rounding back to the one before.
            const auto punch = frameOf (hitTime - k * beat + 1.0e-9, c.fps);
            expected.insert (punch);
            expected.insert (punch + 1);
        }

        // Covers every punch with a two-picture margin before the first and three pictures after
        // the hit. At 25 fps, 120 BPM and 3 punches that is ceil (3 × 0.5 × 25) = 38, so the scan
        // starts 40 pictures before the hit.
        for (auto frame = hit - (juce::int64) std::ceil (c.punches * beat * c.fps) - 2; frame <= hit + 3; ++frame)
        {
            const auto shot = rig.show (frame, c.fps);
            EXPECT_EQ (isCue (shot.getPixelAt (320, 180)), expected.count (frame) == 1) << "frame " << frame;
            EXPECT_FALSE (CueRig::cueColumns (shot, 40).has_value()) << "a flutter has no streamer";
        }
    }
}

// Checks that the cues keep to the letterboxed picture, sit beneath the text boxes, and vanish
// while the display is blanked or its source is blank.
TEST (CuesOnThePicture, CuesShowOnlyOverAShownPictureBelowTheOverlaysAndFollowTheLetterbox)
{
    // A 2.39:1 picture in a 16:9 view: black bars above and below; the cues keep to the picture.
    CueRig rig (640, 360);
    rig.picture = juce::Image (juce::Image::ARGB, 640, 268, true);
    rig.picture.clear (rig.picture.getBounds(), pictureColour);
    // Overlay 0 is the timecode box; switching it on makes the stacking check below meaningful.
    rig.display.setOverlayVisible (0, true);

    const auto fps = 25.0;
    rig.display.setCues ({ { 5.0, {}, Cues::Kind::streamerAndPunch, Cues::Colour::white } }, fps, 2.0, 0.0);

    auto shot = rig.show (125, fps);
    const auto area = rig.display.pictureView().pictureArea();
    // 268 rows in a 360-row view leave (360 - 268) / 2 = 46 rows of black above the picture.
    ASSERT_EQ (area, juce::Rectangle<int> (0, 46, 640, 268));
    EXPECT_TRUE (isCue (shot.getPixelAt (639, area.getY())));
    EXPECT_FALSE (isCue (shot.getPixelAt (639, area.getY() - 1))) << "the streamer reaches into the black bar";
    EXPECT_FALSE (isCue (shot.getPixelAt (639, area.getBottom()))) << "the streamer reaches into the black bar";
    // The punch's height follows the picture's height, not the view's.
    EXPECT_NEAR (rig.display.cues().punchComponent()->getHeight(), 268.0 / 6.0, 1.0);

    // The timecode box lies over the cues.
    auto& children = rig.display.component()->getChildren();
    const auto indexOf = [&] (juce::Component* c) { return children.indexOf (c); };
    // Later children paint over earlier ones, so lower indexes here mean the cues are drawn under
    // the text boxes.
    EXPECT_LT (indexOf (rig.display.cues().streamerComponent (0)), indexOf (rig.display.overlays().timecodeBox()));
    EXPECT_LT (indexOf (rig.display.cues().punchComponent()), indexOf (rig.display.overlays().frameBox()));

    // Blanked out of range: nothing on black.
    rig.display.setBlanked (true);
    // Snapshot taken directly: blanking needs no new picture to take effect.
    shot = rig.display.component()->createComponentSnapshot (rig.display.component()->getLocalBounds(), true, 1.0f);
    EXPECT_FALSE (CueRig::cueColumns (shot, 180).has_value());

    rig.display.setBlanked (false);
    EXPECT_TRUE (rig.display.cues().punchComponent()->isVisible());

    // A blank source (no picture) shows no cue either.
    rig.engine.pictures.blank();
    rig.display.pictureView().poll();
    EXPECT_FALSE (rig.display.cues().punchComponent()->isVisible());
    EXPECT_FALSE (rig.display.cues().streamerComponent (0)->isVisible());
}

// Two hits whose streamers are both on screen at once, each in its own colour.
TEST (CuesOnThePicture, OverlappingHitsEachKeepTheirStreamerInTheirColour)
{
    CueRig rig;
    const auto fps = 25.0;
    // With a 2 s streamer at 25 fps, each streamer runs for 50 pictures before its hit (5.0 s is
    // picture 125, 6.0 s is picture 150).
    rig.display.setCues ({ { 5.0, {}, Cues::Kind::streamer, Cues::Colour::red },
                           { 6.0, {}, Cues::Kind::streamer, Cues::Colour::green } },
                         fps, 2.0, 0.0);

    // 12 pictures before the first (of 50) and 37 before the second.
    const auto shot = rig.show (113, fps);
    const auto barWidth = (double) CueGeometry::streamerWidth ({ 0.0f, 0.0f, 640.0f, 360.0f });
    // Samples the centre of the bar at a given travel. Picture 113 is 12 before the first hit, so
    // travel is 1 - 12 / 50 = 0.76, and 37 before the second, so travel is 1 - 37 / 50 = 0.26.
    const auto at = [&] (double travel) { return juce::roundToInt (travel * (640.0 - barWidth) + barWidth / 2.0); };

    // An exact ARGB match, so neither streamer is blended into the other or drawn in the wrong
    // colour.
    EXPECT_EQ (shot.getPixelAt (at (0.76), 40).getARGB(), Cues::colourValue (Cues::Colour::red).getARGB());
    EXPECT_EQ (shot.getPixelAt (at (0.26), 40).getARGB(), Cues::colourValue (Cues::Colour::green).getARGB());
}
