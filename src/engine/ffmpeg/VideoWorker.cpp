#include "engine/ffmpeg/VideoWorker.h"

#include "engine/ffmpeg/DecodeAhead.h"
#include "engine/ffmpeg/FrameIndex.h"
#include "engine/ffmpeg/Neighbourhood.h"
#include "engine/ffmpeg/PicturePresenter.h"
#include "engine/ffmpeg/VideoDecoder.h"

extern "C"
{
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace StreamTime;

//==============================================================================
struct VideoWorker::Impl
{
    Impl (const juce::String& filePath, PictureSource& source) : path (filePath), presenter (source) {}

    ~Impl()
    {
        stop();
    }

    void stop()
    {
        quit.store (true);
        wake();

        if (thread.joinable())
            thread.join();

        if (indexThread.joinable())
            indexThread.join();
    }

    /** Runs a thread's work; an exception ends it, leaving the picture shown, and tells the item. */
    template <typename Work>
    void guarded (Work&& work) noexcept
    {
        try
        {
            work();
            return;
        }
        catch (...)
        {
        }

        quit.store (true);

        try
        {
            if (failureHandler)
                failureHandler();

            hook.reach (PlayerTestHook::Point::threadFailed);
        }
        catch (...)
        {
        }
    }

    void waitUntilPresenting()
    {
        std::unique_lock<std::mutex> lock (wakeLock);
        wakeCondition.wait (lock, [this] { return presenting || quit.load(); });
    }

    //==============================================================================
    bool open (double timeoutSeconds, MediaInfo& info)
    {
        if (! decoder.open (timeoutSeconds, info))
            return false;

        presenter.setPicture (decoder.pictureSize(), decoder.pictureRotation());
        ahead.sizeBursts (decoder.firstPictureBytes(), VideoWorker::passingCacheBytes);
        around.sizeFor (decoder.firstPictureBytes(), VideoWorker::cacheBytes);
        return true;
    }

    //==============================================================================
    void show (FrameCache::Entry& entry, bool stopped)
    {
        if (stopped)
            decoder.cache.keep (entry);

        presenter.present (*entry.frame, entry.pts, decoder.toSeconds (entry.pts));
    }

    void wait (double seconds)
    {
        std::unique_lock<std::mutex> lock (wakeLock);
        wakeCondition.wait_for (lock, std::chrono::duration<double> (seconds),
                                [this] { return wakeCount != seenWakes || quit.load(); });
        seenWakes = wakeCount;
    }

    void wake()
    {
        {
            const std::lock_guard<std::mutex> lock (wakeLock);
            ++wakeCount;
        }

        wakeCondition.notify_all();
    }

    void refreshIndex()
    {
        const std::lock_guard<std::mutex> lock (indexLock);
        decoder.setIndex (builtIndex);
        index = builtIndex;
    }

    //==============================================================================
    // While stopped

    /** Parked long enough that the user is looking, not dragging: the neighbourhood may be
        decoded. */
    static bool parked (const PlaybackClock::State& state, PlaybackClock::Nanos wall)
    {
        return (double) (wall - state.seekWall) * 1.0e-9 >= VideoWorker::parkedSeconds;
    }

    /** One step of decoding the neighbourhood's first missing frame; false when there is
        nothing (left) to do for it, or it cannot be had. */
    bool fillNeighbourhood()
    {
        if (around.firstPts() == fillGivenUpAt)
            return false;

        const auto missing = around.nextMissing (index.get(), decoder.cache);

        if (missing == noTime)
            return false;

        hook.reach (PlayerTestHook::Point::decoding);

        // Decoded past it from a fresh start and it never came (the stream's times differ from
        // the index's, or the frame is damaged): not for this neighbourhood.
        if (decoder.wentPast (missing) || ! decoder.decodeTowards (missing, around.firstPts()))
        {
            fillGivenUpAt = around.firstPts();
            return false;
        }

        return true;
    }

    /** While a stopped seek decodes towards ts: the closest picture to hand at or before it
        (a cached frame, or the keyframe the decoding began from), when it lies closer than the
        one shown and within reach, at most so often. The exact frame replaces it once decoded. */
    void showStandIn (int64_t ts, PlaybackClock::Nanos wall)
    {
        if ((double) (wall - lastStandIn) * 1.0e-9 < VideoWorker::standInIntervalSeconds)
            return;

        auto* nearest = decoder.cache.atOrBefore (ts);

        if (nearest == nullptr || presenter.isShowing (nearest->pts)
            || decoder.toSeconds (ts) - decoder.toSeconds (nearest->pts) > VideoWorker::standInReachSeconds)
            return;

        const auto shown = presenter.shownTime();
        const auto distance = [ts] (int64_t pts) { return std::abs ((double) ts - (double) pts); };

        if (shown != noTime && distance (shown) <= distance (nearest->pts))
            return;

        lastStandIn = wall;
        presenter.present (*nearest->frame, nearest->pts, decoder.toSeconds (nearest->pts));
    }

    /** The cache has a frame covering ts: shows it, then decodes ahead or waits. */
    void showAndPace (FrameCache::Entry& entry, double seconds, const PlaybackClock::State& state, bool running)
    {
        decoder.resetBackoff();

        if (! presenter.isUpToDate (entry.pts))
            show (entry, ! running);
        else if (! running && ! entry.kept)
            decoder.cache.keep (entry);

        if (! running)
        {
            if (parked (state, PlaybackClock::wallNow()))
            {
                if (fillNeighbourhood())
                    return;

                hook.reach (PlayerTestHook::Point::neighbourhoodDecoded);
            }

            wait (0.02);
            return;
        }

        int64_t next = 0;

        if (ahead.wantsFrame (decoder.cache, entry, decoder.hasEnded(), next))
        {
            hook.reach (PlayerTestHook::Point::decoding);
            decoder.decodeTowards (next, noTime);
            return;
        }

        const auto untilNext = (decoder.toSeconds (entry.end) - seconds) / state.rate;
        wait (juce::jlimit (0.0005, 0.01, untilNext));
    }

    /** Nothing in the cache covers ts: one step of decoding towards it. */
    void seekTowards (int64_t ts, bool running, PlaybackClock::Nanos wall)
    {
        if (! running)
            showStandIn (ts, wall);

        // Decoded past the target from a fresh start and nothing covers it (a frame that never
        // decodes): the nearest earlier frame stands in.
        if (decoder.wentPast (ts) && decoder.coverWithNearest (ts) != nullptr)
            return;

        hook.reach (PlayerTestHook::Point::decoding);

        if (! decoder.decodeTowards (ts, decoder.indexedFrameAt (ts)) && ! quit.load())
        {
            // Nothing covers the clock (a damaged or cut-short stream): show the nearest.
            if (auto* nearest = decoder.coverWithNearest (ts))
                if (! presenter.isShowing (nearest->pts))
                    show (*nearest, ! running);

            wait (0.02);
        }
    }

    void run()
    {
        waitUntilPresenting();

        while (! quit.load())
        {
            hook.reach (PlayerTestHook::Point::presenting);
            refreshIndex();
            const auto wall = PlaybackClock::wallNow();
            const auto state = clock->snapshot();
            const auto running = state.running (wall);

            // While playing, a picture is made current a moment before its time: waking this
            // thread and handing the picture over take a moment, and a picture made current
            // on time would reach whoever looks in its first instant a little late.
            const auto seconds = running ? state.timeAt (wall) + VideoWorker::presentAheadSeconds * state.rate
                                         : state.timeAt (wall);
            const auto ts = std::max (decoder.firstFramePts(), decoder.toTimestamp (seconds));
            decoder.cache.setPlayhead (ts, ahead.playheadWindow (decoder.frameTicks()));

            if (running)
                decoder.cache.clearNeighbourhood();
            else
                around.follow (index.get(), ts, decoder.frameTicks(), decoder.cache);

            if (auto* entry = decoder.cache.find (ts))
                showAndPace (*entry, seconds, state, running);
            else
                seekTowards (ts, running, wall);
        }
    }

    //==============================================================================
    const juce::String path;
    std::atomic<bool> quit { false };

    VideoDecoder decoder { path, quit };
    PicturePresenter presenter;
    DecodeAhead ahead;
    Neighbourhood around;
    std::shared_ptr<const FrameIndex> index;          // the player thread's copy of builtIndex
    int64_t fillGivenUpAt = noTime;                   // a neighbourhood whose decoding failed
    PlaybackClock::Nanos lastStandIn = 0;

    std::mutex indexLock;
    std::shared_ptr<const FrameIndex> builtIndex;   // guarded by indexLock
    std::thread indexThread;

    std::shared_ptr<const PlaybackClock> clock;
    std::thread thread;
    std::mutex wakeLock;
    std::condition_variable wakeCondition;
    uint64_t wakeCount = 0;   // guarded by wakeLock
    uint64_t seenWakes = 0;
    bool presenting = false;  // guarded by wakeLock

    std::function<void()> failureHandler;   // set before start
    PlayerTestHook hook;                    // set before start
};

//==============================================================================
VideoWorker::VideoWorker (std::unique_ptr<Impl> i) : impl (std::move (i)) {}

VideoWorker::~VideoWorker() = default;

std::unique_ptr<VideoWorker> VideoWorker::open (const juce::String& path, PictureSource& pictures,
                                                double timeoutSeconds, MediaInfo& info)
{
    av_log_set_level (AV_LOG_QUIET);

    if (! juce::File (path).existsAsFile())
        return {};

    auto impl = std::make_unique<Impl> (path, pictures);
    MediaInfo probed;

    if (! impl->open (timeoutSeconds, probed))
        return {};

    info = probed;
    return std::unique_ptr<VideoWorker> (new VideoWorker (std::move (impl)));
}

bool VideoWorker::start (std::shared_ptr<const PlaybackClock> clock)
{
    auto& i = *impl;
    i.clock = std::move (clock);

    try
    {
        i.hook.reach (PlayerTestHook::Point::startingIndexThread);
        i.indexThread = std::thread ([&i]
        {
            i.guarded ([&i]
            {
                i.hook.reach (PlayerTestHook::Point::buildingIndex);
                auto built = buildFrameIndex (i.path, i.decoder.videoStreamIndex(), i.quit);
                const std::lock_guard<std::mutex> lock (i.indexLock);
                i.builtIndex = std::move (built);
            });
        });

        i.hook.reach (PlayerTestHook::Point::startingVideoThread);
        i.thread = std::thread ([&i] { i.guarded ([&i] { i.run(); }); });
    }
    catch (...)
    {
        i.stop();
        return false;
    }

    return true;
}

void VideoWorker::present()
{
    {
        const std::lock_guard<std::mutex> lock (impl->wakeLock);
        impl->presenting = true;
    }

    impl->wakeCondition.notify_all();
}

void VideoWorker::stop()
{
    impl->stop();
}

void VideoWorker::halt()
{
    impl->quit.store (true);
    impl->wake();
}

void VideoWorker::setFailureHandler (std::function<void()> handler)
{
    impl->failureHandler = std::move (handler);
}

void VideoWorker::setTestHook (const PlayerTestHook& hook)
{
    impl->hook = hook;
    impl->decoder.setTestHook (hook);
}

void VideoWorker::wake()
{
    impl->wake();
}
