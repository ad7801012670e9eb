#pragma once

extern "C"
{
#include <libavutil/frame.h>
}

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>

struct FrameDeleter
{
    void operator() (AVFrame* frame) const { av_frame_free (&frame); }
};

using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

//==============================================================================
/** Decoded frames by presentation time, each with the time its display interval ends, kept
    within a byte limit. Three kinds of frame, each with its own claim on the memory:

    - kept: shown while stopped (what the user parked on), least recently shown going first;
    - nearby: decoded inside the neighbourhood of a parked playhead (setNeighbourhood), so that
      stepping a frame either way or dragging back over it needs no decoding. They count against
      the whole limit only; those of a neighbourhood that has moved on go first;
    - passing: every other frame, decoded on the way to a target or shown in passing while
      playing, kept only within a much smaller budget, oldest first, so that neither the long
      decode runs of seeks nor playback push out the rest, and playing does not hold a cache's
      worth of pictures.

    When the whole limit is reached, frames go in this order: passing, nearby outside the
    current neighbourhood, kept, nearby inside it (each oldest first). Frames around the
    playhead (setPlayhead) and the frame just added never go.

    Thread rules: one thread at a time, with no locking: the thread that opens the file fills it
    with the first frame, then only the player thread touches it. Entries stay where they are
    until erased, so an Entry* lasts until the next add. What it holds is counted in
    PictureMemory, for any thread to read.
*/
class FrameCache
{
public:
    struct Entry
    {
        FramePtr frame;
        int64_t pts = 0;
        int64_t end = 0;
        size_t bytes = 0;
        bool kept = false;
        bool nearby = false;
        bool rough = false;   // decoded in a hurry (loop filter skipped on it or its references)
        std::list<int64_t>::iterator place;
    };

    FrameCache (size_t byteLimit, size_t passingByteLimit) : limit (byteLimit), passingLimit (passingByteLimit) {}
    ~FrameCache();

    FrameCache (const FrameCache&) = delete;
    FrameCache& operator= (const FrameCache&) = delete;

    /** The frame whose interval contains ts. */
    Entry* find (int64_t ts);

    Entry* atOrBefore (int64_t ts);

    /** The first frame that starts after ts. */
    Entry* after (int64_t ts);

    Entry* get (int64_t pts);

    /** A frame shown while stopped: among the last to go. */
    void keep (Entry& entry);

    /** Adds a decoded frame; an exact one replaces a rough one of the same time. */
    Entry& add (FramePtr frame, int64_t pts, int64_t end, bool rough = false);

    /** Lets go of every rough frame: a stopped picture must be the exact one. True when there
        were any. */
    bool dropRough();

    /** Frames decoded from now on with times from first to last (inclusive) are nearby ones. */
    void setNeighbourhood (int64_t first, int64_t last)
    {
        nearFirst = first;
        nearLast = last;
    }

    /** No frame decoded from now on is a nearby one (while playing). */
    void clearNeighbourhood()
    {
        nearFirst = 1;
        nearLast = 0;
    }

    /** Frames from ts to ts + window are about to be shown: they stay. */
    void setPlayhead (int64_t ts, int64_t window)
    {
        playhead = ts;
        aheadWindow = window;
    }

    size_t passingLimitBytes() const { return passingLimit; }
    size_t heldBytes() const { return bytes; }

private:
    std::list<int64_t>& listOf (const Entry& entry) { return entry.kept ? kept : entry.nearby ? nearbyList : passing; }
    bool inNeighbourhood (int64_t pts) const { return pts >= nearFirst && pts <= nearLast; }

    bool nearPlayhead (int64_t pts) const;
    const int64_t* pickVictim (int64_t newest, bool passingOnly) const;
    void erase (Entry& entry);

    size_t limit, passingLimit;
    size_t bytes = 0, passingBytes = 0;
    int64_t playhead = 0;
    int64_t aheadWindow = 0;
    int64_t nearFirst = 1, nearLast = 0;   // empty until set
    std::map<int64_t, Entry> entries;
    std::list<int64_t> kept;         // most recently shown first
    std::list<int64_t> nearbyList;   // most recently decoded first
    std::list<int64_t> passing;      // most recently decoded first
};
