#pragma once

#include "audio/tap/AudioTap.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

/**
    A player item for tests: holds the tap installed on it and drives the tap's callbacks as a
    player's audio thread does, keeping a reference of its own to the tap for the length of each
    call, so that a tap replaced or removed meanwhile is released only after the call.

    Thread rules: hasAudioTrack and setAudioTap on the message thread (the test's); prepare,
    unprepare and process on one driving thread, which may be a thread of its own.
*/
class FakePlayerItem : public AudioTap::Item
{
public:
    explicit FakePlayerItem (bool withSoundTrack) : withAudio (withSoundTrack) {}

    ~FakePlayerItem() override
    {
        AudioTap::release (tap);
    }

    bool hasAudioTrack() const override
    {
        if (onHasAudioTrack)
            onHasAudioTrack();

        return withAudio;
    }

    void setAudioTap (AudioTap::TapRef newTap) override
    {
        if (onSetAudioTap)
            onSetAudioTap (newTap);

        AudioTap::retain (newTap);
        AudioTap::TapRef old = nullptr;

        {
            const std::lock_guard<std::mutex> hold (lock);
            old = std::exchange (tap, newTap);
        }

        AudioTap::release (old);
        tapChanges.fetch_add (1);
    }

    /** The tap the item holds now, or null. */
    AudioTap::TapRef installedTap() const
    {
        const std::lock_guard<std::mutex> hold (lock);
        return tap;
    }

    void prepare (double sampleRate, int64_t maxFrames = 4096)
    {
        AudioTap::ProcessingFormat format;
        format.sampleRate = sampleRate;
        format.channelsPerFrame = 2;
        withTap ([&] (AudioTap::TapRef t) { AudioTap::runPrepare (t, maxFrames, format); });
    }

    void unprepare()
    {
        withTap ([] (AudioTap::TapRef t) { AudioTap::runUnprepare (t); });
    }

    /** One process call of the installed tap; returns the frames it reported (0 without a tap). */
    int64_t process (int64_t numberFrames, const AudioTap::SourceAudio& source, AudioTap::BufferList& list)
    {
        int64_t framesOut = 0;
        withTap ([&] (AudioTap::TapRef t) { framesOut = AudioTap::runProcess (t, numberFrames, source, list); });
        return framesOut;
    }

    std::function<void()> onHasAudioTrack;
    std::function<void (AudioTap::TapRef)> onSetAudioTap; // runs first thing in setAudioTap
    std::atomic<int> tapChanges { 0 };

private:
    template <typename Fn>
    void withTap (Fn&& fn)
    {
        AudioTap::TapRef held = nullptr;

        {
            const std::lock_guard<std::mutex> hold (lock);
            held = tap;
            AudioTap::retain (held);
        }

        if (held != nullptr)
            fn (held);

        AudioTap::release (held);
    }

    const bool withAudio;
    mutable std::mutex lock;
    AudioTap::TapRef tap = nullptr;
};

//==============================================================================
/** The player's buffers for process calls: numBuffers buffers of channelsPerBuffer interleaved
    channels and numFrames frames each. Channels are numbered across the buffers. */
class PlayerBuffers
{
public:
    PlayerBuffers (int numBuffers, int channelsPerBuffer, int numFrames)
        : channelsEach (std::max (1, channelsPerBuffer))
    {
        for (int b = 0; b < numBuffers; ++b)
            storage.emplace_back ((size_t) (numFrames * channelsEach), 0.0f);

        list.numberBuffers = (uint32_t) numBuffers;

        for (int b = 0; b < std::min (numBuffers, (int) AudioTap::BufferList::maxBuffers); ++b)
        {
            list.buffers[b].numberChannels = (uint32_t) channelsPerBuffer;
            list.buffers[b].dataByteSize = (uint32_t) (storage[(size_t) b].size() * sizeof (float));
            list.buffers[b].data = storage[(size_t) b].data();
        }
    }

    bool allBytesZero() const
    {
        for (auto& buffer : storage)
            if (std::any_of (buffer.begin(), buffer.end(), [] (float s) { return s != 0.0f; }))
                return false;

        return true;
    }

    AudioTap::BufferList list;
    std::vector<std::vector<float>> storage;
    int channelsEach;
};

/** Writes value (frame, channel) into the first numFrames frames of every buffer of the list,
    as far as each buffer goes; channels are numbered across the buffers. */
template <typename ValueFn>
void writeFrames (AudioTap::BufferList& list, int64_t numFrames, ValueFn&& value)
{
    int firstChannel = 0;
    const auto numBuffers = std::min (list.numberBuffers, AudioTap::BufferList::maxBuffers);

    for (uint32_t b = 0; b < numBuffers; ++b)
    {
        auto& buffer = list.buffers[b];
        const auto channels = (int64_t) std::max (1u, buffer.numberChannels);
        const auto frames = std::min (numFrames, (int64_t) (buffer.dataByteSize / sizeof (float)) / channels);

        if (auto* data = static_cast<float*> (buffer.data))
            for (int64_t f = 0; f < frames; ++f)
                for (int64_t c = 0; c < channels; ++c)
                    data[f * channels + c] = value (f, firstChannel + (int) c);

        firstChannel += (int) channels;
    }
}

/** Source audio from a callable fill (BufferList&, int64_t framesWanted) -> frames delivered. */
template <typename Fill>
AudioTap::SourceAudio makeSource (Fill& fill)
{
    AudioTap::SourceAudio source;
    source.context = &fill;
    source.fill = [] (void* context, int64_t numberFrames, AudioTap::BufferList* list, int64_t* framesOut)
    {
        *framesOut = (*static_cast<Fill*> (context)) (*list, numberFrames);
        return (int) AudioTap::noError;
    };
    return source;
}
