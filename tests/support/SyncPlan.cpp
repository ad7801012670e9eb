/*
 * Models the host's audio device before the run. It walks device time block by block and applies
 * each script event at the first block boundary at or after its time. For every block it records
 * the host position, rate, play and mute state, and where the samples go in the recording. It also
 * lists the moments the picture scoring lets settle and each segment's rate between re-prepares.
 * Device time is segmentSeconds plus samples into the segment over its rate, so a rate change
 * restarts the sample count without losing time.
 */
#include "support/SyncPlan.h"

#include <cmath>

namespace SyncHarness
{
namespace
{
// Used after a start, a stop, a re-prepare, crossing into the video, and a locate while playing.
// scrubSettleSeconds is used only for a locate while stopped.
constexpr double pictureSettleSeconds = 1.0;
constexpr double scrubSettleSeconds = 0.15;
} // namespace

Plan makePlan (const Scenario& scenario)
{
    using Kind = TransportEvent::Kind;

    Plan plan;
    // This first reset covers the start of the run.
    plan.pictureResets.push_back ({ 0.0, pictureSettleSeconds });
    plan.segmentRates.push_back (scenario.sampleRate);

    auto rate = scenario.sampleRate;
    int64_t position = 0;
    bool playing = false, muted = false, prepareBefore = false;
    int segment = 0;
    int64_t segmentSample = 0;
    double segmentSeconds = 0.0;
    size_t nextEvent = 0, blockCount = 0;
    // The host seconds at which video time zero falls: anchor { 2.0, 0.0 } gives 2.0.
    const auto videoZeroHost = scenario.anchor.hostTime - scenario.anchor.videoTime;

    for (;;)
    {
        // Example: 1000 samples into a 48 kHz segment that began at 0 s gives about 0.0208 s.
        const auto now = segmentSeconds + (double) segmentSample / rate;

        // The 1e-9 tolerance keeps rounding from adding a block that would start exactly at the
        // end.
        if (now >= scenario.seconds - 1.0e-9)
            break;

        // Every event due by this boundary is applied in script order, so a mute and a locate both
        // at 0 take effect before the first block.
        while (nextEvent < scenario.script.size() && scenario.script[nextEvent].at <= now + 1.0e-9)
        {
            const auto& event = scenario.script[nextEvent++];

            switch (event.kind)
            {
                case Kind::start:
                    // Host seconds become samples at the current rate: 4.0 s at 48 kHz is 192 000.
                    position = std::llround (event.value * rate);
                    playing = true;
                    plan.pictureResets.push_back ({ now, pictureSettleSeconds });
                    break;

                case Kind::stop:
                    playing = false;
                    plan.pictureResets.push_back ({ now, pictureSettleSeconds });
                    break;

                case Kind::locate:
                    position = std::llround (event.value * rate);
                    // Where the host stands before its first block is the start, not a move.
                    if (now > 0.0)
                        plan.pictureResets.push_back ({ now, playing ? pictureSettleSeconds : scrubSettleSeconds });
                    break;

                case Kind::mute:
                    muted = true;
                    break;

                case Kind::unmute:
                    muted = false;
                    break;

                case Kind::prepare:
                    // The host's position in seconds carries on; in samples it rescales.
                    position = std::llround ((double) position * event.value / rate);
                    rate = event.value;
                    ++segment;
                    segmentSeconds = now;
                    segmentSample = 0;
                    // This marks only the next block; it is cleared once that block is pushed.
                    prepareBefore = true;
                    plan.segmentRates.push_back (rate);
                    plan.pictureResets.push_back ({ now, pictureSettleSeconds });
                    break;
            }
        }

        PlannedBlock block;
        block.segment = segment;
        block.segmentSample = segmentSample;
        // Sizes cycle through the schedule: { 512, 333 } gives 512, 333, 512 and so on. jmax keeps
        // every block at least one sample, so the loop always advances.
        block.size = juce::jmax (1, scenario.blockSizes[blockCount++ % scenario.blockSizes.size()]);
        block.rate = rate;
        block.hostSample = position;
        block.playing = playing;
        block.muted = muted;
        block.prepareBefore = prepareBefore;
        block.deviceSeconds = now;
        // Blocks are laid back to back in the recording in plan order, whatever their segment.
        block.recordStart = plan.totalSamples;
        plan.blocks.push_back (block);
        prepareBefore = false;

        // Playing into the video from before its start settles the picture anew.
        const auto zeroSample = (int64_t) std::ceil (videoZeroHost * rate - 1.0e-9);

        if (playing && position < zeroSample && position + block.size > zeroSample)
            plan.pictureResets.push_back ({ now + (double) (zeroSample - position) / rate, pictureSettleSeconds });

        plan.maxBlock = juce::jmax (plan.maxBlock, block.size);
        plan.totalSamples += (size_t) block.size;
        segmentSample += block.size;

        if (playing)
            position += block.size;
    }

    // One segment more than there were re-prepares, matching the length of segmentRates.
    plan.segments = segment + 1;
    return plan;
}
} // namespace SyncHarness
