#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/**
    Where a video stream's frames and keyframes lie, in the stream's time base: the
    presentation time of every frame and of every keyframe. Built once in the
    background after a load, then never changed, so any thread may read a published index.
*/
struct FrameIndex
{
    struct Keyframe
    {
        int64_t pts = 0;
    };

    std::vector<int64_t> framePts;   // ascending
    std::vector<Keyframe> keyframes; // ascending presentation time

    /** The frame shown at ts, the one with the largest presentation time ≤ ts (the first frame
        when ts lies before it): its time and its successor's (INT64_MAX for the last frame).
        False for an empty index. */
    bool frameAt (int64_t ts, int64_t& pts, int64_t& nextPts) const;

    /** The last keyframe with presentation time ≤ ts, else the first; null for none. */
    const Keyframe* keyframeFor (int64_t ts) const;

    /** The first keyframe with presentation time > ts; null for none. */
    const Keyframe* keyframeAfter (int64_t ts) const;
};

/** Reads every packet of the stream without decoding it. Null when the file cannot be read,
    when a packet has no timestamp, or when abort is raised. Any thread; may take long. */
std::shared_ptr<const FrameIndex> buildFrameIndex (const juce::String& path, int streamIndex,
                                                   const std::atomic<bool>& abort);
