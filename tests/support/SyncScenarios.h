#pragma once

#include "support/SyncHarness.h"

#include <utility>
#include <vector>

/** The transport moves the sync harness plays, shared by its benchmark (the whole matrix) and
    its test (a subset that covers every kind, rate and block size). */
namespace SyncScenarios
{
using SyncHarness::Scenario;
using Kind = SyncHarness::TransportEvent::Kind;

/** A host that splits its blocks. */
inline const std::vector<int> varyingBlocks { 512, 333, 179, 1024, 64 };

inline SyncHarness::TransportEvent at (double seconds, Kind kind, double value = 0.0)
{
    return { seconds, kind, value };
}

/** Stands still at 4 s, then plays. */
inline Scenario startFromStop (double rate, std::vector<int> blocks, double ratio, double stillSeconds, double playSeconds)
{
    Scenario s;
    s.sampleRate = rate;
    s.blockSizes = std::move (blocks);
    s.clockRatio = ratio;
    s.name = ratio == 1.0 ? juce::String ("start from a stop") : "host clock " + s.clockLabel();
    s.script = { at (0.0, Kind::locate, 4.0), at (stillSeconds, Kind::start, 4.0) };
    s.seconds = stillSeconds + playSeconds;
    return s;
}

/** Plays from 2 s, then moves to `to` while playing. A click (every half second of video)
    just past the scoring's settle time after the move shows whether the sound is there from
    the start: 19.94 or 0.94 (a long jump on or back, a seek), 2.0 + before + 0.44 (too short a
    jump for a seek). */
inline Scenario locateWhilePlaying (double rate, int block, double still, double before, double after, double to = 20.0)
{
    Scenario s;
    s.name = to == 20.0 ? juce::String ("locate while playing") : "locate while playing to " + juce::String (to, 2) + " s";
    s.sampleRate = rate;
    s.blockSizes = { block };
    s.script = { at (0.0, Kind::locate, 2.0), at (still, Kind::start, 2.0), at (still + before, Kind::locate, to) };
    s.seconds = still + before + after;
    return s;
}

/** One frame at a time (a frame's exact samples), then jumps, all while stopped. */
inline Scenario scrubWhileStopped (int steps, std::vector<double> jumps)
{
    Scenario s;
    s.name = "scrub while stopped";
    s.script = { at (0.0, Kind::locate, 10.0) };
    auto t = 1.0;

    for (int i = 1; i <= steps; ++i, t += 0.2)
        s.script.push_back (at (t, Kind::locate, 10.0 + i / 25.0));

    for (const auto jump : jumps)
    {
        s.script.push_back (at (t, Kind::locate, jump));
        t += 0.6;
    }

    s.seconds = t;
    return s;
}

inline Scenario muteThenUnmute (double still, double muted, double heard)
{
    Scenario s;
    s.name = "mute then unmute";
    s.script = { at (0.0, Kind::mute), at (0.0, Kind::locate, 4.0), at (still, Kind::start, 4.0),
                 at (still + muted, Kind::unmute) };
    s.seconds = still + muted + heard;
    return s;
}

/** The video starts 2 s into the host's timeline; the host plays from 1 s. */
inline Scenario outOfRangeThenIn (double still, double seconds)
{
    Scenario s;
    s.name = "out of range then in";
    s.anchor = { 2.0, 0.0 };
    s.script = { at (0.0, Kind::locate, 1.0), at (still, Kind::start, 1.0) };
    s.seconds = still + seconds;
    return s;
}

inline Scenario rePrepare (double still, double before, double after)
{
    Scenario s;
    s.name = "re-prepare at another rate while playing";
    s.script = { at (0.0, Kind::locate, 4.0), at (still, Kind::start, 4.0), at (still + before, Kind::prepare, 96000.0) };
    s.seconds = still + before + after;
    return s;
}

inline Scenario offlineBounce (std::vector<int> blocks, double seconds)
{
    Scenario s;
    s.name = "offline bounce";
    s.offline = true;
    s.blockSizes = std::move (blocks);
    s.script = { at (0.0, Kind::start, 4.0) };
    s.seconds = seconds;
    return s;
}

/** Plays for the given seconds with the host's device clock a little fast or slow, on a clip
    whose keyframes come every second (the slowest frames to decode, the likeliest to be late). */
inline Scenario keyframesAtClock (double ratio, double seconds)
{
    auto s = startFromStop (48000.0, { 512 }, ratio, 1.0, seconds);
    s.name = "keyframes at host clock " + s.clockLabel();
    s.keyframeInterval = 25;
    return s;
}

inline Scenario longRun (double minutes)
{
    auto s = startFromStop (48000.0, { 512 }, 1.0005, 1.0, minutes * 60.0);
    s.name = "long run " + juce::String (minutes, 1) + " min";
    return s;
}
} // namespace SyncScenarios
