#include "engine/ffmpeg/SoundtrackWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

using Point = PlayerTestHook::Point;

namespace
{
/** A one-way signal between threads: wait returns once set has been called. */
class Latch
{
public:
    void set()
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            isSet = true;
        }

        condition.notify_all();
    }

    void wait()
    {
        std::unique_lock<std::mutex> hold (lock);
        condition.wait (hold, [this] { return isSet; });
    }

private:
    std::mutex lock;
    std::condition_variable condition;
    bool isSet = false;
};

/** The test hook: runs an action, once, on the next thread that reaches its point. */
class PointActions
{
public:
    void at (Point point, std::function<void()> action)
    {
        const std::lock_guard<std::mutex> hold (lock);
        pending[point] = std::move (action);
    }

    PlayerTestHook hook() { return { &reach, this }; }

private:
    static void reach (void* context, Point point)
    {
        auto& self = *static_cast<PointActions*> (context);
        std::function<void()> action;

        {
            const std::lock_guard<std::mutex> hold (self.lock);
            const auto found = self.pending.find (point);

            if (found == self.pending.end())
                return;

            action = std::move (found->second);
            self.pending.erase (found);
        }

        action();
    }

    std::mutex lock;
    std::map<Point, std::function<void()>> pending;
};

/** A tap that notes what the sound thread does with it. The test owns one reference until
    dropOwnReference; the tap must outlive the worker that calls it. */
struct ProbeTap
{
    ProbeTap()
    {
        AudioTap::Callbacks callbacks;
        callbacks.clientInfo = this;
        callbacks.init = [] (AudioTap::TapRef, void* info, void** storage) { *storage = info; };
        callbacks.finalize = [] (AudioTap::TapRef t) { self (t).finalized = true; };
        callbacks.prepare = [] (AudioTap::TapRef t, int64_t, const AudioTap::ProcessingFormat*)
        {
            auto& probe = self (t);
            probe.prepared = true;
            probe.preparing.set();

            if (probe.onPrepare)
                probe.onPrepare();

            probe.prepareDone.set();
        };
        callbacks.unprepare = [] (AudioTap::TapRef t) { self (t).prepared = false; };
        callbacks.process = [] (AudioTap::TapRef, int64_t, uint32_t, AudioTap::BufferList*, int64_t* framesOut, uint32_t*)
        {
            *framesOut = 0;
        };
        AudioTap::create (callbacks, &tap);
    }

    ~ProbeTap() { dropOwnReference(); }

    void dropOwnReference()
    {
        if (ownReference)
            AudioTap::release (tap);

        ownReference = false;
    }

    static ProbeTap& self (AudioTap::TapRef t) { return *static_cast<ProbeTap*> (AudioTap::getStorage (t)); }

    AudioTap::TapRef tap = nullptr;
    bool ownReference = true;
    std::atomic<bool> prepared { false }, finalized { false };
    std::function<void()> onPrepare;   // sound thread, inside prepare; set before the worker starts
    Latch preparing, prepareDone;   // the first prepare has begun, has ended
};

/** A worker on a file that does not open: its sound thread only takes up taps, every 5 ms. */
std::unique_ptr<SoundtrackWorker> makeWorker()
{
    return std::make_unique<SoundtrackWorker> ("/nonexistent/soundtrack.mp4", 1,
                                               std::make_shared<PlaybackClock> (0.0, false, 1.0));
}
} // namespace

//==============================================================================
TEST (SoundtrackWorkerTaps, AReplacedTapIsNeverReleasedWhileTheSoundThreadTakesItUp)
{
    for (const bool replacedByAnother : { true, false })
    {
        SCOPED_TRACE (replacedByAnother ? "replaced by another tap" : "removed");
        ProbeTap taken, replacement;
        PointActions actions;
        Latch confirmed, proceed, collected;
        std::atomic<bool> finalizedInPrepare { false };

        // Inside the tap's prepare the sound thread waits until the message thread has collected.
        taken.onPrepare = [&]
        {
            collected.wait();
            finalizedInPrepare = taken.finalized.load();
        };

        auto worker = makeWorker();
        worker->setTestHook (actions.hook());

        // The sound thread stops with the tap announced and still wanted, just before taking it up.
        actions.at (Point::tapConfirmed, [&] { confirmed.set(); proceed.wait(); });
        worker->start();
        worker->setTap (taken.tap);
        taken.dropOwnReference();
        confirmed.wait();

        // The tap is replaced; while the message thread looks at the taps in use, the sound
        // thread takes the tap up and sits in its prepare.
        actions.at (Point::checkingRetired, [&] { proceed.set(); taken.preparing.wait(); });
        worker->setTap (replacedByAnother ? replacement.tap : nullptr);
        collected.set();
        taken.prepareDone.wait();

        EXPECT_FALSE (finalizedInPrepare.load());

        // Once the sound thread has let go, the tap goes.
        worker->stop();
        worker->collectRetired();
        EXPECT_TRUE (taken.finalized.load());
        worker.reset();
    }
}

TEST (SoundtrackWorkerTaps, ATapReplacedBeforeTheSoundThreadConfirmsItIsReleasedAtOnce)
{
    ProbeTap first, passing;
    PointActions actions;
    Latch announced, proceed, nextBlock;
    auto worker = makeWorker();
    worker->setTestHook (actions.hook());
    worker->start();
    worker->setTap (first.tap);
    first.prepareDone.wait();

    // The sound thread stops with the next tap announced, before it checks it is still wanted.
    actions.at (Point::tapAnnounced, [&] { announced.set(); proceed.wait(); });
    worker->setTap (passing.tap);
    passing.dropOwnReference();
    announced.wait();

    // Back to the tap in use: the announced one is no longer wanted.
    worker->setTap (first.tap);
    actions.at (Point::lookingForTap, [&] { nextBlock.set(); });
    proceed.set();
    nextBlock.wait();

    worker->collectRetired();
    EXPECT_TRUE (passing.finalized.load());
    EXPECT_FALSE (passing.prepared.load());
    EXPECT_TRUE (first.prepared.load());
}
