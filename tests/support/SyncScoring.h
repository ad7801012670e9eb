#pragma once

#include "support/SyncPlan.h"
#include "support/SyncRunner.h"

#include <vector>

/** The scores of a run, from what it recorded and the plan's truth alone. Plain functions
    for any thread, once the run's threads are joined. */
namespace SyncHarness
{
/** Finds every click the anchor puts on the host's timeline in the recorded left channel
    (left, laid out as the plan's blocks) and scores how far each landed from where it belongs. */
void scoreSound (const Scenario& scenario, const Plan& plan, const std::vector<float>& left,
                 double duration, Result& result);

/** Scores the frame every settled tick showed against the frame that holds the host's
    position at the tick's system time. */
void scorePicture (const Scenario& scenario, const Plan& plan, const std::vector<Tick>& ticks,
                   const std::vector<Clock::time_point>& segmentStarts, int segmentsStarted,
                   double fps, double duration, Result& result);
} // namespace SyncHarness
