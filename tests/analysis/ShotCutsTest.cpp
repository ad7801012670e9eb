#include "analysis/CutDetector.h"
#include "analysis/ffmpeg/CutScanner.h"
#include "engine/ffmpeg/MediaFixtures.h"

#include <gtest/gtest.h>

namespace
{
/**
    Shots of different content joined at known frames (25 fps, 400 frames): hard cuts at 50,
    100, 225, 275 and 350; between them what is no hard cut: a one-second cross-fade (150–174),
    a fade to black (250–262), a fast pan (from 275) and a camera flash of one frame (375).
*/
juce::File shotsReel()
{
    const juce::String shots =
        "testsrc2=s=320x180:r=25:d=2,format=yuv420p[a];"
        "smptebars=s=320x180:r=25:d=2,format=yuv420p[b];"
        "mandelbrot=s=320x180:r=25,trim=duration=3,format=yuv420p,setpts=PTS-STARTPTS[c0];"
        "cellauto=s=320x180:r=25:rule=110,trim=duration=3,format=yuv420p,setpts=PTS-STARTPTS[d0];"
        "[c0][d0]xfade=transition=fade:duration=1:offset=2[c];"
        "rgbtestsrc=s=320x180:r=25:d=2,format=yuv420p,fade=t=out:st=1:d=0.5[e];"
        "testsrc=s=1280x180:r=25:d=3,crop=320:180:x='min(960\\,t*1000)':y=0,format=yuv420p,trim=duration=3[f];"
        "smptehdbars=s=320x180:r=25:d=2,format=yuv420p,drawbox=c=white:t=fill:enable='eq(n\\,25)'[g];"
        "[a][b][c][e][f][g]concat=n=6:v=1:a=0,trim=end_frame=400,setsar=1[out]";

    const juce::StringArray arguments { "-filter_complex", shots, "-map", "[out]", "-c:v", "libx264", "-preset", "veryfast",
                                        "-crf", "18", "-g", "50", "-pix_fmt", "yuv420p", "-an", "-f", "mp4" };
    const auto output = MediaFixtures::folder().getChildFile (
        "shots-" + juce::String::toHexString (arguments.joinIntoString ("|").hashCode64()) + ".mp4");
    return output.existsAsFile() || MediaFixtures::runFfmpeg (arguments, output) ? output : juce::File();
}
} // namespace

TEST (ShotCuts, EveryHardCutIsFoundOnItsFrameAndFadesPansAndFlashesAreNot)
{
    const auto reel = shotsReel();
    ASSERT_TRUE (reel.existsAsFile());

    CutScanner::Progress progress;
    const auto result = CutScanner::scan (reel.getFullPathName(), progress);
    ASSERT_TRUE (result.finished) << result.error;
    EXPECT_EQ (result.frames, 400);
    EXPECT_EQ (result.cuts, (std::vector<int64_t> { 50, 100, 225, 275, 350 }));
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

        for (const auto cut : detector.finish())
            cuts.push_back (cut);

        EXPECT_EQ (cuts, c.cuts);
    }
}

TEST (ShotCuts, AScanStopsWhenCancelledAndAFileWithoutVideoSaysSo)
{
    const auto reel = shotsReel();
    ASSERT_TRUE (reel.existsAsFile());

    CutScanner::Progress cancelled;
    cancelled.cancel = true;
    const auto stopped = CutScanner::scan (reel.getFullPathName(), cancelled);
    EXPECT_FALSE (stopped.finished);
    EXPECT_TRUE (stopped.error.isEmpty());

    CutScanner::Progress progress;
    const auto missing = CutScanner::scan ("/no/such/video.mov", progress);
    EXPECT_FALSE (missing.finished);
    EXPECT_FALSE (missing.error.isEmpty());
}
