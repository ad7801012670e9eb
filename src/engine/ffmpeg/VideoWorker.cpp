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

        presenter.withdrawNext();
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

        shownRough = entry.rough;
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
    static bool parked (const PlaybackClock::State& state, PlaybackClock::Nanos wall, double seconds)
    {
        return (double) (wall - state.seekWall) * 1.0e-9 >= seconds;
    }

    /** One step of decoding the neighbourhood's next missing frame (none before the playhead
        unless withBefore); false when there is nothing (left) to do for it, or it cannot be had. */
    bool fillNeighbourhood (bool withBefore)
    {
        if (around.firstPts() == fillGivenUpAt)
            return false;

        const auto missing = around.nextMissing (index.get(), decoder.cache, withBefore);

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
            const auto now = PlaybackClock::wallNow();

            if (stillSince == 0)
                stillSince = now;

            if (parked (state, now, VideoWorker::parkedSeconds))
            {
                const auto withBefore = (double) (now - stillSince) * 1.0e-9 >= VideoWorker::lookingSeconds;

                if (fillNeighbourhood (withBefore))
                    return;

                if (withBefore)
                    hook.reach (PlayerTestHook::Point::neighbourhoodDecoded);
            }

            wait (0.02);
            return;
        }

        endHurryOnceAhead (seconds, state.rate);
        handOverNext (entry, state);
        const auto untilNext = (decoder.toSeconds (entry.end) - seconds) / state.rate;

        if (waitForDroppedRunsEnd (entry.pts, seconds, state.rate))
            return;

        // Playing through frames decoded before the play began, with the decoder behind them:
        // it goes through them now, so that it is past them before they run out.
        if (const auto beyond = pastHeldFrames (entry); beyond != noTime)
        {
            hook.reach (PlayerTestHook::Point::decoding);

            if (! decoder.decodeTowards (beyond, beyond) && ! quit.load())
                wait (0.02);

            return;
        }

        int64_t next = 0;

        if (ahead.wantsFrame (decoder.cache, entry, decoder.hasEnded(), next))
        {
            // A frame the decoder has passed was dropped in a hurry: going back for it would
            // start again from its keyframe, far behind. The frames after it are wanted instead.
            const auto position = decoder.latestOut();

            if (next <= position && justPast (entry.pts))
            {
                // Not beyond the frames the cache keeps for the playhead, though: further on
                // they would go again before their time.
                if (farAhead (entry.pts))
                {
                    wait (juce::jlimit (0.0005, 0.01, untilNext));
                    return;
                }

                next = addClamped (position, 1);
            }

            hook.reach (PlayerTestHook::Point::decoding);

            // A file that cannot be read just now is tried again shortly, not at once.
            if (! decoder.decodeTowards (next, hurrying ? lateBefore (seconds) : noTime) && ! quit.load())
                wait (0.02);

            return;
        }

        wait (juce::jlimit (0.0005, 0.01, untilNext));
    }

    /** Playing, with the frames after the one shown decoded: hands them over to be shown when
        their time comes, whatever this thread is doing then (decoding a slow picture, say).
        Each is due by the clock as it is when a reader looks, and only while it plays on from
        the same seek. */
    void handOverNext (const FrameCache::Entry& shown, const PlaybackClock::State& state)
    {
        const auto* from = &shown;

        if (const auto last = presenter.lastHandedOver(); last != noTime)
            from = decoder.cache.get (last);

        while (from != nullptr && from->end != endOfStream)
        {
            const auto* next = decoder.cache.get (from->end);

            if (next == nullptr)
                return;

            const auto nextSeconds = decoder.toSeconds (next->pts);
            const auto due = [playback = clock, serial = state.seekSerial, nextSeconds]
            {
                const auto wall = PlaybackClock::wallNow();
                const auto now = playback->snapshot();
                return now.seekSerial == serial && now.running (wall)
                       && playback->pictureTimeAt (now, wall) + VideoWorker::presentAheadSeconds * now.rate >= nextSeconds;
            };

            if (! presenter.presentNext (*next->frame, next->pts, nextSeconds, due))
                return;

            from = next;
        }
    }

    /** With the frames from shown on already in the cache (the parked playhead's
        neighbourhood) and the decoder standing behind the last of them (it went back for the
        frames before the playhead, or was on its way there when the play began): the time of
        the first frame past them. Decoding towards it, the decoder skips every frame that
        nothing refers to, all of them either passed or at hand. noTime otherwise. */
    int64_t pastHeldFrames (const FrameCache::Entry& shown)
    {
        if (decoder.hasEnded())
            return noTime;

        // No further than a neighbourhood's worth of frames: the decoder may then go on from there.
        constexpr int mostFrames = 2 * (Neighbourhood::maxBefore + Neighbourhood::maxAfter + 1);
        auto last = shown.pts;
        auto next = shown.end;

        for (int i = 0; i < mostFrames && next != endOfStream; ++i)
        {
            const auto* held = decoder.cache.find (next);

            if (held == nullptr)
                break;

            last = held->pts;
            next = held->end;
        }

        return decoder.standsAt() < last && next != endOfStream ? next : noTime;
    }

    //==============================================================================
    // While playing a file the machine decodes slower than real time

    /** With frames dropped after the one shown at or before ts, the frame that ends the run
        is ready and due sooner than a picture takes to decode: waits for it instead of
        decoding, which would leave the picture standing behind for longer still. */
    bool waitForDroppedRunsEnd (int64_t ts, double seconds, double rate)
    {
        const auto* upcoming = decoder.cache.after (ts);
        const auto* shown = decoder.cache.atOrBefore (ts);

        if (upcoming == nullptr || shown == nullptr || upcoming->pts <= addClamped (shown->pts, decoder.frameTicks()))
            return false;

        const auto untilDue = (decoder.toSeconds (upcoming->pts) - seconds) / rate;

        if (untilDue >= decoder.pictureSeconds())
            return false;

        wait (juce::jlimit (0.0005, 0.01, untilDue));
        return true;
    }

    /** Whether the decoder stands a little past ts (further on, it was left there by a
        move of the clock back). */
    bool justPast (int64_t ts) const
    {
        const auto position = decoder.latestOut();
        return position != noTime && position >= ts
               && position <= addClamped (ts, multiplyClamped (2, ahead.playheadWindow (decoder.frameTicks())));
    }

    /** Whether the decoder stands at the end of the frames the cache keeps ahead of ts. */
    bool farAhead (int64_t ts) const
    {
        const auto window = ahead.playheadWindow (decoder.frameTicks());
        return justPast (ts) && decoder.latestOut() >= addClamped (ts, subtractClamped (window, decoder.frameTicks()));
    }

    void setHurrying (bool shouldHurry)
    {
        hurrying = shouldHurry;
        decoder.setHurried (shouldHurry);
    }

    /** How far ahead of the clock a frame must lie when its packet goes in to come out in
        time: the decoder's latency in media time, and a frame more. */
    int64_t leadTicks() const
    {
        const auto rate = clock->snapshot().rate;
        const auto latency = decoder.toTimestamp (decoder.latencySeconds() * (rate > 0.0 ? rate : 1.0));
        return addClamped (latency, decoder.frameTicks());
    }

    /** Playing on time: a hurry ends once the frames ready ahead of the clock last twice the
        decoder's latency. */
    void endHurryOnceAhead (double seconds, double rate)
    {
        const auto position = decoder.latestOut();

        if (position != noTime && (decoder.toSeconds (position) - seconds) / rate > 2.0 * decoder.latencySeconds())
            setHurrying (false);
    }

    /** In a hurry, non-reference frames before this time are not decoded: they would come out
        after their time. */
    int64_t lateBefore (double seconds) const
    {
        return addClamped (decoder.toTimestamp (seconds), leadTicks());
    }

    /** Playing, and no decoded frame covers the clock: one step of catching up. The decoder
        goes on from where it is (never back to a frame it passed, which would start again
        from that frame's keyframe, further behind) and what it passes shows meanwhile.
        Having fallen behind while playing on, it hurries: it skips the non-reference frames
        that would be late and the loop filter, and once it trails too far it starts again
        from the next keyframe ahead of the clock, showing that when its time comes. On the
        way from a seek's keyframe to the clock it only skips what lies before the clock. */
    void catchUp (int64_t ts, double seconds, bool hurry)
    {
        // On the way from a seek's keyframe the decoder came within a few frames of the
        // clock and still missed it: it cannot keep up either.
        const auto reached = decoder.latestOut();

        if (reached != noTime && reached < ts && reached > subtractClamped (ts, leadTicks()))
            hurry = true;

        setHurrying (hurry);

        // A decoder that takes nearly a frame's time for each picture runs the way from a
        // seek's keyframe without the loop filter too: the frames on it are not shown, and the
        // frames after it are rough ones until the next keyframe (or the next stop).
        const auto frameSeconds = decoder.toSeconds (decoder.frameTicks());
        const auto rate = clock->snapshot().rate;

        if (decoder.pictureSeconds() * rate > 0.75 * frameSeconds)
            decoder.setHurried (true);

        if (jumpedTo != noTime && ts < jumpedTo)
        {
            if (decoder.cache.get (jumpedTo) != nullptr)
            {
                wait (juce::jlimit (0.0005, 0.01, decoder.toSeconds (jumpedTo) - seconds));
                return;
            }

            hook.reach (PlayerTestHook::Point::decoding);

            if (! decoder.decodeTowards (jumpedTo, noTime))
                wait (0.02);

            return;
        }

        jumpedTo = noTime;
        const auto position = decoder.latestOut();
        const auto passed = justPast (ts);

        // The latest frame at or before the clock shows while the decoder catches up; on the
        // way from a seek's keyframe only once the decoder has reached the clock.
        if (hurry || passed)
        {
            if (auto* latest = decoder.cache.atOrBefore (ts))
            {
                const auto shown = presenter.shownTime();

                if ((shown == noTime || latest->pts > shown)
                    && decoder.toSeconds (ts) - decoder.toSeconds (latest->pts) <= VideoWorker::standInReachSeconds)
                    show (*latest, false);
            }
        }

        // Far behind, with a keyframe ahead sooner than decoding on would catch up with the
        // clock (the wait for it is shorter than the lag, and than the time decoding every
        // frame of the lag would take): start again from there.
        const auto behind = position != noTime ? decoder.toSeconds (ts) - decoder.toSeconds (position) : 0.0;
        const auto runUp = frameSeconds > 0.0 ? behind / frameSeconds * decoder.pictureSeconds() : 0.0;

        if (behind > VideoWorker::jumpBehindSeconds)
        {
            const auto key = decoder.keyframeAfter (lateBefore (seconds));
            const auto untilKey = key != noTime ? decoder.toSeconds (key) - decoder.toSeconds (ts) : 0.0;

            if (key != noTime && untilKey < behind && untilKey < runUp)
            {
                decoder.jumpTo (key);
                jumpedTo = key;
                return;
            }
        }

        // Decoded as far ahead as the cache keeps frames: the clock has to come on first.
        if (farAhead (ts))
        {
            wait (0.002);
            return;
        }

        if (hurry && waitForDroppedRunsEnd (ts, seconds, clock->snapshot().rate))
            return;

        // The clock's frame was dropped and the decoder is past it: on from there, not back.
        const auto target = passed ? addClamped (position, 1) : ts;
        const auto skipBefore = hurry ? lateBefore (seconds) : decoder.indexedFrameAt (ts);
        hook.reach (PlayerTestHook::Point::decoding);

        if (! decoder.decodeTowards (target, skipBefore) && ! quit.load())
        {
            // Nothing covers the clock (a damaged or cut-short stream): show the nearest.
            if (auto* nearest = decoder.coverWithNearest (ts))
                if (! presenter.isShowing (nearest->pts))
                    show (*nearest, false);

            wait (0.02);
        }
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

            if (! running)
                presenter.withdrawNext();

            // While playing, a picture is made current a moment before its time: waking this
            // thread and handing the picture over take a moment, and a picture made current
            // on time would reach whoever looks in its first instant a little late.
            const auto seconds = running ? clock->pictureTimeAt (state, wall) + VideoWorker::presentAheadSeconds * state.rate
                                         : state.timeAt (wall);
            const auto ts = std::max (decoder.firstFramePts(), decoder.toTimestamp (seconds));
            decoder.cache.setPlayhead (ts, ahead.playheadWindow (decoder.frameTicks()));

            // After the clock was read: a picture handed over for ts is due by now, and is taken
            // as shown rather than made again.
            presenter.catchUpWithSource();

            // The stopped picture's time to be looked at starts afresh with each move.
            if (running || state.seekSerial != stillSerial)
            {
                stillSerial = state.seekSerial;
                stillSince = 0;
            }

            // A seek or a stop ends any hurry; a stopped picture is an exact one.
            if (! running || state.seekSerial != playSerial)
            {
                setHurrying (false);
                onTime = false;
                jumpedTo = noTime;
                playSerial = state.seekSerial;
            }

            if (running)
            {
                decoder.cache.clearNeighbourhood();
            }
            else
            {
                if (decoder.dropRough() || shownRough)
                {
                    presenter.forgetShown();
                    shownRough = false;
                }

                around.follow (index.get(), ts, decoder.frameTicks(), decoder.cache);
            }

            if (auto* entry = decoder.cache.find (ts))
            {
                onTime = running;
                showAndPace (*entry, seconds, state, running);
            }
            else if (running)
            {
                catchUp (ts, seconds, onTime || hurrying);
            }
            else
            {
                seekTowards (ts, running, wall);
            }
        }

        // A picture handed over for later must not show once this file's thread has gone.
        presenter.withdrawNext();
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
    bool onTime = false;                              // playing, and the last look found the clock's frame
    bool hurrying = false;                            // playing, and fell behind since
    bool shownRough = false;                          // the picture shown was decoded in a hurry
    int64_t jumpedTo = noTime;                        // the keyframe ahead a hurry started again from
    uint32_t playSerial = 0;                          // the clock's seek serial at the last look
    PlaybackClock::Nanos lastStandIn = 0;
    uint32_t stillSerial = 0;                         // the seek serial stillSince belongs to
    PlaybackClock::Nanos stillSince = 0;              // when the stopped frame was first shown; 0 before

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
