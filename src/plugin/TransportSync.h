#pragma once

#include <atomic>
#include <cstdint>

#include "util/SequenceLocked.h"

/** A host time and the video time that belongs to it, both in seconds. */
struct LockAnchor
{
    double hostTime = 0.0;
    double videoTime = 0.0;
};

/** The host transport as the processor saw it in its last audio block. */
struct HostState
{
    double seconds = 0.0;
    bool playing = false;
};

/** Where the video should be, and whether that lies outside the video. */
struct SyncResult
{
    double videoTime = 0.0;
    bool outOfRange = false;
};

/**
    Maps a host position to a video position through the lock anchor.

    Plain arithmetic without shared state: the processor uses it on the message thread only.
*/
class TransportSync
{
public:
    TransportSync() = default;

    void setAnchor (const LockAnchor& newAnchor);

    /** The video's length in seconds; 0 or less switches off the upper range limit. */
    void setDuration (double seconds);

    SyncResult update (const HostState& host) const;

    LockAnchor getAnchor() const { return anchor; }
    double getDuration() const { return duration; }

private:
    LockAnchor anchor;
    double duration = 0.0;
};

/**
    The lock anchor and the video's length as the message thread last set them, for the host's
    audio thread: it maps every block through them itself, so that the sound's position never
    waits for the message thread's timer (offline renders run far faster than it).

    Thread rules: publish from one thread at a time (the message thread); mapping() from any
    thread, lock-free and allocation-free (a sequence lock: readers retry while a publication is
    under way, the writer never waits).
*/
class SharedTransportMap
{
public:
    void publish (const LockAnchor& anchor, double duration) noexcept;

    /** A mapping with the last published anchor and length. */
    TransportSync mapping() const noexcept;

private:
    struct Published
    {
        LockAnchor anchor;
        double duration = 0.0;
    };

    SequenceLocked<Published> shared;
};
