#include "audio/VideoAudioTapImpl.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>

namespace
{
constexpr int minimumSize = 4096;

/** A buffer size of at least 4097 samples, or 4096. */
int sizeAtLeastMinimum (int64_t samples)
{
    return samples >= minimumSize + 1 ? (int) samples : minimumSize;
}

/** ⌈rate⌉ as a sample count; anything but a positive finite rate counts as 0. */
int64_t ceilToSamples (double rate)
{
    if (! (rate > 0.0) || ! std::isfinite (rate))
        return 0;

    return (int64_t) std::ceil (juce::jmin (rate, VideoAudioTap::maxHostRate));
}

void copyFromRegions (float* dest, const float* ring, int start1, int size1, int start2, int size2) noexcept
{
    juce::FloatVectorOperations::copy (dest, ring + start1, size1);
    juce::FloatVectorOperations::copy (dest + size1, ring + start2, size2);
}

void copyToRegions (float* ring, const float* source, int start1, int size1, int start2, int size2) noexcept
{
    juce::FloatVectorOperations::copy (ring + start1, source, size1);
    juce::FloatVectorOperations::copy (ring + start2, source + size1, size2);
}

/** Whole floats a buffer of the list holds. */
size_t floatsIn (const AudioTap::Buffer& buffer) noexcept
{
    return buffer.dataByteSize / sizeof (float);
}

/** Counts a tap callback in for as long as it runs. */
struct CallbackCount
{
    explicit CallbackCount (VideoAudioTap::Impl& i) noexcept : impl (i)
    {
        impl.inFlight.fetch_add (1);
        impl.reachTestPoint (VideoAudioTap::Impl::TestPoint::callbackCountedIn);
    }

    ~CallbackCount() { impl.inFlight.fetch_sub (1); }

    VideoAudioTap::Impl& impl;

    JUCE_DECLARE_NON_COPYABLE (CallbackCount)
};
} // namespace

//==============================================================================
int VideoAudioTap::bufferSizeFor (double sampleRate, int maxHostBlock) noexcept
{
    // A second, or room for the sound of the block being read, the one after it and what the
    // player hands over ahead of the clock or of an offline render's demand.
    const auto rate = ceilToSamples (sampleRate);
    const auto block = (int64_t) juce::jlimit (0, 1 << 20, maxHostBlock);
    return sizeAtLeastMinimum (juce::jmax (rate, 3 * block + rate / 2));
}

VideoAudioTap::Impl::Impl() = default;

void VideoAudioTap::Impl::reallocate (double newHostRate, int maxHostBlock)
{
    // Hold the consumer off: no read may meet the re-indexed FIFO or the re-laid ring.
    readSide.fetch_or (relaying, std::memory_order_acquire);

    while ((readSide.load (std::memory_order_acquire) & (consumerReading | producerDropping)) != 0)
        std::this_thread::yield();

    hostRate = newHostRate;
    const auto rate = ceilToSamples (newHostRate);

    const auto fifoSize = bufferSizeFor (newHostRate, maxHostBlock);
    fifo.setTotalSize (fifoSize);
    ring.setSize (2, fifoSize, false, true, true);
    ring.clear();
    stamps.allocate ((size_t) fifoSize, false);
    std::fill (stamps.get(), stamps.get() + fifoSize, unknownStamp);

    const auto blockSize = sizeAtLeastMinimum (2 * rate);
    scratch.setSize (2, blockSize, false, false, true);
    resampled.setSize (2, 4 * blockSize, false, false, true);
    stash.setSize (2, blockSize, false, true, true);
    stash.clear();
    stashCount = 0;
    work.setSize (2, 2 * blockSize, false, false, true);

    resamplerLeft.reset();
    resamplerRight.reset();

    // The counts go on across a re-lay, so that a mark taken before it still means what it did.
    readTotal = writtenTotal.load();

    // The FIFO is empty now, which answers any flush asked for meanwhile.
    readSide.fetch_and (~(relaying | flushRequested), std::memory_order_release);
}

//==============================================================================
bool VideoAudioTap::Impl::takeReadSide (int party) noexcept
{
    auto expected = 0;
    return readSide.compare_exchange_strong (expected, party, std::memory_order_acquire,
                                             std::memory_order_relaxed);
}

void VideoAudioTap::Impl::releaseReadSide (int party) noexcept
{
    auto state = readSide.load (std::memory_order_relaxed);

    for (;;)
    {
        // A reset that came while this party held the read position left its flush to it.
        if ((state & flushRequested) != 0)
            discardReady();

        if (readSide.compare_exchange_weak (state, state & ~(party | flushRequested),
                                            std::memory_order_release, std::memory_order_relaxed))
            return;
    }
}

void VideoAudioTap::Impl::advanceRead (int count) noexcept
{
    fifo.finishedRead (count);
    readTotal += count;
}

void VideoAudioTap::Impl::raiseStaleMark (int64_t mark) noexcept
{
    auto current = staleBefore.load (std::memory_order_relaxed);

    while (mark > current && ! staleBefore.compare_exchange_weak (current, mark, std::memory_order_release,
                                                                 std::memory_order_relaxed))
    {
    }
}

void VideoAudioTap::Impl::dropStale() noexcept
{
    const auto stale = staleBefore.load (std::memory_order_acquire) - readTotal;

    if (stale <= 0)
        return;

    int start1, size1, start2, size2;
    fifo.prepareToRead ((int) juce::jmin ((int64_t) fifo.getNumReady(), stale), start1, size1, start2, size2);
    advanceRead (size1 + size2);
    samplesFlushed.fetch_add (size1 + size2, std::memory_order_relaxed);
}

void VideoAudioTap::Impl::discardReady() noexcept
{
    int start1, size1, start2, size2;
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);
    advanceRead (size1 + size2);
    samplesFlushed.fetch_add (size1 + size2, std::memory_order_relaxed);
}

int64_t VideoAudioTap::Impl::stampAt (double seconds) const noexcept
{
    if (! (seconds >= 0.0) || ! std::isfinite (seconds) || ! (hostRate > 0.0))
        return unknownStamp;

    // Ten years of media at the highest rate still fit: anything beyond is no real time.
    const auto samples = seconds * hostRate;
    return samples < 3.0e14 ? (int64_t) std::llround (samples) : unknownStamp;
}

void VideoAudioTap::Impl::writeToFifo (const float* left, const float* right, int numSamples, int64_t firstStamp) noexcept
{
    auto n = numSamples;
    auto dropped = 0;

    if (n > fifo.getFreeSpace())
    {
        if (takeReadSide (producerDropping))
        {
            // Drop-oldest. Free space is taken again: a read may have ended since.
            int start1, size1, start2, size2;
            fifo.prepareToRead (n - fifo.getFreeSpace(), start1, size1, start2, size2);
            advanceRead (size1 + size2);
            dropped += size1 + size2;
            reachTestPoint (TestPoint::producerHoldsReadPosition);
            releaseReadSide (producerDropping);
        }
        else
        {
            // A read is copying the oldest samples out, so their room cannot be had yet: the
            // oldest samples of this block go instead, as many as drop-oldest would have dropped.
            const auto skip = juce::jmax (0, n - fifo.getFreeSpace());
            left += skip;
            right += skip;
            n -= skip;
            dropped += skip;

            if (firstStamp != unknownStamp)
                firstStamp += skip;
        }
    }

    int start1, size1, start2, size2;
    fifo.prepareToWrite (n, start1, size1, start2, size2);

    if (size1 + size2 > 0)
    {
        copyToRegions (ring.getWritePointer (0), left, start1, size1, start2, size2);
        copyToRegions (ring.getWritePointer (1), right, start1, size1, start2, size2);

        for (int i = 0; i < size1; ++i)
            stamps[start1 + i] = firstStamp == unknownStamp ? unknownStamp : firstStamp + i;

        for (int i = 0; i < size2; ++i)
            stamps[start2 + i] = firstStamp == unknownStamp ? unknownStamp : firstStamp + size1 + i;

        fifo.finishedWrite (size1 + size2);
        writtenTotal.store (writtenTotal.load (std::memory_order_relaxed) + size1 + size2, std::memory_order_release);
    }

    // Only a block longer than the whole FIFO leaves some of itself behind here.
    dropped += n - (size1 + size2);

    if (dropped > 0)
        samplesDropped.fetch_add (dropped, std::memory_order_relaxed);
}

void VideoAudioTap::Impl::pushFromProducer (const float* const* channels, int numFrames, double sourceSeconds) noexcept
{
    if (numFrames < 1 || channels == nullptr || channels[0] == nullptr || channels[1] == nullptr)
        return;

    const auto source = sourceRate.load (std::memory_order_relaxed);

    // Rates within 1 Hz count as equal; audio that comes before its rate is known passes as is.
    if (! (source > 0.0 && hostRate > 0.0 && std::abs (source - hostRate) > 1.0))
    {
        writeToFifo (channels[0], channels[1], numFrames, stampAt (sourceSeconds));
        return;
    }

    const auto blockSize = getBlockSize();
    const auto used = juce::jlimit (0, blockSize, stashCount);
    const auto take = juce::jmin (2 * blockSize - used, numFrames);
    const auto total = used + take;

    if (total <= 0)
        return;

    for (int ch = 0; ch < 2; ++ch)
    {
        auto* joined = work.getWritePointer (ch);
        juce::FloatVectorOperations::copy (joined, stash.getReadPointer (ch), used);
        juce::FloatVectorOperations::copy (joined + used, channels[ch], take);
    }

    // With a ratio that stays the same between restarts, this many outputs never make a
    // resampler read past total input samples.
    const auto ratio = source / hostRate;
    const auto numOut = (int) juce::jlimit (0.0, (double) resampled.getNumSamples(),
                                            std::floor ((total - 1) / ratio));

    if (numOut < 1)
    {
        stashRemainder (work, total);
        return;
    }

    resamplerLeft.process (ratio, work.getReadPointer (0), resampled.getWritePointer (0), numOut);
    const auto consumed = resamplerRight.process (ratio, work.getReadPointer (1),
                                                  resampled.getWritePointer (1), numOut);

    const auto keep = juce::jlimit (0, blockSize, total - consumed);

    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::copy (stash.getWritePointer (ch), work.getReadPointer (ch) + consumed, keep);

    stashCount = keep;

    // The first output lies where the stash began, less the interpolator's own delay; the
    // fraction of a source sample it carries between calls is far below the stamps' tolerance.
    const auto firstSeconds = sourceSeconds - ((double) used + (double) juce::LagrangeInterpolator::getBaseLatency()) / source;
    writeToFifo (resampled.getReadPointer (0), resampled.getReadPointer (1), numOut,
                 sourceSeconds >= 0.0 ? stampAt (juce::jmax (0.0, firstSeconds)) : unknownStamp);
}

void VideoAudioTap::Impl::stashRemainder (const juce::AudioBuffer<float>& joined, int count) noexcept
{
    const auto keep = juce::jlimit (0, juce::jmin (getBlockSize(), joined.getNumSamples()), count);

    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::copy (stash.getWritePointer (ch), joined.getReadPointer (ch), keep);

    stashCount = keep;
}

//==============================================================================
int VideoAudioTap::Impl::alignTo (int64_t wantedStamp, int numSamples) noexcept
{
    const auto tolerance = stampTolerance();

    // A few rounds at most: each skip ends on a run of its own (the sound after a seek).
    for (int round = 0; round < 4; ++round)
    {
        const auto ready = fifo.getNumReady();

        if (ready <= 0)
            return 0;

        int start1, size1, start2, size2;
        fifo.prepareToRead (1, start1, size1, start2, size2);
        const auto first = stamps[size1 > 0 ? start1 : start2];

        if (first == unknownStamp)
            return 0;

        // Saturating: stamps and wanted times both come from finite media times.
        const auto ahead = (double) first - (double) wantedStamp;

        if (ahead > tolerance)
            return (int) juce::jmin ((double) numSamples, ahead); // not arrived yet: silence first

        if (ahead >= -tolerance)
            return 0;

        const auto stale = (int) juce::jmin ((double) ready, -ahead);
        fifo.prepareToRead (stale, start1, size1, start2, size2);
        advanceRead (size1 + size2);
        samplesSkipped.fetch_add (size1 + size2, std::memory_order_relaxed);
    }

    return 0;
}

int VideoAudioTap::Impl::readBlock (float* const* channels, int numChannels, int numSamples,
                                    double mediaSeconds) noexcept
{
    if (channels == nullptr || numChannels <= 0 || numSamples <= 0)
        return 0;

    auto n = 0;
    auto silenceFirst = 0;

    // Held by a drop or a re-lay: this block is silence and the samples wait for the next.
    if (takeReadSide (consumerReading))
    {
        dropStale();

        // Under the read side: no re-lay can change the host rate meanwhile.
        if (const auto wantedStamp = stampAt (mediaSeconds); wantedStamp != unknownStamp)
            silenceFirst = alignTo (wantedStamp, numSamples);

        n = juce::jmin (numSamples - silenceFirst, fifo.getNumReady());

        if (n > 0)
        {
            int start1, size1, start2, size2;
            fifo.prepareToRead (n, start1, size1, start2, size2);

            for (int ch = 0; ch < numChannels; ++ch)
                if (channels[ch] != nullptr)
                    copyFromRegions (channels[ch] + silenceFirst, ring.getReadPointer (juce::jmin (ch, 1)),
                                     start1, size1, start2, size2);

            advanceRead (size1 + size2);
        }

        reachTestPoint (TestPoint::readerHoldsReadPosition);
        releaseReadSide (consumerReading);
    }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (channels[ch] == nullptr)
            continue;

        juce::FloatVectorOperations::clear (channels[ch], silenceFirst);

        if (silenceFirst + n < numSamples)
            juce::FloatVectorOperations::clear (channels[ch] + silenceFirst + n, numSamples - silenceFirst - n);
    }

    return n;
}

int VideoAudioTap::Impl::readyFrom (double mediaSeconds) noexcept
{
    if (! takeReadSide (consumerReading))
        return 0;

    dropStale();
    auto result = 0;
    const auto wanted = stampAt (mediaSeconds);
    const auto ready = fifo.getNumReady();

    if (wanted != unknownStamp && ready > 0)
    {
        int start1, size1, start2, size2;
        fifo.prepareToRead (ready, start1, size1, start2, size2);
        const auto first = stamps[size1 > 0 ? start1 : start2];
        const auto last = stamps[size2 > 0 ? start2 + size2 - 1 : start1 + size1 - 1];

        if (first != unknownStamp && last != unknownStamp && first <= wanted + stampTolerance())
            result = (int) juce::jlimit ((int64_t) 0, (int64_t) INT_MAX, last + 1 - wanted);
    }

    releaseReadSide (consumerReading);
    return result;
}

void VideoAudioTap::Impl::reset() noexcept
{
    auto state = readSide.load (std::memory_order_relaxed);

    for (;;)
    {
        if (state == 0)
        {
            if (readSide.compare_exchange_weak (state, consumerReading, std::memory_order_acquire,
                                                std::memory_order_relaxed))
            {
                discardReady();
                reachTestPoint (TestPoint::readerHoldsReadPosition);
                releaseReadSide (consumerReading);
                break;
            }
        }
        else if (readSide.compare_exchange_weak (state, state | flushRequested,
                                                 std::memory_order_release, std::memory_order_relaxed))
        {
            break; // the party holding the read position empties the FIFO before it lets go
        }
    }

    flushPending.store (true);
}

void VideoAudioTap::Impl::discardWrittenBefore (int64_t mark) noexcept
{
    raiseStaleMark (mark);

    // Held by a producer's drop or a re-lay: the next read drops it.
    if (takeReadSide (consumerReading))
    {
        dropStale();
        releaseReadSide (consumerReading);
    }
}

//==============================================================================
void VideoAudioTap::Impl::restartProducer() noexcept
{
    resamplerLeft.reset();
    resamplerRight.reset();
    stashCount = 0;
}

bool VideoAudioTap::Impl::isCurrent (const TapClient& client) const noexcept
{
    return active.load() && attachment.load() == client.attachment;
}

void VideoAudioTap::Impl::tapInit (AudioTap::TapRef, void* clientInfo, void** tapStorageOut)
{
    if (tapStorageOut != nullptr)
        *tapStorageOut = clientInfo;
}

void VideoAudioTap::Impl::tapFinalize (AudioTap::TapRef tap)
{
    // The player has let the tap go: no callback of it can run any more.
    delete static_cast<TapClient*> (AudioTap::getStorage (tap));
}

void VideoAudioTap::Impl::tapPrepare (AudioTap::TapRef tap, int64_t, const AudioTap::ProcessingFormat* processingFormat)
{
    auto* client = static_cast<TapClient*> (AudioTap::getStorage (tap));

    if (client == nullptr || processingFormat == nullptr)
        return;

    auto& impl = *client->impl;
    const CallbackCount counted (impl);

    if (! impl.isCurrent (*client))
        return;

    // A rate that is no positive finite number is as good as unknown: the audio passes as is.
    const auto rate = processingFormat->sampleRate;
    impl.sourceRate.store (rate > 0.0 && std::isfinite (rate) ? rate : 0.0);
    impl.resamplerLeft.reset();
    impl.resamplerRight.reset();
    impl.prepared.store (true);
}

void VideoAudioTap::Impl::tapUnprepare (AudioTap::TapRef tap)
{
    auto* client = static_cast<TapClient*> (AudioTap::getStorage (tap));

    if (client == nullptr)
        return;

    auto& impl = *client->impl;
    const CallbackCount counted (impl);

    if (impl.isCurrent (*client))
        impl.prepared.store (false);
}

void VideoAudioTap::Impl::tapProcess (AudioTap::TapRef tap, int64_t numberFrames, uint32_t,
                                      AudioTap::BufferList* bufferList, int64_t* numberFramesOut,
                                      uint32_t* flagsOut)
{
    int64_t framesDelivered = 0;
    auto* framesOut = numberFramesOut != nullptr ? numberFramesOut : &framesDelivered;
    auto* client = static_cast<TapClient*> (AudioTap::getStorage (tap));

    if (client == nullptr)
    {
        *framesOut = 0;
        return;
    }

    auto& impl = *client->impl;

    // Counted in before active is looked at, so that detach either waits for this call or this
    // call sees it has begun.
    const CallbackCount counted (impl);

    if (! impl.isCurrent (*client))
    {
        *framesOut = 0;
        return;
    }

    if (impl.flushPending.exchange (false))
        impl.restartProducer();

    AudioTap::TimeRange range;
    uint32_t sourceFlags = 0;
    const auto status = AudioTap::getSourceAudio (tap, numberFrames, bufferList, &sourceFlags, &range, framesOut);

    if (flagsOut != nullptr)
        *flagsOut = sourceFlags;

    if (status != AudioTap::noError || ! impl.prepared.load())
    {
        *framesOut = 0;
        return;
    }

    // A new stream: nothing buffered before it follows on from it, and the conversion starts
    // without the old stream's history.
    if ((sourceFlags & AudioTap::flagStartOfStream) != 0)
    {
        impl.restartProducer();
        impl.raiseStaleMark (impl.writtenSoFar());
    }

    const auto numBuffers = juce::jmin (bufferList->numberBuffers, AudioTap::BufferList::maxBuffers);
    const auto blockSize = impl.getBlockSize();

    if (*framesOut > 0 && blockSize > 0 && numBuffers > 0)
        impl.handOver (*bufferList, (int) juce::jmin (*framesOut, (int64_t) blockSize),
                       range.known ? range.startSeconds : -1.0);

    // The video's sound is heard through the plug-in only; the player renders silence.
    for (uint32_t i = 0; i < numBuffers; ++i)
    {
        auto& buffer = bufferList->buffers[i];

        if (buffer.data != nullptr && buffer.dataByteSize != 0)
            std::memset (buffer.data, 0, buffer.dataByteSize);
    }
}

void VideoAudioTap::Impl::handOver (const AudioTap::BufferList& list, int numFrames, double sourceSeconds) noexcept
{
    const auto& first = list.buffers[0];
    auto n = (size_t) numFrames;
    auto* left = scratch.getWritePointer (0);
    auto* right = scratch.getWritePointer (1);

    if (list.numberBuffers >= 2)
    {
        // Non-interleaved: buffers 0 and 1 are left and right, further ones are ignored.
        const auto& second = list.buffers[1];

        if (first.data == nullptr || second.data == nullptr)
            return;

        n = juce::jmin (n, floatsIn (first), floatsIn (second));
        juce::FloatVectorOperations::copy (left, static_cast<const float*> (first.data), (int) n);
        juce::FloatVectorOperations::copy (right, static_cast<const float*> (second.data), (int) n);
    }
    else if (first.numberChannels >= 2)
    {
        // Interleaved: channels beyond the second are ignored.
        if (first.data == nullptr)
            return;

        const size_t stride = first.numberChannels;
        n = juce::jmin (n, floatsIn (first) / stride);
        const auto* frames = static_cast<const float*> (first.data);

        for (size_t i = 0; i < n; ++i)
        {
            left[i] = frames[i * stride];
            right[i] = frames[i * stride + 1];
        }
    }
    else
    {
        // Mono: the one channel goes to both sides.
        if (first.data == nullptr)
            return;

        n = juce::jmin (n, floatsIn (first));
        juce::FloatVectorOperations::copy (left, static_cast<const float*> (first.data), (int) n);
        juce::FloatVectorOperations::copy (right, static_cast<const float*> (first.data), (int) n);
    }

    const float* const channels[] = { left, right };
    pushFromProducer (channels, (int) n, sourceSeconds);
}

//==============================================================================
VideoAudioTap::VideoAudioTap() : impl (std::make_shared<Impl>())
{
}

VideoAudioTap::~VideoAudioTap()
{
    detach();
}

void VideoAudioTap::attach (void* playerItem, double sampleRate, int maxHostBlock)
{
    detach();

    auto* item = static_cast<AudioTap::Item*> (playerItem);

    if (item == nullptr || ! (sampleRate > 0.0 && sampleRate <= maxHostRate))
        return;

    if (! item->hasAudioTrack())
        return;

    // A callback of the previous tap outlived detach's wait and may still work in these buffers;
    // they cannot be re-laid under it, so this item plays without its sound reaching us. Callbacks
    // counted in once inFlight has been 0 found their tap stale and do not hold this up.
    if (! impl->earlierCallbacksDone)
    {
        if (impl->inFlight.load() != 0)
            return;

        impl->earlierCallbacksDone = true;
    }

    impl->reallocate (sampleRate, maxHostBlock);
    impl->flushPending.store (false);

    auto client = std::make_unique<Impl::TapClient>();
    client->impl = impl;
    client->attachment = impl->attachment.load();

    AudioTap::Callbacks callbacks;
    callbacks.version = 0;
    callbacks.clientInfo = client.get();
    callbacks.init = &Impl::tapInit;
    callbacks.finalize = &Impl::tapFinalize;
    callbacks.prepare = &Impl::tapPrepare;
    callbacks.unprepare = &Impl::tapUnprepare;
    callbacks.process = &Impl::tapProcess;

    AudioTap::TapRef tap = nullptr;
    const auto status = AudioTap::create (callbacks, &tap);

    // A tap that was made holds the client in its storage; tapFinalize frees it.
    if (tap != nullptr)
        client.release();

    if (status != AudioTap::noError || tap == nullptr)
    {
        AudioTap::release (tap);
        return;
    }

    // Active before the item has the tap, so that callbacks the item starts at once do work.
    impl->active.store (true);
    impl->tapRef = tap;
    impl->playerItem = item->weak_from_this();
    impl->attached = true;

    item->setAudioTap (tap);
}

void VideoAudioTap::detach()
{
    auto& state = *impl;

    if (! state.attached)
    {
        state.tapRef = nullptr;
        return;
    }

    // From here on a callback of this tap that starts does no work, whatever later attaches do.
    state.active.exchange (false);
    state.attachment.fetch_add (1);

    if (auto item = state.playerItem.lock())
        item->setAudioTap (nullptr);

    const auto start = std::chrono::steady_clock::now();
    state.earlierCallbacksDone = state.inFlight.load() == 0;

    while (! state.earlierCallbacksDone && std::chrono::steady_clock::now() - start < std::chrono::milliseconds (200))
    {
        std::this_thread::yield();
        state.earlierCallbacksDone = state.inFlight.load() == 0;
    }

    if (state.tapRef != nullptr)
    {
        AudioTap::release (state.tapRef);
        state.tapRef = nullptr;
    }

    state.playerItem.reset();
    state.attached = false;
    state.prepared.store (false);
}

int VideoAudioTap::readBlock (float* const* channels, int numChannels, int numSamples, double mediaSeconds) noexcept
{
    return impl->readBlock (channels, numChannels, numSamples, mediaSeconds);
}

int VideoAudioTap::readyFrom (double mediaSeconds) noexcept
{
    return impl->readyFrom (mediaSeconds);
}

int64_t VideoAudioTap::writtenSoFar() const noexcept
{
    return impl->writtenSoFar();
}

void VideoAudioTap::discardWrittenBefore (int64_t mark) noexcept
{
    impl->discardWrittenBefore (mark);
}

void VideoAudioTap::reset() noexcept
{
    impl->reset();
}
