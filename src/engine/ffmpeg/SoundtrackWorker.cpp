#include "engine/ffmpeg/SoundtrackWorker.h"

#include "engine/ffmpeg/SampleBuffer.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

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
          std::shared_ptr<const std::atomic<double>> lead, std::shared_ptr<const SoundDemand> asked)
        : path (filePath), streamIndex (stream), clock (std::move (c)), leadSeconds (std::move (lead)),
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
        AudioTap::release (wanted.exchange (nullptr));

        for (auto* tap : retired)
            AudioTap::release (tap);

        av_frame_free (&frame);
        av_packet_free (&packet);
        swr_free (&resampler);
        avcodec_free_context (&decoder);
        avformat_close_input (&format);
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

    //==============================================================================
    // Taps (message thread side)

    void setTap (AudioTap::TapRef tap)
    {
        AudioTap::retain (tap);

        if (auto* old = wanted.exchange (tap))
            retired.push_back (old);

        collectRetired();
    }

    void collectRetired()
    {
        // The sound thread announces a tap in hazard, then takes it up into inUse, then clears
        // hazard. Looking at hazard first and inUse second, a tap on its way from one to the other
        // is seen in at least one of them.
        const auto* announced = hazard.load();
        hook.reach (PlayerTestHook::Point::checkingRetired);
        const auto* used = inUse.load();

        retired.erase (std::remove_if (retired.begin(), retired.end(),
                                       [announced, used] (AudioTap::Tap* tap)
                                       {
                                           if (tap == used || tap == announced)
                                               return false;

                                           AudioTap::release (tap);
                                           return true;
                                       }),
                       retired.end());
    }

    // Taps (audio thread side)

    void takeUpTap()
    {
        hook.reach (PlayerTestHook::Point::lookingForTap);
        auto* tap = wanted.load();

        if (tap == active)
            return;

        // Announce the tap before trusting it: once the message thread sees it here, it keeps it.
        hazard.store (tap);
        hook.reach (PlayerTestHook::Point::tapAnnounced);

        if (wanted.load() != tap)
        {
            hazard.store (nullptr);
            return;   // replaced meanwhile; try again next block
        }

        hook.reach (PlayerTestHook::Point::tapConfirmed);
        letGoOfTap();
        active = tap;
        inUse.store (tap);
        hazard.store (nullptr);

        if (active != nullptr)
        {
            AudioTap::runPrepare (active, maxBlockFrames, { (double) sampleRate, 2, false });
            prepared = true;
        }
    }

    void letGoOfTap()
    {
        if (active != nullptr && prepared)
            AudioTap::runUnprepare (active);

        prepared = false;
        active = nullptr;
        inUse.store (nullptr);
    }

    //==============================================================================
    // Decoding

    bool openFile()
    {
        format = avformat_alloc_context();
        packet = av_packet_alloc();
        frame = av_frame_alloc();

        if (format == nullptr || packet == nullptr || frame == nullptr)
            return false;

        format->interrupt_callback.callback = [] (void* opaque) { return static_cast<Impl*> (opaque)->quit ? 1 : 0; };
        format->interrupt_callback.opaque = this;

        if (avformat_open_input (&format, path.toRawUTF8(), nullptr, nullptr) < 0)
        {
            format = nullptr;
            return false;
        }

        if (avformat_find_stream_info (format, nullptr) < 0 || streamIndex < 0
            || streamIndex >= (int) format->nb_streams)
            return false;

        for (unsigned i = 0; i < format->nb_streams; ++i)
            format->streams[i]->discard = (int) i == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

        const auto* stream = format->streams[streamIndex];
        const auto* codec = avcodec_find_decoder (stream->codecpar->codec_id);

        if (codec == nullptr || (decoder = avcodec_alloc_context3 (codec)) == nullptr
            || avcodec_parameters_to_context (decoder, stream->codecpar) < 0)
            return false;

        decoder->pkt_timebase = stream->time_base;

        if (avcodec_open2 (decoder, codec, nullptr) < 0 || decoder->sample_rate <= 0)
            return false;

        timeBase = stream->time_base;
        sampleRate = decoder->sample_rate;
        return true;
    }

    /** Moves the decoder so that sample index target comes out next. */
    void seekDecoder (int64_t target)
    {
        // Start a little early: the first packets after a seek lack their predecessors' overlap.
        const auto from = target - sampleRate / 5;
        const auto ts = av_rescale_q (std::max<int64_t> (0, from), AVRational { 1, sampleRate }, timeBase);

        if (av_seek_frame (format, streamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame (format, streamIndex, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);

        avcodec_flush_buffers (decoder);

        if (resampler != nullptr)
        {
            swr_close (resampler);
            swr_init (resampler);
        }

        decoded.reset (target);
        anchorPending = true;
        demuxEnded = false;
        decoderEnded = false;
        soughtFor = target;
    }

    bool makeResampler (const AVFrame& input)
    {
        swr_free (&resampler);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        AVChannelLayout inputLayout {};

        if (input.ch_layout.nb_channels > 0)
            av_channel_layout_copy (&inputLayout, &input.ch_layout);
        else
            av_channel_layout_default (&inputLayout, std::max (1, decoder->ch_layout.nb_channels));

        const auto status = swr_alloc_set_opts2 (&resampler, &stereo, AV_SAMPLE_FMT_FLTP, sampleRate, &inputLayout,
                                                 (AVSampleFormat) input.format, input.sample_rate, 0, nullptr);
        av_channel_layout_uninit (&inputLayout);
        resamplerFormat = input.format;
        resamplerRate = input.sample_rate;
        resamplerChannels = input.ch_layout.nb_channels;
        return status >= 0 && resampler != nullptr && swr_init (resampler) >= 0;
    }

    void takeDecodedFrame()
    {
        if (resampler == nullptr || frame->format != resamplerFormat || frame->sample_rate != resamplerRate
            || frame->ch_layout.nb_channels != resamplerChannels)
            if (! makeResampler (*frame))
                return;

        const auto pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;

        if (anchorPending)
        {
            if (pts == AV_NOPTS_VALUE)
                return;

            // The file's timestamps may be anything; sample indices stay far enough inside int64_t
            // that sums and differences of them cannot overflow.
            constexpr auto farthest = (int64_t) 1 << 62;
            decoded.reset (juce::jlimit (-farthest, farthest,
                                         av_rescale_q_rnd (pts, timeBase, AVRational { 1, sampleRate },
                                                           (AVRounding) (AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX))));
            anchorPending = false;
        }

        const auto room = swr_get_out_samples (resampler, frame->nb_samples);

        if (room <= 0)
            return;

        float* tail[2] {};
        decoded.reserveTail (room, tail);
        auto* out = reinterpret_cast<uint8_t**> (tail);
        const auto made = swr_convert (resampler, out, room, const_cast<const uint8_t**> (frame->extended_data),
                                       frame->nb_samples);

        if (made > 0)
            decoded.commit (made);

        // Before the target: decoded only to prime the decoder.
        decoded.dropBefore (soughtFor);
    }

    /** Decodes one packet's worth; false once the track has ended. */
    bool decodeMore()
    {
        for (;;)
        {
            if (quit)
                return false;

            const auto received = avcodec_receive_frame (decoder, frame);

            if (received == 0)
            {
                takeDecodedFrame();
                av_frame_unref (frame);
                continue;
            }

            if (received == AVERROR_EOF || received != AVERROR (EAGAIN))
            {
                decoderEnded = true;
                return false;
            }

            if (demuxEnded)
            {
                decoderEnded = true;
                return false;
            }

            const auto read = av_read_frame (format, packet);

            if (read == AVERROR (EAGAIN))
                continue;

            if (read < 0)
            {
                demuxEnded = true;
                avcodec_send_packet (decoder, nullptr);
                continue;
            }

            if (packet->stream_index == streamIndex)
                avcodec_send_packet (decoder, packet);

            av_packet_unref (packet);
            return true;
        }
    }

    /** Makes the decoded buffer start at from and reach at least to (unless the track ends). */
    void ensureDecoded (int64_t from, int64_t to)
    {
        // Forward by a little: decode on and drop. Backward or far: seek.
        const auto nearby = from >= soughtFor && from <= std::max (decoded.end(), soughtFor) + sampleRate / 2;

        if (! nearby)
            seekDecoder (from);

        soughtFor = std::max (soughtFor, from);
        decoded.dropBefore (from);

        while (decoded.end() < to && ! decoderEnded && decodeMore())
        {
        }
    }

    //==============================================================================
    // Delivery

    void hand (int frames)
    {
        if (active == nullptr || ! prepared)
            return;

        blockFrames = frames;

        for (int ch = 0; ch < 2; ++ch)
            list.buffers[ch] = { 1, (uint32_t) (sizeof (float) * (size_t) frames), listData[ch].data() };

        list.numberBuffers = 2;
        AudioTap::runProcess (active, frames, source, list);
    }

    /** Hands over the next total samples of the media, in order, each call stamped with the
        media time of its first sample. Away from rate 1 the pace changes, not the sound: the
        host reads it by its stamps at the host's own pace. */
    void deliver (int64_t total)
    {
        while (total > 0 && ! quit)
        {
            const auto n = (int) std::min<int64_t> (total, maxBlockFrames);
            ensureDecoded (nextSample, nextSample + n + sampleRate / 10);
            decoded.copyOut (nextSample, n, block[0].data(), block[1].data());
            source.startSeconds = (double) nextSample / sampleRate;
            nextSample += n;
            position = (double) nextSample / sampleRate;
            hand (n);
            total -= n;
        }
    }

    void restartAt (double seconds)
    {
        position = seconds;
        nextSample = std::llround (position * sampleRate);
        started = true;
    }

    bool onDemand() const { return demand != nullptr && demand->onDemand.load (std::memory_order_acquire); }

    /** Offline: the sound from the asked time on, as far ahead as the tap has room for. */
    void deliverOnDemand()
    {
        const auto asked = demand->fromSeconds.load (std::memory_order_acquire);

        if (! (asked >= 0.0) || ! std::isfinite (asked) || active == nullptr)
            return;

        // A host that moved away from what was handed over starts it again where it asks.
        if (! started || asked > position + blockSeconds || asked < position - 2.0 * onDemandAheadSeconds)
            restartAt (asked);

        const auto frames = std::llround ((asked + onDemandAheadSeconds - position) * sampleRate);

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
            holdUntil = state.seekWall + (int64_t) (seekHoldSeconds * 1.0e9);
            started = false;
        }

        const auto lead = leadSeconds->load (std::memory_order_relaxed) * state.rate;

        if (! state.running (wall) || active == nullptr)
        {
            started = false;
            const auto at = std::llround (state.timeAt (wall) * sampleRate);
            ensureDecoded (at, at + sampleRate / 5);
            return;
        }

        if (wall < holdUntil)
        {
            const auto at = std::llround ((state.timeAt (holdUntil) + lead) * sampleRate);
            ensureDecoded (at, at + sampleRate / 5);
            return;
        }

        // Decode what this block needs first, then read the clock again, so the block leaves
        // on time even when decoding took a while.
        const auto expected = started ? std::llround (position * sampleRate)
                                      : std::llround ((state.timeAt (wall) + lead) * sampleRate);

        ensureDecoded (expected, expected + sampleRate / 5);

        wall = PlaybackClock::wallNow();
        state = clock->snapshot();

        if (state.seekSerial != seenSeek || ! state.running (wall))
            return;

        if (! started)
            restartAt (state.timeAt (wall) + lead);

        const auto blockNanos = (int64_t) (blockSeconds * 1.0e9);
        const auto wantedEnd = state.timeAt (wall + blockNanos) + lead + aheadSeconds * state.rate;
        auto frames = std::llround ((wantedEnd - position) * sampleRate);

        if ((double) frames > state.rate * sampleRate / 4)
        {
            // This thread was held up for long: start again where the clock is.
            restartAt (state.timeAt (wall) + lead);
            frames = std::llround (blockSeconds * state.rate * sampleRate);
        }

        if (frames > 0)
            deliver (frames);
    }

    void run()
    {
        const auto opened = openFile();

        if (! opened)
            sampleRate = 48000;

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

        letGoOfTap();
        hazard.store (nullptr);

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
    const std::shared_ptr<const std::atomic<double>> leadSeconds;
    const std::shared_ptr<const SoundDemand> demand;   // may be null
    bool wasOnDemand = false;
    PlayerTestHook hook;                    // set before start
    std::function<void()> failureHandler;   // set before start

    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    SwrContext* resampler = nullptr;
    int resamplerFormat = -1, resamplerRate = 0, resamplerChannels = 0;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVRational timeBase { 1, 1 };
    int sampleRate = 0;

    SampleBuffer decoded;
    bool anchorPending = true;
    bool demuxEnded = false;
    bool decoderEnded = false;
    int64_t soughtFor = 0;

    bool started = false;
    double position = 0.0;    // media seconds of the next sample handed over
    int64_t nextSample = 0;   // its sample index, at rate 1
    uint32_t seenSeek = 0;
    int64_t holdUntil = 0;

    std::vector<float> block[2];      // the samples of the process call under way
    int blockFrames = 0;
    std::vector<float> listData[2];   // the buffers of the list handed to the tap
    AudioTap::BufferList list;
    AudioTap::SourceAudio source;

    std::atomic<AudioTap::Tap*> wanted { nullptr };   // what the message thread installed
    std::atomic<AudioTap::Tap*> inUse { nullptr };    // what the audio thread has taken up
    std::atomic<AudioTap::Tap*> hazard { nullptr };   // what it is about to take up
    AudioTap::Tap* active = nullptr;                  // audio thread only
    bool prepared = false;
    std::vector<AudioTap::Tap*> retired;              // message thread only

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
                                    std::shared_ptr<const std::atomic<double>> leadSeconds,
                                    std::shared_ptr<const SoundDemand> demand)
    : impl (std::make_unique<Impl> (path, streamIndex, std::move (clock), std::move (leadSeconds), std::move (demand)))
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
void SoundtrackWorker::setTestHook (const PlayerTestHook& hook) { impl->hook = hook; }
void SoundtrackWorker::setFailureHandler (std::function<void()> handler) { impl->failureHandler = std::move (handler); }
void SoundtrackWorker::wake() { impl->wake(); }
void SoundtrackWorker::setTap (AudioTap::TapRef tap) { impl->setTap (tap); }
void SoundtrackWorker::collectRetired() { impl->collectRetired(); }
