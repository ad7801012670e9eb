#include "engine/ffmpeg/SoundtrackWorker.h"

#include "engine/ffmpeg/SoundtrackDecoder.h"
#include "engine/ffmpeg/TapHandOff.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr int maxBlockFrames = 2048;

int fillSource (void* context, int64_t numberFrames, AudioTap::BufferList* list, int64_t* framesOut);
} // namespace

//==============================================================================
struct SoundtrackWorker::Impl
{
    Impl (const juce::String& filePath, int stream, std::shared_ptr<const PlaybackClock> c,
          std::shared_ptr<const SoundDemand> asked)
        : path (filePath), streamIndex (stream), clock (std::move (c)),
          demand (std::move (asked))
    {
        block[0].resize (maxBlockFrames);
        block[1].resize (maxBlockFrames);
        listData[0].resize (maxBlockFrames);
        listData[1].resize (maxBlockFrames);
        source.fill = fillSource;
        source.context = this;
    }

    ~Impl()
    {
        stop();
    }

    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock (wakeLock);
            quit = true;
        }

        wakeCondition.notify_all();

        if (thread.joinable())
            thread.join();
    }

    void takeUpTap()
    {
        taps.takeUp (maxBlockFrames, (double) track.sampleRate);
    }

    //==============================================================================
    // Delivery

    void hand (int frames)
    {
        if (taps.active() == nullptr || ! taps.isPrepared())
            return;

        blockFrames = frames;

        for (int ch = 0; ch < 2; ++ch)
            list.buffers[ch] = { 1, (uint32_t) (sizeof (float) * (size_t) frames), listData[ch].data() };

        list.numberBuffers = 2;
        AudioTap::runProcess (taps.active(), frames, source, list);
        source.startOfStream = false;
    }

    /** Hands over the next total samples of the media, in order, each call stamped with the
        media time of its first sample. Away from rate 1 the pace changes, not the sound: the
        host reads it by its stamps at the host's own pace. */
    void deliver (int64_t total)
    {
        while (total > 0 && ! quit)
        {
            const auto n = (int) std::min<int64_t> (total, maxBlockFrames);
            track.ensureDecoded (nextSample, nextSample + n + track.sampleRate / 10);
            track.decoded.copyOut (nextSample, n, block[0].data(), block[1].data());
            source.startSeconds = (double) nextSample / track.sampleRate;
            nextSample += n;
            position = (double) nextSample / track.sampleRate;
            hand (n);
            total -= n;
        }
    }

    void restartAt (double seconds)
    {
        position = seconds;
        nextSample = std::llround (position * track.sampleRate);
        started = true;
        source.startOfStream = true;
    }

    bool onDemand() const { return demand != nullptr && demand->onDemand.load (std::memory_order_acquire); }

    double hostBlockSeconds() const
    {
        return demand != nullptr ? juce::jmax (0.0, demand->hostBlockSeconds.load (std::memory_order_acquire)) : 0.0;
    }

    /** Offline: the sound from the asked time on, as far ahead as the tap has room for. */
    void deliverOnDemand()
    {
        const auto asked = demand->fromSeconds.load (std::memory_order_acquire);

        if (! (asked >= 0.0) || ! std::isfinite (asked) || taps.active() == nullptr)
            return;

        // A host that moved away from what was handed over starts it again where it asks.
        const auto ahead = hostBlockSeconds() + onDemandAheadSeconds;

        if (! started || asked > position + blockSeconds || asked < position - 2.0 * ahead)
            restartAt (asked);

        const auto frames = std::llround ((asked + ahead - position) * track.sampleRate);

        if (frames > 0)
            deliver (frames);
    }

    void tick()
    {
        takeUpTap();

        if (onDemand())
        {
            wasOnDemand = true;
            deliverOnDemand();
            return;
        }

        if (wasOnDemand)
        {
            // Back on the clock: start again where it is.
            wasOnDemand = false;
            started = false;
        }

        auto wall = PlaybackClock::wallNow();
        auto state = clock->snapshot();

        if (state.seekSerial != seenSeek)
        {
            seenSeek = state.seekSerial;
            started = false;
        }

        if (! state.running (wall) || taps.active() == nullptr)
        {
            started = false;
            const auto at = std::llround (state.timeAt (wall) * track.sampleRate);
            track.ensureDecoded (at, at + track.sampleRate / 5);
            ready.store (true);
            return;
        }

        ready.store (true);

        // Decode what this block needs first, then read the clock again, so the block leaves
        // on time even when decoding took a while.
        const auto expected = started ? std::llround (position * track.sampleRate)
                                      : std::llround (state.timeAt (wall) * track.sampleRate);

        track.ensureDecoded (expected, expected + track.sampleRate / 5);

        wall = PlaybackClock::wallNow();
        state = clock->snapshot();

        if (state.seekSerial != seenSeek || ! state.running (wall))
            return;

        if (! started)
            restartAt (state.timeAt (wall));

        const auto blockNanos = (int64_t) (blockSeconds * 1.0e9);
        const auto hostBlock = hostBlockSeconds();
        const auto wantedEnd = state.timeAt (wall + blockNanos) + (aheadSeconds + hostBlock) * state.rate;
        auto frames = std::llround ((wantedEnd - position) * track.sampleRate);

        if ((double) frames > state.rate * track.sampleRate * (0.25 + hostBlock)
            || (double) frames < -state.rate * track.sampleRate / 10)
        {
            // This thread was held up for long, or the clock was put back: start again where
            // the clock is.
            restartAt (state.timeAt (wall));
            frames = std::llround (blockSeconds * state.rate * track.sampleRate);
        }

        if (frames > 0)
            deliver (frames);
    }

    void run()
    {
        const auto opened = track.open();

        if (! opened)
        {
            track.sampleRate = 48000;
            ready.store (true);
        }

        auto next = std::chrono::steady_clock::now();
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (
            std::chrono::duration<double> (blockSeconds));

        while (! quit)
        {
            if (opened)
                tick();
            else
                takeUpTap();

            next += period;
            const auto now = std::chrono::steady_clock::now();

            if (next < now)
                next = now;

            // An offline render reads far faster than real time.
            if (onDemand())
                next = now + std::chrono::milliseconds (1);

            std::unique_lock<std::mutex> lock (wakeLock);
            wakeCondition.wait_until (lock, next, [this] { return quit.load() || woken; });
            woken = false;
        }

    }

    /** The thread's whole life: an exception ends its work, leaves the tap silent and tells the item. */
    void runGuarded() noexcept
    {
        auto failed = false;

        try
        {
            run();
        }
        catch (...)
        {
            failed = true;
        }

        taps.finish();

        if (! failed)
            return;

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

    void halt()
    {
        {
            const std::lock_guard<std::mutex> lock (wakeLock);
            quit = true;
        }

        wakeCondition.notify_all();
    }

    void wake()
    {
        {
            const std::lock_guard<std::mutex> lock (wakeLock);
            woken = true;
        }

        wakeCondition.notify_all();
    }

    //==============================================================================
    const juce::String path;
    const int streamIndex;
    const std::shared_ptr<const PlaybackClock> clock;
    const std::shared_ptr<const SoundDemand> demand;   // may be null
    bool wasOnDemand = false;
    PlayerTestHook hook;                    // set before start
    std::function<void()> failureHandler;   // set before start

    SoundtrackDecoder track { path, streamIndex, quit };   // reads quit only once running

    bool started = false;
    std::atomic<bool> ready { false };   // opened, and decoded at the clock once
    double position = 0.0;    // media seconds of the next sample handed over
    int64_t nextSample = 0;   // its sample index, at rate 1
    uint32_t seenSeek = 0;

    std::vector<float> block[2];      // the samples of the process call under way
    int blockFrames = 0;
    std::vector<float> listData[2];   // the buffers of the list handed to the tap
    AudioTap::BufferList list;
    AudioTap::SourceAudio source;

    TapHandOff taps { hook };

    std::atomic<bool> quit { false };
    std::thread thread;
    std::mutex wakeLock;
    std::condition_variable wakeCondition;
    bool woken = false;   // guarded by wakeLock
};

namespace
{
/** The source audio of one process call: the block under way, as many channels as each
    buffer of the list holds (interleaved within a buffer, buffer after buffer). */
int fillSource (void* context, int64_t numberFrames, AudioTap::BufferList* list, int64_t* framesOut)
{
    auto& worker = *static_cast<SoundtrackWorker::Impl*> (context);
    const auto frames = (int) std::min<int64_t> (numberFrames, worker.blockFrames);
    const float* channels[2] = { worker.block[0].data(), worker.block[1].data() };
    const auto buffers = std::min (list->numberBuffers, AudioTap::BufferList::maxBuffers);
    uint32_t channelBase = 0;

    for (uint32_t b = 0; b < buffers; ++b)
    {
        auto& buffer = list->buffers[b];
        const auto width = std::max (1u, buffer.numberChannels);
        const auto fits = (int) std::min<int64_t> (frames, (int64_t) (buffer.dataByteSize / (sizeof (float) * width)));
        auto* out = static_cast<float*> (buffer.data);

        if (out != nullptr)
            for (int i = 0; i < fits; ++i)
                for (uint32_t c = 0; c < width; ++c)
                    out[(size_t) i * width + c] = channels[std::min (1u, channelBase + c)][i];

        channelBase += width;
    }

    *framesOut = frames;
    return AudioTap::noError;
}
} // namespace

//==============================================================================
SoundtrackWorker::SoundtrackWorker (const juce::String& path, int streamIndex,
                                    std::shared_ptr<const PlaybackClock> clock,
                                    std::shared_ptr<const SoundDemand> demand)
    : impl (std::make_unique<Impl> (path, streamIndex, std::move (clock), std::move (demand)))
{
}

SoundtrackWorker::~SoundtrackWorker() = default;

bool SoundtrackWorker::start()
{
    auto& i = *impl;

    try
    {
        i.hook.reach (PlayerTestHook::Point::startingSoundThread);
        i.thread = std::thread ([&i] { i.runGuarded(); });
    }
    catch (...)
    {
        return false;
    }

    return true;
}

void SoundtrackWorker::stop() { impl->stop(); }
void SoundtrackWorker::halt() { impl->halt(); }

bool SoundtrackWorker::waitUntilReady (double timeoutSeconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double> (timeoutSeconds);

    // Opening and a first decode take a few milliseconds; polling keeps the thread's loop as it is.
    while (! impl->ready.load())
    {
        if (std::chrono::steady_clock::now() >= until)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}
void SoundtrackWorker::setTestHook (const PlayerTestHook& hook)
{
    impl->hook = hook;
    impl->track.hook = hook;
}
void SoundtrackWorker::setFailureHandler (std::function<void()> handler) { impl->failureHandler = std::move (handler); }
void SoundtrackWorker::wake() { impl->wake(); }
void SoundtrackWorker::setTap (AudioTap::TapRef tap) { impl->taps.set (tap); }
void SoundtrackWorker::collectRetired() { impl->taps.collectRetired(); }
