#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "util/SequenceLocked.h"

/**
    The playback clock of one loaded item: media time = anchor + (now − wall anchor) × rate while
    playing, the anchor while paused, never beyond the duration (at the end the clock stops there
    and counts as paused).

    Every seek bumps a serial number, so that the player's threads see a newer seek supersede the
    one they are working on, and records the wall time it happened at.

    Thread rules: the writers (pause, play, seek) may run on any thread and serialise on a mutex;
    snapshot and now are lock-free and allocation-free (a sequence lock), so the
    player's audio thread can read the clock without blocking.
*/
class PlaybackClock
{
public:
    using Nanos = int64_t;

    struct State
    {
        double anchor = 0.0;    // media seconds at wallAnchor
        Nanos wallAnchor = 0;   // steady-clock nanoseconds
        double rate = 1.0;
        bool playing = false;
        uint32_t seekSerial = 0;
        Nanos seekWall = 0;     // when the last seek happened
        double duration = 0.0;  // 0: unknown, no end

        /** Media time at a steady-clock instant. */
        double timeAt (Nanos wall) const
        {
            auto t = anchor;

            if (playing)
                t += (double) (wall - wallAnchor) * 1.0e-9 * rate;

            if (duration > 0.0 && t > duration)
                t = duration;

            return std::isfinite (t) ? std::max (0.0, t) : 0.0;
        }

        bool atEnd (Nanos wall) const { return duration > 0.0 && playing && timeAt (wall) >= duration; }

        /** Playing and not yet stopped by the end of the media. */
        bool running (Nanos wall) const { return playing && ! atEnd (wall); }
    };

    static Nanos wallNow()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds> (
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    /** Seconds rounded to the 1/600 s grid that seeks land on. */
    static double toSeekGrid (double seconds)
    {
        return std::isfinite (seconds) ? std::round (seconds * 600.0) / 600.0 : 0.0;
    }

    PlaybackClock (double mediaDuration, bool startPlaying, double startRate)
    {
        State s;
        s.duration = mediaDuration > 0.0 && std::isfinite (mediaDuration) ? mediaDuration : 0.0;
        s.playing = startPlaying;
        s.rate = startRate > 0.0 ? startRate : 1.0;
        s.wallAnchor = wallNow();
        s.seekWall = s.wallAnchor;
        store (s);
    }

    State snapshot() const { return shared.load(); }

    /** Media seconds the picture is shown ahead of the clock while it runs (a display's own
        delay made up for); the sound and the clock itself do not move. Any thread. */
    void setPictureLead (double seconds) { lead.store (std::isfinite (seconds) ? seconds : 0.0, std::memory_order_relaxed); }
    double pictureLead() const { return lead.load (std::memory_order_relaxed); }

    /** The media time whose picture shows at wall: the time itself while stopped, the time plus
        the picture lead while running, within the media. */
    double pictureTimeAt (const State& s, Nanos wall) const
    {
        const auto t = s.timeAt (wall);

        if (! s.running (wall))
            return t;

        const auto led = std::max (0.0, t + pictureLead());
        return s.duration > 0.0 ? std::min (led, s.duration) : led;
    }

    double now() const { return snapshot().timeAt (wallNow()); }

    void pause()
    {
        const std::lock_guard<std::mutex> lock (writeLock);
        auto s = settled (wallNow());
        s.playing = false;
        store (s);
    }

    /** Plays at the rate from the current time on; a rate of 0 or less pauses. */
    void play (double newRate)
    {
        if (! (newRate > 0.0) || ! std::isfinite (newRate))
        {
            pause();
            return;
        }

        const std::lock_guard<std::mutex> lock (writeLock);
        const auto wall = wallNow();
        auto s = settled (wall);
        s.playing = true;
        s.rate = newRate;
        store (s);
    }

    /** Moves the clock to the time now, keeping play state and rate, without a seek: the
        player's threads carry on from where the clock now says (a correction of a few
        milliseconds, so that the clock stays on the host's). */
    void retime (double seconds)
    {
        if (! std::isfinite (seconds))
            return;

        const std::lock_guard<std::mutex> lock (writeLock);
        const auto wall = wallNow();
        auto s = settled (wall);
        auto target = std::max (0.0, seconds);

        if (s.duration > 0.0)
            target = std::min (target, s.duration);

        s.anchor = target;
        s.wallAnchor = wall;
        store (s);
    }

    /** Jumps to the time rounded to the seek grid, keeping play state and rate. */
    void seek (double seconds)
    {
        const std::lock_guard<std::mutex> lock (writeLock);
        const auto wall = wallNow();
        auto s = settled (wall);
        auto target = toSeekGrid (seconds);

        if (s.duration > 0.0)
            target = std::min (target, s.duration);

        s.anchor = std::max (0.0, target);
        s.wallAnchor = wall;
        s.seekWall = wall;
        ++s.seekSerial;
        store (s);
    }

private:
    /** The state re-anchored at wall, with the end of the media turned into a pause. */
    State settled (Nanos wall) const
    {
        auto s = snapshot();
        const auto atEnd = s.atEnd (wall);
        s.anchor = s.timeAt (wall);
        s.wallAnchor = wall;

        if (atEnd)
            s.playing = false;

        return s;
    }

    void store (const State& s) { shared.store (s); }

    std::mutex writeLock;
    SequenceLocked<State> shared;
    std::atomic<double> lead { 0.0 };
};
