#pragma once

#include "engine/ffmpeg/Deinterlacer.h"
#include "engine/ffmpeg/FrameCache.h"
#include "engine/ffmpeg/FrameIndex.h"
#include "engine/ffmpeg/MappedFrames.h"
#include "engine/ffmpeg/PlayerTestHook.h"
#include "engine/ffmpeg/StreamTime.h"
#include "engine/ffmpeg/VideoWorker.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <juce_core/juce_core.h>

#include <atomic>
#include <limits>
#include <memory>
#include <utility>

/**
    The video stream of one file: its demuxer and decoder, and the frame-exact way to a
    presentation time. Every frame decoded goes into the cache, with the time its display
    interval ends (from the keyframe index once there is one, else from the next frame out or
    the frame's duration).

    To reach a time it decodes on from where it stands when that is sooner, else seeks the
    demuxer to the keyframe at or before the time (from the index, or by asking the demuxer
    until then) and decodes forward, skipping non-reference frames before the target. A keyframe
    that turns out to lie after the target makes it back off further and seek again. Pictures
    of a stream flagged interlaced are deinterlaced on their way into the cache.

    In a hurry (playing a file the machine decodes slower than real time) it skips the loop
    filter, and the frames it makes from then until its next reposition are rough ones: fine to
    pass by while playing, never what a stopped picture shows (dropRough).

    Thread rules: open runs on the thread that opens the file; after that one thread only (the
    player thread, started after open) uses it. quit, set from any thread, makes demuxing and
    decoding give up; the deadline bounds open alone.
*/
class VideoDecoder
{
public:
    VideoDecoder (const juce::String& filePath, const std::atomic<bool>& shouldQuit);
    ~VideoDecoder();

    /** Opens and probes the file and decodes its first frame within about timeoutSeconds; what
        it learns goes into info. False for a file without a usable video stream. */
    bool open (double timeoutSeconds, MediaInfo& info);

    /** Makes sure the frame covering ts is in the cache, decoding one step towards it. False
        when it cannot be had (end of stream or a failing file). */
    bool decodeTowards (int64_t ts, int64_t skipBefore);

    /** Whether a fresh start towards ts decoded past it without a frame covering it (a frame
        that never decodes). */
    bool wentPast (int64_t ts) const;

    /** Stretches the nearest frame at or before ts to cover it; null when there is none. */
    FrameCache::Entry* coverWithNearest (int64_t ts);

    /** The time of the frame the index puts at ts; noTime without an index to ask. */
    int64_t indexedFrameAt (int64_t ts) const;

    /** The stream timestamp at or before media time t, exact for times on the seek grid. */
    int64_t toTimestamp (double seconds) const;

    double toSeconds (int64_t ts) const;


    /** The keyframe index to use from now on (null while none is built). */
    void setIndex (std::shared_ptr<const FrameIndex> built) { index = std::move (built); }

    /** For tests: where the player thread calls out as pictures come out, and where reads of
        the file can be made to fail (see PlayerTestHook). */
    void setTestHook (const PlayerTestHook& testHook) { hook = testHook; }

    /** While hurried the loop filter is skipped, and what is decoded from then on is rough. */
    void setHurried (bool shouldHurry) { hurried = shouldHurry; }

    /** Lets go of the rough frames, and makes the next decoding start afresh from a keyframe,
        so that a stopped picture is exact. True when there were rough frames. */
    bool dropRough();

    /** Moves the demuxer to the keyframe at keyframePts, ahead of the clock, and empties the
        decoder: the picture that has fallen too far behind starts again there. */
    void jumpTo (int64_t keyframePts);

    /** Seconds from a packet going in to its picture coming out while the decoder works
        without a break: the decoding of each picture (a running average of the time each took,
        skipped frames included) times the pictures held back by the decoder's threads and its
        reordering, and one more. 0 until a picture has been timed. */
    double latencySeconds() const;

    /** The running average of the time each picture takes to decode; 0 before the first. */
    double pictureSeconds() const { return secondsPerPicture; }

    /** The latest frame out since the last reposition; noTime for none. */
    int64_t latestOut() const { return lastOutPts; }

    /** Where decoding on goes from: the latest frame out, or, when none has come out since the
        last reposition, just before the time the demuxer was sent back to. */
    int64_t standsAt() const
    {
        if (lastOutPts != StreamTime::noTime)
            return lastOutPts;

        return StreamTime::subtractClamped (repositionKey != StreamTime::noTime ? repositionKey : repositionFrom, 1);
    }

    /** The keyframe after ts in the index; noTime without an index or a later keyframe. */
    int64_t keyframeAfter (int64_t ts) const;

    /** The frame covering the clock was found: a later seek starts without backing off. */
    void resetBackoff() { backoff = 0; }

    /** True once quit is raised or, while opening, the deadline has passed. */
    bool interrupted() const;

    int videoStreamIndex() const { return streamIndex; }
    int64_t firstFramePts() const { return firstPts; }
    size_t firstPictureBytes() const { return firstBytes; }
    int64_t frameTicks() const { return nominalFrameTicks; }
    int pictureRotation() const { return rotation; }
    juce::Point<int> pictureSize() const { return naturalSize; }
    bool hasEnded() const { return decoderEnded; }

    FrameCache cache { VideoWorker::cacheBytes, VideoWorker::passingCacheBytes };

    VideoDecoder (const VideoDecoder&) = delete;
    VideoDecoder& operator= (const VideoDecoder&) = delete;

private:
    enum class Step
    {
        frame,   // one more frame is in the cache
        more,    // a packet went in, no frame yet
        end,     // the decoder is drained
        failed
    };

    /** Decodes until one frame comes out or the stream ends. Non-reference frames whose
        packets show before skipBefore are not decoded at all. */
    Step decodeStep (int64_t skipBefore);

    bool decodeFirstFrame();
    void takeFrame();
    int64_t presentationTime (const AVFrame& decoded) const;

    /** Moves the demuxer to the keyframe at or before ts (less backoff) and empties the decoder. */
    void reposition (int64_t ts);

    /** Whether decoding on from the decoder's position reaches ts sooner than a reposition. */
    bool reachesForward (int64_t ts) const;

    const juce::String path;
    const std::atomic<bool>& quit;
    std::atomic<int64_t> deadline { std::numeric_limits<int64_t>::max() };

    AVFormatContext* format = nullptr;
    MappedFrames frameMemory;   // outlives decoder, freed in the destructor
    AVCodecContext* decoder = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    AVRational timeBase { 1, 1 };
    int64_t nominalFrameTicks = 1;
    int rotation = 0;
    juce::Point<int> naturalSize;
    bool interlaced = false;
    Deinterlacer deinterlacer;
    size_t firstBytes = 0;

    std::shared_ptr<const FrameIndex> index;
    PlayerTestHook hook;

    // Where the decoder stands.
    int64_t firstPts = 0;
    int64_t lastOutPts = StreamTime::noTime;   // latest frame out since the last reposition
    int64_t repositionTarget = StreamTime::noTime;
    int64_t repositionFrom = 0;
    int64_t repositionKey = StreamTime::noTime;   // the keyframe the demuxer was asked for
    int64_t backoff = 0;
    bool decoderEnded = false;
    bool landedLate = false;
    bool readFailed = false;   // the file could not be read: not its end, try again from a seek
    bool hurried = false;
    double secondsPerPicture = 0.0;   // running average of the decoding time of each picture
    int64_t busyNanos = 0;            // decoding time since the last picture out
    bool madeRough = false;    // a rough frame went into the cache since the last dropRough
    bool roughRefs = false;    // a packet went in with the loop filter skipped since the last reposition
    bool freshStart = false;   // the next decoding repositions first
};
