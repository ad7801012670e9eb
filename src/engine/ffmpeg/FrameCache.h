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
    within a byte limit. Frames that were shown while stopped (what the user parked on) are kept
    longest, least recently shown going first. Every other frame, decoded on the way to a target
    or shown in passing while playing, is kept only within a much smaller budget, oldest first,
    so that neither the long decode runs of seeks nor playback push out what the user has looked
    at, and playing does not hold a cache's worth of pictures. Frames around the playhead stay.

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
        std::list<int64_t>::iterator place;
    };

    FrameCache (size_t byteLimit, size_t passingByteLimit) : limit (byteLimit), passingLimit (passingByteLimit) {}
    ~FrameCache();

    FrameCache (const FrameCache&) = delete;
    FrameCache& operator= (const FrameCache&) = delete;

    /** The frame whose interval contains ts. */
    Entry* find (int64_t ts);

    Entry* atOrBefore (int64_t ts);

    Entry* get (int64_t pts);

    /** A frame shown while stopped: among the last to go. */
    void keep (Entry& entry);

    Entry& add (FramePtr frame, int64_t pts, int64_t end);

    /** Frames from ts to ts + window are about to be shown: they stay. */
    void setPlayhead (int64_t ts, int64_t window)
    {
        playhead = ts;
        aheadWindow = window;
    }

    size_t passingLimitBytes() const { return passingLimit; }

private:
    std::list<int64_t>& listOf (const Entry& entry) { return entry.kept ? kept : passing; }

    bool nearPlayhead (int64_t pts) const;
    const int64_t* pickVictim (int64_t newest, bool passingOnly) const;
    void erase (Entry& entry);

    size_t limit, passingLimit;
    size_t bytes = 0, passingBytes = 0;
    int64_t playhead = 0;
    int64_t aheadWindow = 0;
    std::map<int64_t, Entry> entries;
    std::list<int64_t> kept;      // most recently shown first
    std::list<int64_t> passing;   // most recently decoded first
};
