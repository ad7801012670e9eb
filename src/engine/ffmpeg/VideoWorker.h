#pragma once

#include "engine/PictureSource.h"
#include "engine/ffmpeg/PlaybackClock.h"
#include "engine/ffmpeg/PlayerTestHook.h"
#include "engine/SoundTrack.h"
#include "plugin/Timecode.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

/** What a load learns about a file. */
struct MediaInfo
{
    double duration = 0.0;      // seconds, 0 when unknown
    double frameRate = 0.0;     // nominal frames per second, 0 when unknown
    int videoStream = -1;
    int audioStream = -1;       // first decodable sound track, -1 for none
    std::vector<SoundTrack> soundTracks;   // every decodable sound track, in the file's order
    std::vector<int> soundStreams;         // their stream indexes
    juce::Point<int> naturalSize;
    Timecode::Start startTimecode;   // the file's own timecode at its first picture, if any
};

/**
    The picture half of a loaded file: its demuxer and decoder, and a thread that keeps the
    picture source showing exactly the frame whose display interval contains the clock.

    Seeking is frame-exact: the thread finds the keyframe at or before the target (from a
    keyframe index it builds in the background after the load, or by asking the demuxer until
    then), decodes forward, skipping non-reference frames that come before the target, and
    shows the target frame. Frames it shows while stopped stay in a cache bounded to cacheBytes
    of decoded pictures (least recently shown go first), so scrubbing back over them needs no
    decoding at all; frames decoded on the way or shown while playing share a far smaller
    budget, passingCacheBytes. While playing it decodes a few frames ahead and skips frames the
    clock has already passed.

    A file the machine decodes slower than real time falls behind the clock while playing.
    Then the thread hurries instead of seeking back to the clock: it decodes on from where it
    is, skipping the loop filter and every non-reference frame whose packet goes in too late
    for the decoder (its measured time per picture times the pictures its threads and
    reordering hold back) to bring it out before its time, shows the latest frame it has while it catches up, and once
    it trails by more than jumpBehindSeconds, with the next keyframe ahead of the clock
    sooner than decoding on would catch up, starts again from that keyframe, which it shows
    when its time comes. The hurry ends once the frames ready ahead last twice the decoder's
    latency. Frames made in a hurry are rough ones; when the clock stops they go, and the
    stopped picture is decoded exactly.

    While stopped, once the playhead has stood still for parkedSeconds, the thread decodes the
    frames around it (Neighbourhood) into the cache, one step at a time so that it answers the
    next move at once, and then rests: a frame step either way is then a cache hit. The frames
    after the playhead come first, decoding on from it; those before it wait until the stopped
    frame has been shown for lookingSeconds, since they send the decoder back to their keyframe
    and a play started meanwhile would have to decode its way up from there. A stopped
    seek that has to decode (a dragged playhead) shows the closest picture at hand while it
    works, and the exact frame as soon as it has it.

    An exception on one of the worker's threads (out of memory, say) ends that thread's work:
    the picture shown stays, and the failure handler runs so that the item can stop the rest.

    The player thread's pieces: the decoder and its way to a frame (VideoDecoder, filling the
    FrameCache), the presenter that makes a frame the current picture (PicturePresenter, with
    its PictureConverter), the pacing of decoding ahead while playing (DecodeAhead) and the
    frames around a parked playhead (Neighbourhood).

    Thread rules: open, setFailureHandler, setTestHook, start, present, stop and the destructor
    run on the message thread; wake and halt on any thread. Everything else happens on the
    worker's own threads (the player thread and the index builder), which the destructor stops
    and joins. The failure handler runs on the thread that failed.
*/
class VideoWorker
{
public:
    /** The most decoded picture memory the frame cache holds. */
    static constexpr size_t cacheBytes = (size_t) 256 << 20;

    /** The most of it held by frames not shown while stopped: a few 1080p pictures. Every
        frame held keeps a buffer from going back to the decoder, which then writes into memory
        that is no longer in the processor's caches; playing 1080p with ten frames held costs
        about 30 % more CPU time than with two. */
    static constexpr size_t passingCacheBytes = (size_t) 8 << 20;

    /** Seconds the playhead stands still before the frames around it are decoded in the
        background: longer than a dragging host takes between two moves. */
    static constexpr double parkedSeconds = 0.15;

    /** Seconds the stopped frame is shown before the frames before it are decoded too: by then
        the user is looking for a hit point rather than about to play on. Well within the time a
        composer takes to look before stepping back. */
    static constexpr double lookingSeconds = 1.0;

    /** While a stopped seek decodes, the closest picture at hand stands in for the exact frame,
        if it lies at most this far before it, at most once in this interval. */
    static constexpr double standInReachSeconds = 1.0;
    static constexpr double standInIntervalSeconds = 0.05;

    /** Seconds before its time a playing picture is made current: more than the thread takes to
        wake and hand it over, far less than a screen's refresh. */
    static constexpr double presentAheadSeconds = 0.001;

    /** How far a hurried picture may trail the clock before the thread gives up decoding
        towards it and starts again from the next keyframe ahead of the clock. */
    static constexpr double jumpBehindSeconds = 0.5;

    /** Opens and probes a file and decodes its first frame, on the calling thread, within
        about timeoutSeconds. Null for a file that cannot be opened or decoded, that has no
        video (cover art does not count) or whose picture exceeds 8192 pixels either way. */
    static std::unique_ptr<VideoWorker> open (const juce::String& path, PictureSource& pictures,
                                              double timeoutSeconds, MediaInfo& info);

    ~VideoWorker();

    /** Makes the worker's threads, which present nothing until present is called. False when a
        thread cannot be made; those made are stopped and joined again. */
    bool start (std::shared_ptr<const PlaybackClock> clock);

    /** Starts presenting against the clock, beginning with the first frame. After start. */
    void present();

    /** Stops and joins the worker's threads; the current picture stays published. */
    void stop();

    /** Tells the worker's threads to stop, without waiting for them; the current picture stays. */
    void halt();

    /** What a thread of the worker calls, once, after an exception ended its work. Before start. */
    void setFailureHandler (std::function<void()> handler);

    /** For tests: where the threads call out (see PlayerTestHook). Before start. */
    void setTestHook (const PlayerTestHook& hook);

    /** The clock or the requested size changed: look again now. */
    void wake();

    struct Impl;

private:
    explicit VideoWorker (std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};
