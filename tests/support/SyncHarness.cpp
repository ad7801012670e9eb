/*
 * Runs one scenario from start to finish. It checks the scenario, plans the host's blocks, and
 * builds a processor wired to a model play head. It then loads the video, optionally spots it to
 * its timecode, and hands everything to a Runner that plays the plan. Finally it scores the
 * recorded sound and the ticks' pictures. run wraps this so that any exception becomes a failure
 * string instead of escaping. Scenario and Result get small label and percentage helpers.
 */
#include "support/SyncHarness.h"

#include "support/SyncPlan.h"
#include "support/SyncRunner.h"
#include "support/SyncScoring.h"

#include <exception>
#include <limits>
#include <memory>

namespace SyncHarness
{
namespace
{
// Small enough that converting a picture on every tick's look costs next to nothing.
constexpr int lookWidth = 64;
constexpr int lookHeight = 36;

Result runOrThrow (const Scenario& scenario, const juce::File& video)
{
    Result result;

    // These inputs are rejected before makePlan, which divides by the rate and takes each block
    // size modulo the schedule's length.
    if (scenario.blockSizes.empty() || scenario.sampleRate <= 0.0 || scenario.clockRatio <= 0.0)
    {
        result.failure = "the scenario has no blocks, rate or clock";
        return result;
    }

    const auto plan = makePlan (scenario);
    // One float per planned sample. The audio thread copies each block's left channel in at that
    // block's recordStart.
    std::vector<float> left (plan.totalSamples, 0.0f);
    std::vector<Tick> ticks;
    // Capacity estimate: 7 s at ratio 1 expects 420 ticks at 60 Hz, plus 600 spare.
    ticks.reserve ((size_t) (scenario.seconds / scenario.clockRatio / tickSeconds) + 600);

    // The play head outlives the processor that points at it.
    ModelPlayHead playHead;
    playHead.rate = scenario.sampleRate;
    auto processor = std::make_unique<VideoVstProcessor>();
    processor->setPlayHead (&playHead);
    processor->setNonRealtime (scenario.offline);
    processor->setRateAndBufferSizeDetails (scenario.sampleRate, plan.maxBlock);
    processor->prepareToPlay (scenario.sampleRate, plan.maxBlock);
    processor->stopTimer();   // this thread stands in for the message thread and ticks it itself

    {
        // The anchor and offset are written under stateLock before loadVideo, so the video loads
        // against them.
        const juce::ScopedLock lock (processor->stateLock);
        processor->persistent.anchor = scenario.anchor;
        processor->persistent.pictureOffsetFrames = scenario.pictureOffsetFrames;
    }

    if (! processor->loadVideo (video.getFullPathName()))
    {
        result.failure = "cannot load " + video.getFullPathName();
        processor->setPlayHead (nullptr);
        return result;
    }

    if (scenario.spotToTimecode)
    {
        {
            const juce::ScopedLock lock (processor->stateLock);
            // The anchor is cleared first, so a match afterwards can only come from spotToTimecode
            // itself.
            processor->persistent.anchor = {};
        }

        processor->spotToTimecode();
        LockAnchor spotted;

        {
            const juce::ScopedLock lock (processor->stateLock);
            spotted = processor->persistent.anchor;
        }

        // hostTime is compared within 1e-9 s; videoTime must match exactly.
        if (std::abs (spotted.hostTime - scenario.anchor.hostTime) > 1.0e-9 || spotted.videoTime != scenario.anchor.videoTime)
        {
            result.failure = "spotting put the video's start at " + juce::String (spotted.hostTime, 6) + " s";
            processor->setPlayHead (nullptr);
            return result;
        }
    }

    // The frame rate and duration are read now because scoring runs after the processor is
    // destroyed.
    const auto fps = processor->engine->frameRate();
    const auto duration = processor->engine->duration();
    // When this is null, no picture is looked at, and every tick keeps its default blank state.
    auto* pictures = static_cast<PictureSource*> (processor->engine->platformLayer());

    if (pictures != nullptr)
        pictures->setRequestedSize (lookWidth, lookHeight);

    Runner runner (scenario, plan, *processor, playHead, left);
    runner.play (pictures, ticks, result);

    // The audio thread has been joined: nothing calls the processor any more.
    processor->releaseResources();
    processor->setPlayHead (nullptr);
    processor.reset();

    // The tick count is reported even when the run failed.
    result.ticks = (int) ticks.size();

    // A failed run skips scoring, so completed stays false.
    if (result.failure.isNotEmpty())
        return result;

    scoreSound (scenario, plan, left, duration, result);

    // Without a frame rate the picture is not scored, pictureTicks stays 0, and
    // pictureAtZeroPercent returns NaN.
    if (fps > 0.0)
        scorePicture (scenario, plan, ticks, runner.starts(), runner.segmentsStarted(), fps, duration, result);

    result.completed = true;
    return result;
}
} // namespace

//==============================================================================
juce::String Scenario::blocksLabel() const
{
    // An empty schedule also reads "varying".
    if (blockSizes.size() == 1)
        return juce::String (blockSizes.front());

    return "varying";
}

juce::String Scenario::clockLabel() const
{
    if (offline)
        return "offline";

    // Four decimals first: 1.0005 stays "1.0005", 1.0 becomes "1.0000" and 0.995 becomes "0.9950"
    // before the trimming below.
    auto text = juce::String (clockRatio, 4);

    // "1.0000" reads better as "1.0", "0.9950" as "0.995".
    while (text.endsWithChar ('0') && ! text.endsWith (".0"))
        text = text.dropLastCharacters (1);

    return text;
}

double Result::pictureAtZeroPercent() const
{
    // NaN rather than 0 when no tick was scored, so an unscored picture does not read as 0 % on
    // time.
    return pictureTicks > 0 ? 100.0 * pictureAtZero / pictureTicks : std::numeric_limits<double>::quiet_NaN();
}

Result run (const Scenario& scenario, const juce::File& video)
{
    // This is the only entry point, and it converts every exception into a Result with failure
    // set.
    try
    {
        return runOrThrow (scenario, video);
    }
    catch (const std::exception& e)
    {
        Result result;
        result.failure = describe (e);
        return result;
    }
    catch (...)
    {
        Result result;
        result.failure = "unknown exception";
        return result;
    }
}
} // namespace SyncHarness
