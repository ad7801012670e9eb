/*
 * Tests shot-cut detection at two levels. The first test runs a full scan of a generated reel
 * through CutScanner, and the second feeds CutDetector synthetic flat-grey frames one at a time.
 * The second test shows how the detector is used: add may return cuts as each frame arrives,
 * finish returns whatever is left, and together they must give exactly the expected frame numbers.
 * The last test checks that a cancelled scan ends unfinished with no error, while a file that does
 * not exist ends unfinished with an error.
 */
#include "analysis/CutDetector.h"
#include "analysis/ffmpeg/CutScanner.h"
#include "engine/ffmpeg/MediaFixtures.h"
#include "support/ShotsReel.h"

#include <gtest/gtest.h>


TEST (ShotCuts, EveryHardCutIsFoundOnItsFrameAndFadesPansAndFlashesAreNot)
{
    const auto reel = ShotsReel::make (MediaFixtures::folder());
    ASSERT_TRUE (reel.existsAsFile());

    CutScanner::Progress progress;
    const auto result = CutScanner::scan (reel.getFullPathName(), progress);
    ASSERT_TRUE (result.finished) << result.error;
    // The reel has 400 frames, and the cuts must equal ShotsReel::hardCuts exactly, so the reel's
    // fades, pans and flashes must add none.
    EXPECT_EQ (result.frames, 400);
    EXPECT_EQ (result.cuts, ShotsReel::hardCuts);
    // A finished scan leaves its progress at exactly 1.0.
    EXPECT_EQ (progress.fraction.load(), 1.0);
}

TEST (ShotCuts, ASpikeBetweenStillPicturesIsACutAndAFlashThatReturnsIsNot)
{
    // Synthetic pictures: grey levels per frame.
    struct Case
    {
        const char* what;
        std::vector<int> levels;
        std::vector<int64_t> cuts;
    };

    // In each case, frame n is a 64 × 36 picture filled with levels[n]. A cut is the index of the
    // first frame of the new shot, so 40 followed by 200 at index 4 is a cut at 4.
    const Case cases[] = {
        { "a cut", { 40, 40, 40, 40, 200, 200, 200, 200 }, { 4 } },
        { "a one-frame flash", { 40, 40, 40, 255, 40, 40, 40, 40 }, {} },
        { "a two-frame flash", { 40, 40, 40, 255, 255, 40, 40, 40 }, {} },
        { "a fade", { 40, 60, 80, 100, 120, 140, 160, 180 }, {} },
        { "a small change", { 40, 40, 40, 45, 45, 45, 45, 45 }, {} },
        { "a cut at the very end", { 40, 40, 40, 40, 40, 40, 40, 200 }, { 7 } },
        { "two cuts", { 40, 40, 40, 200, 200, 200, 90, 90, 90, 90 }, { 3, 6 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CutDetector detector;
        std::vector<int64_t> cuts;
        std::vector<uint8_t> picture (64 * 36);

        for (size_t n = 0; n < c.levels.size(); ++n)
        {
            std::fill (picture.begin(), picture.end(), (uint8_t) c.levels[n]);

            for (const auto cut : detector.add (picture.data(), 64, 36, (int64_t) n))
                cuts.push_back (cut);
        }

        // Cuts are gathered from finish as well as from add, so the expected list holds wherever
        // the detector reports each cut. The "cut at the very end" case, at frame 7 (the last
        // frame), depends on this.
        for (const auto cut : detector.finish())
            cuts.push_back (cut);

        EXPECT_EQ (cuts, c.cuts);
    }
}

TEST (ShotCuts, AScanStopsWhenCancelledAndAFileWithoutVideoSaysSo)
{
    const auto reel = ShotsReel::make (MediaFixtures::folder());
    ASSERT_TRUE (reel.existsAsFile());

    CutScanner::Progress cancelled;
    // Cancelling before the scan starts must stop it unfinished, and the empty error is what tells
    // a cancel apart from a failure.
    cancelled.cancel = true;
    const auto stopped = CutScanner::scan (reel.getFullPathName(), cancelled);
    EXPECT_FALSE (stopped.finished);
    EXPECT_TRUE (stopped.error.isEmpty());

    CutScanner::Progress progress;
    // A path that does not exist must give a non-empty error.
    const auto missing = CutScanner::scan ("/no/such/video.mov", progress);
    EXPECT_FALSE (missing.finished);
    EXPECT_FALSE (missing.error.isEmpty());
}
