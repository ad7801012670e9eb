#pragma once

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
