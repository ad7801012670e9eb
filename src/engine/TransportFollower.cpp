/*
 * Each update either pauses, seeks, or nudges the playing rate. Seeks record their target and
 * raise the flag that the engine reads.
 */
#include "engine/TransportFollower.h"

#include <cmath>

void TransportFollower::update (VideoPlayer& video, double videoTime, bool playing, bool outOfRange)
{
    if (outOfRange)
    {
        video.pause();
        return;
    }

    if (playing)
    {
        const auto drift = video.currentTime() - videoTime;   // positive: picture ahead of the host

        if (std::abs (drift) > seekThreshold)
        {
            seek (video, videoTime);
            video.setRate (1.0);
        }
        else if (std::abs (drift) <= deadBand)
        {
            video.setRate (1.0);
        }
        else
        {
            // Drift 0.1 gives rate 0.985; drift 0.5 gives 0.925, which is clamped to 0.97.
            const auto rate = 1.0 - correctionPerSecond * drift;
            video.setRate (rate < minRate ? minRate : (rate > maxRate ? maxRate : rate));
        }

        return;
    }

    video.pause();

    const auto fps = video.frameRate();
    const auto frame = fps > 0.0 ? 1.0 / fps : unknownFrameStep;

    // While stopped, a move of less than a frame from the last target skips the seek; at 25 fps a
    // frame is 0.04.
    if (hasLastTarget && std::abs (videoTime - lastTarget) < frame - frameTolerance)
        return;

    seek (video, videoTime);
}

void TransportFollower::seek (VideoPlayer& video, double videoTime)
{
    video.seek (videoTime);
    seekFlag = true;
    lastTarget = videoTime;
    hasLastTarget = true;
}
