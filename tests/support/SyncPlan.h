#pragma once

#include "support/SyncHarness.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace SyncHarness
{
/** One block as the host will deliver it: everything the truth needs is decided here, before
    the run. */
struct PlannedBlock
{
    int segment = 0;            // the device restarts (a new segment) at each re-prepare
    int64_t segmentSample = 0;  // the block's first device sample within its segment
    int size = 0;
    double rate = 0.0;
    int64_t hostSample = 0;     // host position the block is rendered for
    bool playing = false;
    bool muted = false;
    bool prepareBefore = false; // the host re-prepares the processor before this block
    double deviceSeconds = 0.0; // device time at the block's start, across segments
    size_t recordStart = 0;     // where its left channel goes in the recording
};

struct PictureReset
{
    double deviceSeconds = 0.0;
    double settleSeconds = 0.0;
};

/** Every block of a run and every moment the picture is given time to settle. Made before
    the run and only read after that, so any thread may read it. */
struct Plan
{
    std::vector<PlannedBlock> blocks;
    std::vector<PictureReset> pictureResets;   // in time order
    std::vector<double> segmentRates;
    int segments = 1;
    int maxBlock = 1;
    size_t totalSamples = 0;
};

/** The blocks the host will deliver for the scenario and the moments the picture is given
    time to settle, all decided before the run from the scenario alone. */
Plan makePlan (const Scenario& scenario);
} // namespace SyncHarness
