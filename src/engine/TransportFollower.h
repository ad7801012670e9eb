#pragma once

#include "engine/VideoPlayer.h"

#include <atomic>

/**
    Keeps a player on the host's timeline. Called with where the video should be now: while the
    host plays, small errors are pulled back by a gentle change of playback speed and large ones
    by a seek; while it stands still, every move of a frame or more repositions the picture.

    Thread rules: update on the message thread; consumeSeekFlag on the message thread (it is an
    atomic exchange, so a seek is reported exactly once).
*/
class TransportFollower
{
public:
    /** Drift beyond which a playing picture is repositioned instead of sped up or slowed down. */
    static constexpr double seekThreshold = 0.75;
    /** Drift within which a playing picture is left at normal speed. */
    static constexpr double deadBand = 0.04;
    static constexpr double correctionPerSecond = 0.15;
    static constexpr double minRate = 0.97;
    static constexpr double maxRate = 1.03;
    /** The smallest stopped move that repositions a video whose frame rate is unknown. */
    static constexpr double unknownFrameStep = 0.02;
    /** How far below a frame a stopped move may fall and still count as a whole frame: far less
        than a sample, so that a host position that moved by exactly one frame's worth of samples
        always repositions, whichever way the seconds came out rounded. */
    static constexpr double frameTolerance = 1.0e-9;

    void update (VideoPlayer& video, double videoTime, bool playing, bool outOfRange);

    /** Whether a seek was issued since the previous call; clears the flag. */
    bool consumeSeekFlag() { return seekFlag.exchange (false); }

    /** Whether a seek was made that consumeSeekFlag has not taken yet. */
    bool seekPending() const { return seekFlag.load(); }

    bool hasTarget() const { return hasLastTarget; }
    double target() const { return lastTarget; }

private:
    void seek (VideoPlayer& video, double videoTime);

    double lastTarget = 0.0;
    bool hasLastTarget = false;   // once set, stays set: a new video does not clear it
    std::atomic<bool> seekFlag { false };
};
