#include "analysis/ffmpeg/CutScanner.h"
#include "support/SyncHarness.h"
#include "support/SyncScenarios.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The whole plug-in, its real player on a real clip, driven the way hosts drive it: every click
// of the soundtrack must sound exactly where the host's timeline puts it, and the picture must
// show the host's frame. One row of each kind of host and transport move, so that every sample
// rate, block size and kind of move is met at least once (the benchmark runs the whole matrix).
namespace
{
using namespace SyncScenarios;

// The sanitizers slow the player's threads several times over: there the runs check what the
// data decides (a click that sounds sounds exactly in place) and that nothing breaks, and the
// normal build checks that nothing goes missing and the picture keeps up.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool timingChecked = false;
#else
constexpr bool timingChecked = true;
#endif

Scenario withBlocks (Scenario s, double rate, std::vector<int> blocks)
{
    s.sampleRate = rate;
    s.blockSizes = std::move (blocks);
    return s;
}

std::vector<Scenario> ciRows()
{
    // Under the sanitizers, the rows whose threads meet in the most ways: the audio thread
    // against the player's while playing, muting, re-preparing and bouncing offline.
    if (! timingChecked)
        return { locateWhilePlaying (96000.0, 2048, 0.5, 2.0, 2.5),
                 withBlocks (muteThenUnmute (0.5, 1.5, 2.5), 48000.0, { 333 }),
                 rePrepare (0.5, 2.0, 2.5),
                 withBlocks (offlineBounce (varyingBlocks, 4.0), 96000.0, varyingBlocks) };

    return { startFromStop (44100.0, { 32 }, 1.0, 0.5, 3.0),
             startFromStop (192000.0, { 4096 }, 1.01, 0.5, 4.0),
             startFromStop (88200.0, varyingBlocks, 0.99, 0.5, 4.0),
             locateWhilePlaying (48000.0, 64, 0.5, 2.0, 2.5, 19.94),
             locateWhilePlaying (96000.0, 2048, 0.5, 2.0, 2.5),
             locateWhilePlaying (44100.0, 512, 0.5, 2.0, 2.5, 0.94),
             locateWhilePlaying (48000.0, 256, 0.5, 2.0, 2.5, 4.44),
             scrubWhileStopped (5, { 25.0, 3.0 }),
             withBlocks (muteThenUnmute (0.5, 1.5, 2.5), 48000.0, { 333 }),
             withBlocks (outOfRangeThenIn (0.5, 3.5), 44100.0, { 512 }),
             rePrepare (0.5, 2.0, 2.5),
             offlineBounce ({ 1 }, 4.0),
             withBlocks (offlineBounce (varyingBlocks, 4.0), 96000.0, varyingBlocks),
             // The largest blocks hosts use: each holds more sound than is ever handed over
             // ahead of the clock for small ones.
             startFromStop (48000.0, { 8192 }, 1.0, 0.5, 4.0),
             startFromStop (44100.0, { 16384 }, 1.0, 0.5, 4.0),
             locateWhilePlaying (44100.0, 8192, 0.5, 2.0, 2.5),
             locateWhilePlaying (48000.0, 16384, 0.5, 2.0, 2.5, 0.94),
             withBlocks (offlineBounce ({ 65536 }, 6.0), 44100.0, { 65536 }),
             withBlocks (offlineBounce ({ 16384 }, 4.0), 48000.0, { 16384 }) };
}

/** Every click that sounds sounds where the host puts it; where timing is checked, none is
    missing, the sound has no gaps and the picture shows the host's frame. */
void expectSoundAndPictureInPlace (const SyncHarness::Result& result)
{
    for (const auto& click : result.clicks)
    {
        if (click.found)
        {
            EXPECT_LE (std::abs (click.errorMs), 1.0) << "click at " << click.hostSeconds << " s";
        }
    }

    if (! timingChecked)
        return;

    EXPECT_GT (result.found, 0);
    EXPECT_EQ (result.missing, 0);
    EXPECT_EQ (result.gaps, 0) << "longest " << result.longestGapMs << " ms";
    EXPECT_GE (result.pictureAtZeroPercent(), 95.0);
    EXPECT_LE (result.pictureMaxOff, 1);
    EXPECT_EQ (result.pictureBlank, 0);
}
} // namespace

TEST (HostTimeline, EveryClickSoundsWhereTheHostPutsItAndThePictureShowsTheHostsFrame)
{
    SyncHarness::ClipCache clips;
    juce::String error;
    const auto clip = clips.get (40.0, 320, 180, error);
    ASSERT_TRUE (clip.existsAsFile()) << error;

    for (const auto& scenario : ciRows())
    {
        const auto label = scenario.name + " at " + juce::String ((int) scenario.sampleRate) + " Hz, blocks "
                           + scenario.blocksLabel() + ", host clock " + scenario.clockLabel();
        SCOPED_TRACE (label);
        const auto result = SyncHarness::run (scenario, clip);
        ASSERT_TRUE (result.completed) << result.failure;

        for (const auto& click : result.clicks)
        {
            if (click.found)
            {
                EXPECT_LE (std::abs (click.errorMs), 1.0) << "click at " << click.hostSeconds << " s";
            }
        }

        if (! timingChecked)
            continue;

        EXPECT_EQ (result.missing, 0);
        EXPECT_EQ (result.gaps, 0) << "longest " << result.longestGapMs << " ms";

        // Scrubbing while stopped has nothing to hear; everything else has clicks to score.
        if (scenario.name != "scrub while stopped")
        {
            EXPECT_GT (result.found, 0);
        }

        // Offline the picture is not shown at the render's pace.
        if (! scenario.offline && result.pictureTicks > 0)
        {
            EXPECT_GE (result.pictureAtZeroPercent(), 95.0);
            EXPECT_LE (result.pictureMaxOff, 1);
            EXPECT_EQ (result.pictureBlank, 0);
        }
    }
}

TEST (HostTimeline, APictureOffsetShowsTheFramesAheadWhilePlayingAndTheHostsOwnFrameStoppedOrStepped)
{
    SyncHarness::ClipCache clips;
    juce::String error;
    const auto clip = clips.get (40.0, 320, 180, error);
    ASSERT_TRUE (clip.existsAsFile()) << error;

    for (const auto offset : { 2.0, -1.5 })
    {
        SCOPED_TRACE ("offset " + juce::String (offset, 2) + " frames");

        // Plays from 4 s, stops, then steps a frame at a time and jumps, all stopped.
        auto scenario = startFromStop (48000.0, { 512 }, 1.0, 0.5, 2.5);
        scenario.name = "picture offset";
        scenario.pictureOffsetFrames = offset;
        scenario.script.push_back (at (3.0, Kind::stop));

        for (int step = 1; step <= 4; ++step)
            scenario.script.push_back (at (3.0 + 0.3 * step, Kind::locate, 12.0 + step / 25.0));

        scenario.seconds = 4.8;
        const auto result = SyncHarness::run (scenario, clip);
        ASSERT_TRUE (result.completed) << result.failure;

        // The picture is scored against the host's frame plus the offset while playing; the
        // sound stays where the host puts it.
        expectSoundAndPictureInPlace (result);
    }
}

TEST (HostTimeline, FindingCutsInTheBackgroundLeavesTheSoundAndThePictureInPlace)
{
    SyncHarness::ClipCache clips;
    juce::String error;
    const auto clip = clips.get (40.0, 320, 180, error);
    const auto scanned = clips.get (30.0, 1280, 720, error);
    ASSERT_TRUE (clip.existsAsFile() && scanned.existsAsFile()) << error;

    // Scans of a 720p file, one after another, for as long as the host plays; the cancel stops
    // the one under way.
    CutScanner::Progress progress;
    std::thread scanning ([&]
    {
        while (! progress.cancel.load())
            CutScanner::scan (scanned.getFullPathName(), progress);
    });

    const auto result = SyncHarness::run (locateWhilePlaying (48000.0, 512, 0.5, 2.0, 2.5), clip);
    progress.cancel = true;
    scanning.join();
    ASSERT_TRUE (result.completed) << result.failure;
    expectSoundAndPictureInPlace (result);
}

TEST (HostTimeline, AVideoSpottedToItsTimecodeSoundsFromTheHostTimeOfThatTimecode)
{
    SyncHarness::ClipCache clips;
    juce::String error;
    const auto clip = clips.get (6.0, 320, 180, error, 50, "10:00:00:00");
    ASSERT_TRUE (clip.existsAsFile()) << error;

    // 10:00:00:00 at 25 fps is host time 36000 s; the host plays into the video from before it.
    Scenario scenario;
    scenario.name = "spotted to its timecode";
    scenario.spotToTimecode = true;
    scenario.anchor = { 36000.0, 0.0 };
    scenario.script = { at (0.0, Kind::locate, 35999.0), at (0.5, Kind::start, 35999.0) };
    scenario.seconds = 4.5;

    const auto result = SyncHarness::run (scenario, clip);
    ASSERT_TRUE (result.completed) << result.failure;
    EXPECT_GT (result.found, 0);
    expectSoundAndPictureInPlace (result);
}

TEST (HostTimeline, APlayingPictureIsNeverMoreThanAFrameLateAtKeyframesAtAnyDeviceClock)
{
    if (! timingChecked)
        GTEST_SKIP() << "the sanitizers slow decoding far below real time";

    SyncHarness::ClipCache clips;
    juce::String error;
    const auto clip = clips.get (70.0, 1280, 720, error, 25);
    ASSERT_TRUE (clip.existsAsFile()) << error;

    for (const auto ratio : { 0.995, 1.005 })
    {
        const auto scenario = keyframesAtClock (ratio, 60.0);
        SCOPED_TRACE (scenario.name);
        const auto result = SyncHarness::run (scenario, clip);
        ASSERT_TRUE (result.completed) << result.failure;

        EXPECT_GT (result.pictureTicks, 3000);
        EXPECT_EQ (result.keyframesLate, 0) << "worst " << result.keyframeLagWorst << " frames behind";
        EXPECT_LE (result.pictureMaxOff, 1);
        EXPECT_EQ (result.pictureBlank, 0);
        EXPECT_EQ (result.missing, 0);
    }
}
