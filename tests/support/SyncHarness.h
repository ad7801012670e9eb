#pragma once

#include "plugin/TransportSync.h"
#include "support/SyncClipCache.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/**
    Plays a click video through the real processor and its FFmpeg engine as a host would, and
    measures where the sound and the picture land against the host's timeline.

    One run drives a fresh VideoVstProcessor: an audio thread of its own calls processBlock at a
    chosen sample rate and block-size schedule, paced by a host clock that runs at a chosen ratio
    to the system clock (or, offline, as fast as it can), while the calling thread stands in for
    the message thread and runs the processor's timer at 60 Hz, looking at the picture on every
    tick. A transport script moves the host: start, stop, locate, mute, a new sample rate.

    The host's timeline is the truth, and it comes from this harness's own model, never from
    when a thread happened to run: the block plan is made before the run, and a tick's host
    position is the position of the device sample being heard at the tick's system time (the
    device plays each block from the moment the previous one ends, with no output latency).

    Sound: the video's soundtrack holds a short click every half second of video time over a
    quiet unbroken tone. Every block's left channel is kept with the host position it was
    rendered for, and each click the anchor puts on the host's timeline is searched for within
    ±100 ms of where it belongs; wherever the video's sound should be heard, a run of silence
    longer than a millisecond is a gap.
    Picture: the shown frame's index against the index of the frame that holds the host's
    position, on every tick once the picture has had time to settle; within a millisecond of
    a frame boundary either neighbour counts as on time (no picture is presented closer than
    that).

    The pieces: the clips (SyncClipCache.h), the plan of the host's blocks made before the run
    (SyncPlan.h), the runner that plays it through the processor (SyncRunner.h) and the
    scoring of clicks and pictures (SyncScoring.h).

    Thread rules: run() on the thread that plays the message thread (it calls the processor's
    timer itself and needs JUCE initialised for the GUI); ClipCache on any one thread.
*/
namespace SyncHarness
{
/** Something the host does, at a time of the audio device's clock: seconds of audio the device
    has played since the run started, at whatever rate. It takes effect at the first block
    boundary at or after that time. */
struct TransportEvent
{
    enum class Kind
    {
        start,      // plays from value (host seconds)
        stop,
        locate,     // moves to value (host seconds), playing or not
        mute,
        unmute,
        prepare     // prepareToPlay at value (Hz) while the transport keeps its state
    };

    double at = 0.0;
    Kind kind = Kind::stop;
    double value = 0.0;
};

struct Scenario
{
    juce::String name;
    double sampleRate = 48000.0;
    std::vector<int> blockSizes { 512 };   // cycled; more than one size is a varying schedule
    double clockRatio = 1.0;               // host audio clock against the system clock
    bool offline = false;                  // non-realtime: blocks as fast as possible
    LockAnchor anchor;                     // set before the video loads
    std::vector<TransportEvent> script;    // in time order; the host starts stopped at 0
    double seconds = 7.0;                  // device time the run lasts
    int keyframeInterval = 50;             // the clip's frames from one keyframe to the next
    bool spotToTimecode = false;           // the lock point comes from spotting the video to its
                                           // own timecode, which must give anchor
    double pictureOffsetFrames = 0.0;      // the plug-in's picture offset: while the host plays,
                                           // the picture scored against is that many frames on

    /** "512", or "varying" for a schedule of several sizes. */
    juce::String blocksLabel() const;
    /** "1.0005", or "offline". */
    juce::String clockLabel() const;
};

struct Click
{
    double hostSeconds = 0.0;   // where the click belongs
    bool found = false;
    double errorMs = 0.0;       // positive: late
};

struct Result
{
    bool completed = false;
    juce::String failure;

    std::vector<Click> clicks;       // the scored ones, in order
    int found = 0;
    int missing = 0;
    double errorMedianMs = 0.0;      // over the found clicks
    double errorMaxAbsMs = 0.0;
    int gaps = 0;                    // silences of over a millisecond inside the heard sound
    double longestGapMs = 0.0;

    int pictureTicks = 0;            // ticks scored for the picture
    int pictureAtZero = 0;
    int pictureMaxOff = 0;           // largest |frames off|, blank pictures left out
    int pictureBlank = 0;            // scored ticks that showed no picture
    int pictureAhead = 0;            // scored ticks showing a later frame than the host's
    int pictureBehind = 0;           // scored ticks showing an earlier one
    int keyframeLagWorst = 0;        // most frames behind while the host is on a keyframe or
                                     // the few frames after it (a keyframe decodes slowest)
    int keyframesLate = 0;           // keyframes with a tick more than one frame behind

    int ticks = 0;                   // timer ticks over the run
    int blocks = 0;
    int lateBlocks = 0;              // blocks called more than their own length after they were due
    double maxLatenessMs = 0.0;
    double wallSeconds = 0.0;

    double pictureAtZeroPercent() const;
};

/** Plays the scenario on video (a clip from ClipCache) and measures it. Never throws: a run
    that cannot be made or fails half-way comes back with completed false and failure set. */
Result run (const Scenario& scenario, const juce::File& video);
} // namespace SyncHarness
