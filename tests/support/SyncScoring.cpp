/*
 * Scores a sync test run afterwards from the plan's blocks and what the run recorded, adding
 * everything into one Result. scoreSound walks the plan in runs of contiguous playing blocks. In
 * the recorded left channel it measures silent gaps and the offset of each click from the sample
 * the anchor predicts, then folds the click errors into counts, a median and a largest magnitude.
 * scorePicture maps each picture tick to the block being heard at that moment and derives the
 * video time the host had reached. It then tallies how many frames the shown picture was ahead or
 * behind, with extra bookkeeping for frames just after a keyframe.
 */
#include "support/SyncScoring.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <utility>

namespace SyncHarness
{
namespace
{
// Half-width in seconds of the span searched around each expected click; the sound must also stay
// unmuted, and the run and the video must extend, this far past the click for it to be scored.
constexpr double searchWindowSeconds = 0.1;
constexpr double scoreAfterSeconds = 0.05;
// Absolute sample level above which a click's onset counts as found.
constexpr float onsetLevel = 0.2f;
constexpr double boundaryToleranceSeconds = 0.001;
// A silence must last longer than this to count as a gap: 48 samples at 48 kHz, for example.
constexpr double gapSeconds = 0.001;
// A target frame fewer than this many frames after a keyframe is checked for keyframe lag.
constexpr int64_t keyframeReachFrames = 4;
// Samples whose absolute level is below this count as silent.
constexpr float silenceLevel = 1.0e-6f;

// After a start, a jump or an unmute the sound may take a moment to come; the clicks are
// scored from scoreAfterSeconds on, gaps from here on.
constexpr double gapsAfterSeconds = 0.1;
} // namespace

void scoreSound (const Scenario& scenario, const Plan& plan, const std::vector<float>& left,
                 double duration, Result& result)
{
    const auto& blocks = plan.blocks;
    // Host time at which video time zero falls; every click and gap position is derived from it.
    const auto videoZeroHost = scenario.anchor.hostTime - scenario.anchor.videoTime;
    size_t first = 0;

    while (first < blocks.size())
    {
        if (! blocks[first].playing)
        {
            ++first;
            continue;
        }

        // A run: blocks that continue one another at one rate while playing.
        auto last = first;

        while (last + 1 < blocks.size())
        {
            const auto& a = blocks[last];
            const auto& b = blocks[last + 1];

            // A run ends at a paused block, a new segment or a hole in host samples, so one rate
            // and one offset into the recording serve the whole run.
            if (! b.playing || b.segment != a.segment || b.hostSample != a.hostSample + a.size)
                break;

            ++last;
        }

        const auto rate = blocks[first].rate;
        const auto runStart = blocks[first].hostSample;
        const auto runEnd = blocks[last].hostSample + blocks[last].size;
        const auto window = (int64_t) std::llround (searchWindowSeconds * rate);
        const auto settle = (int64_t) std::llround (scoreAfterSeconds * rate);

        // Each reset is a host sample after which sound may be late: the run start, every unmute,
        // and the video's start when it falls inside the run. Sorting lets upper_bound find the
        // latest reset at or before any sample, and runStart guarantees that one exists.
        std::vector<int64_t> resets { runStart };

        for (auto i = first + 1; i <= last; ++i)
            if (blocks[i - 1].muted && ! blocks[i].muted)
                resets.push_back (blocks[i].hostSample);

        // First host sample at or after video time zero; the tiny epsilon stops an exact product
        // from rounding up a whole sample.
        const auto zeroSample = (int64_t) std::ceil (videoZeroHost * rate - 1.0e-9);

        if (zeroSample > runStart && zeroSample < runEnd)
            resets.push_back (zeroSample);

        std::sort (resets.begin(), resets.end());

        // Binary search for the last block of the run that starts at or before host; a host before
        // the run yields first. Taking the upper midpoint lets lo = mid always make progress.
        const auto blockAt = [&] (int64_t host)
        {
            auto lo = first, hi = last;

            while (lo < hi)
            {
                const auto mid = lo + (hi - lo + 1) / 2;

                if (blocks[mid].hostSample <= host)
                    lo = mid;
                else
                    hi = mid - 1;
            }

            return lo;
        };

        // True when no muted block overlaps [from, to).
        const auto heardThroughout = [&] (int64_t from, int64_t to)
        {
            for (auto i = blockAt (from); i <= last && blocks[i].hostSample < to; ++i)
                if (blocks[i].muted)
                    return false;

            return true;
        };

        // The host reads the first block after a start, a jump or the video's start before the
        // plug-in can know of it: its sound cannot be there yet. Scoring starts after it.
        const auto settledFrom = [&] (int64_t reset, int64_t settleSamples)
        {
            const auto& block = blocks[blockAt (reset)];
            // E.g. a reset at a block starting at 1000 with size 512 and a settle of 2400 gives
            // 3400; with a settle of 0 it gives 1512, the end of that block.
            return juce::jmax (reset + settleSamples, block.hostSample + block.size);
        };

        // Gaps: silence where the video's sound is heard, away from its ends.
        {
            // Index of the run's first sample in the recording; the run's later samples follow it
            // in order.
            const auto base = blocks[first].recordStart;
            const auto quietSettle = (int64_t) std::llround (gapsAfterSeconds * rate);
            const auto minimumGap = (int64_t) std::llround (gapSeconds * rate);
            // Gaps are looked for only from 0.1 s after the video starts to 0.1 s before it ends,
            // converted to host samples.
            const auto videoStart = (int64_t) std::ceil ((videoZeroHost + gapsAfterSeconds) * rate);
            const auto videoEnd = (int64_t) std::floor ((videoZeroHost + duration - gapsAfterSeconds) * rate);
            // Host sample where the current silence began, or -1 while none is open.
            int64_t silentSince = -1;

            const auto endSilence = [&] (int64_t h)
            {
                // Only a silence longer than minimumGap counts; e.g. at 48 kHz, 49 silent samples
                // make a gap of about 1.02 ms, while 48 do not.
                if (silentSince >= 0 && h - silentSince > minimumGap)
                {
                    ++result.gaps;
                    result.longestGapMs = juce::jmax (result.longestGapMs, (double) (h - silentSince) / rate * 1000.0);
                }

                silentSince = -1;
            };

            for (auto i = first; i <= last; ++i)
            {
                const auto& block = blocks[i];

                for (auto h = block.hostSample; h < block.hostSample + block.size; ++h)
                {
                    const auto reset = *std::prev (std::upper_bound (resets.begin(), resets.end(), h));
                    // A sample is judged only if it is heard, settled since its latest reset and
                    // inside the video; any other sample ends an open silence just as sound would.
                    const auto scored = ! block.muted && h >= settledFrom (reset, quietSettle) && h >= videoStart
                                        && h < videoEnd;

                    if (scored && std::abs (left[base + (size_t) (h - runStart)]) < silenceLevel)
                    {
                        if (silentSince < 0)
                            silentSince = h;
                    }
                    else
                    {
                        endSilence (h);
                    }
                }
            }

            // Closes a silence still open at the run's end.
            endSilence (runEnd);
        }

        // Index of the first click whose video time is at or after the video time of the run
        // start; it is negative when the run begins before the video, hence the clamp to zero
        // below.
        const auto firstClick = (int64_t) std::ceil (((double) runStart / rate - videoZeroHost) / clickInterval - 1.0e-9);

        for (auto n = juce::jmax ((int64_t) 0, firstClick);; ++n)
        {
            const auto videoTime = (double) n * clickInterval;
            const auto hostSeconds = videoTime + videoZeroHost;
            const auto expected = (int64_t) std::llround (hostSeconds * rate);

            // Stops once the click's window would leave the run or the video, so every scored
            // click has its full window.
            if (expected + window > runEnd || videoTime + searchWindowSeconds > duration)
                break;

            // Rounding can put a click's expected sample just before runStart.
            if (expected < runStart)
                continue;

            const auto reset = *std::prev (std::upper_bound (resets.begin(), resets.end(), expected));

            // Clicks too soon after a reset, or with muting inside the window after them, are left
            // out entirely rather than counted missing.
            if (expected < settledFrom (reset, settle) || ! heardThroughout (expected, expected + window))
                continue;

            // The search also looks back, so an early click is found; it is clipped to the run
            // start to stay inside the recorded run.
            const auto from = juce::jmax (runStart, expected - window);
            const auto base = blocks[first].recordStart;
            int64_t onset = -1;

            // The first sample over onsetLevel is the onset; e.g. at 48 kHz, an onset 24 samples
            // after expected gives errorMs 0.5, and one 48 samples before gives -1.
            for (auto h = from; h < expected + window; ++h)
            {
                if (std::abs (left[base + (size_t) (h - runStart)]) > onsetLevel)
                {
                    onset = h;
                    break;
                }
            }

            Click click;
            click.hostSeconds = hostSeconds;
            click.found = onset >= 0;
            click.errorMs = click.found ? (double) (onset - expected) / rate * 1000.0 : 0.0;
            result.clicks.push_back (click);
        }

        first = last + 1;
    }

    std::vector<double> errors;

    // The summary covers every click in result, across all runs scored into it.
    for (const auto& click : result.clicks)
    {
        if (click.found)
            errors.push_back (click.errorMs);
        else
            ++result.missing;
    }

    result.found = (int) errors.size();

    if (! errors.empty())
    {
        std::sort (errors.begin(), errors.end());
        const auto middle = errors.size() / 2;
        // The median is the middle error for an odd count and the mean of the two middle errors
        // for an even count; e.g. sorted errors -1, 0.5, 2, 3 give 1.25.
        result.errorMedianMs = errors.size() % 2 == 1 ? errors[middle] : 0.5 * (errors[middle - 1] + errors[middle]);

        for (const auto e : errors)
            result.errorMaxAbsMs = juce::jmax (result.errorMaxAbsMs, std::abs (e));
    }
}

void scorePicture (const Scenario& scenario, const Plan& plan, const std::vector<Tick>& ticks,
                   const std::vector<Clock::time_point>& segmentStarts, int segmentsStarted,
                   double fps, double duration, Result& result)
{
    const auto& blocks = plan.blocks;
    // Keyframe group of the last tick checked near a keyframe, and whether that group was already
    // counted late, so each keyframe is counted once however many ticks show it late.
    int64_t lastKeyframe = -1;
    bool keyframeCounted = false;

    for (const auto& tick : ticks)
    {
        size_t index = 0;
        double intoBlock = 0.0;

        // Offline, a tick names its block directly and is placed at the block's start.
        if (scenario.offline)
        {
            if (tick.block < 0 || (size_t) tick.block >= blocks.size())
                continue;

            index = (size_t) tick.block;
        }
        else
        {
            // The device sample being heard at the tick's system time.
            auto segment = segmentsStarted - 1;

            // Latest segment started at or before the tick; a tick before every start is skipped.
            while (segment >= 0 && tick.at < segmentStarts[(size_t) segment])
                --segment;

            if (segment < 0)
                continue;

            const auto segmentRate = plan.segmentRates[(size_t) segment];

            // Device samples elapsed in the segment at the tick, scaled by the scenario's clock
            // ratio.
            const auto sample = std::chrono::duration<double> (tick.at - segmentStarts[(size_t) segment]).count()
                                * segmentRate * scenario.clockRatio;
            // Finds the first block after (segment, sample) in (segment, segmentSample) order,
            // which requires the blocks to be sorted that way; the block before it is the one
            // being heard.
            const auto after = std::upper_bound (blocks.begin(), blocks.end(), std::make_pair (segment, sample),
                                                 [] (const std::pair<int, double>& value, const PlannedBlock& b)
                                                 {
                                                     return value.first < b.segment
                                                            || (value.first == b.segment && value.second < (double) b.segmentSample);
                                                 });

            if (after == blocks.begin())
                continue;

            index = (size_t) std::distance (blocks.begin(), after) - 1;
            const auto& b = blocks[index];

            // Between segments the device is silent while the host re-prepares.
            if (b.segment != segment || sample >= (double) (b.segmentSample + b.size))
                continue;

            // Offset of the tick within its block, in device samples.
            intoBlock = sample - (double) b.segmentSample;
        }

        const auto& b = blocks[index];
        // A paused block's host position does not advance within it, so only playing blocks add
        // intoBlock.
        const auto hostSeconds = ((double) b.hostSample + (b.playing ? intoBlock : 0.0)) / b.rate;
        const auto deviceSeconds = b.deviceSeconds + intoBlock / b.rate;
        auto videoTime = hostSeconds - scenario.anchor.hostTime + scenario.anchor.videoTime;

        if (videoTime < 0.0 || videoTime > duration)
            continue;

        // Playing, the picture runs ahead of the host by the offset (within the video).
        if (b.playing)
            videoTime = juce::jlimit (0.0, duration, videoTime + scenario.pictureOffsetFrames / fps);

        // Latest picture reset at or before the tick's device time; ticks within its settle time
        // are left out of every count, blank ones included.
        const auto reset = std::upper_bound (plan.pictureResets.begin(), plan.pictureResets.end(), deviceSeconds,
                                             [] (double value, const PictureReset& r) { return value < r.deviceSeconds; });

        if (reset != plan.pictureResets.begin())
        {
            const auto& latest = *std::prev (reset);

            if (deviceSeconds - latest.deviceSeconds < latest.settleSeconds)
                continue;
        }

        ++result.pictureTicks;

        if (tick.blank)
        {
            ++result.pictureBlank;
            continue;
        }

        // The small epsilons stop a time lying exactly on a frame boundary from flooring into the
        // frame before.
        const auto shownFrame = (int64_t) std::floor (tick.shown * fps + 1.0e-3);
        const auto targetFrame = (int64_t) std::floor (videoTime * fps + 1.0e-6);
        auto off = shownFrame - targetFrame;

        // A picture cannot be judged closer than it takes to present: within a millisecond of
        // a frame boundary either neighbour is on time.
        const auto intoFrame = videoTime - (double) targetFrame / fps;

        // E.g. at 25 fps, a videoTime of 0.0795 s targets frame 1 with intoFrame 0.0395 s, which
        // is 0.5 ms from frame 2, so showing frame 2 counts as on time.
        if ((off == 1 && 1.0 / fps - intoFrame < boundaryToleranceSeconds)
            || (off == -1 && intoFrame < boundaryToleranceSeconds))
            off = 0;

        // A keyframe takes longest to decode: is it, or a frame just after it, ever late?
        if (scenario.keyframeInterval > 0 && targetFrame % scenario.keyframeInterval < keyframeReachFrames)
        {
            // E.g. with an interval of 12, target frames 24 to 27 belong to keyframe 2; lag is how
            // many frames behind the picture is, and being ahead counts as zero.
            const auto keyframe = targetFrame / scenario.keyframeInterval;
            const auto lag = (int) juce::jmax ((int64_t) 0, -off);

            // A new keyframe group starts uncounted.
            if (keyframe != lastKeyframe)
            {
                lastKeyframe = keyframe;
                keyframeCounted = false;
            }

            result.keyframeLagWorst = juce::jmax (result.keyframeLagWorst, lag);

            // One frame behind is tolerated; two or more marks the keyframe late, and only once.
            if (lag > 1 && ! keyframeCounted)
            {
                keyframeCounted = true;
                ++result.keyframesLate;
            }
        }

        if (off == 0)
            ++result.pictureAtZero;
        else if (off > 0)
            ++result.pictureAhead;
        else
            ++result.pictureBehind;

        // Largest distance in frames either way, after the boundary tolerance.
        result.pictureMaxOff = (int) juce::jmax ((int64_t) result.pictureMaxOff, std::abs (off));
    }
}
} // namespace SyncHarness
