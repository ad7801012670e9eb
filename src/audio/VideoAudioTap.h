#pragma once

#include <cstdint>
#include <memory>

/**
    The video's sound on its way to the host: takes what the player's audio tap delivers,
    converts it to the host's sample rate, buffers a second of it or more (three of the host's
    longest blocks and half a second) and hands it to the
    host's audio thread one block at a time. Applies no gain and no mute.

    Thread rules:
    - message thread: construction, destruction, attach and detach;
    - host audio thread: readBlock and reset, at any time, also while attach or detach run;
      lock-free, no allocation. reset may also come from the host's prepare step;
    - the player's audio thread runs the tap's callbacks (see Impl); lock-free, no allocation.
*/
class VideoAudioTap
{
public:
    VideoAudioTap();

    /** Detaches; a tap the player still holds keeps the buffers alive until it lets go. */
    ~VideoAudioTap();

    /** Installs a tap on a player item (an AudioTap::Item) for a host running at sampleRate
        in blocks of up to maxHostBlock samples (0: unknown), after removing any tap installed
        before. A null item, a rate that is not a number above 0 and at most maxHostRate, or an
        item without a sound track leave the tap detached and the sound buffered so far in place. */
    void attach (void* playerItem, double sampleRate, int maxHostBlock = 0);

    /** Removes the tap from its item and waits up to 200 ms for running callbacks. Keeps the
        buffered sound. */
    void detach();

    /** Fills numSamples samples of each non-null channel and returns how many came from the
        video; the rest is silence. Channel 0 gets the left channel, every further channel the
        right one.

        mediaSeconds is the media time the block's first sample belongs to. Buffered sound from
        before it is stale and skipped; sound that has not arrived yet leaves silence in its
        place; so every sample read sits exactly where it belongs, whatever the block sizes and
        however the player's pace differs from the host's. Below 0 or not a number: the oldest
        buffered sound, in order. */
    int readBlock (float* const* channels, int numChannels, int numSamples, double mediaSeconds = -1.0) noexcept;

    /** How many samples of the media from mediaSeconds on are buffered without a gap (0 when
        the buffered sound starts later, or while a producer's drop holds the buffer). Host audio
        thread, lock-free: an offline render asks it while it waits for its block's sound. */
    int readyFrom (double mediaSeconds) noexcept;

    /** Drops everything buffered and makes the producer restart its rate conversion; after a
        reposition of the video. */
    void reset() noexcept;

    /** How many samples the producer has put into the buffer so far. Any thread. */
    int64_t writtenSoFar() const noexcept;

    /** Drops the buffered samples among the first mark ever written (a count writtenSoFar gave):
        after a seek, the sound from before it, keeping what the player delivered since. Host
        audio thread, lock-free. The player's own start of a new stream drops what came before
        it in the same way, so sound from before a jump never plays after it. */
    void discardWrittenBefore (int64_t mark) noexcept;

    /** The samples the buffer holds for a host rate and its longest block (0: unknown). */
    static int bufferSizeFor (double sampleRate, int maxHostBlock) noexcept;

    /** The highest host rate attach accepts. */
    static constexpr double maxHostRate = 768000.0;

    class Impl;

    /** The buffering and tap state; see VideoAudioTapImpl.h. */
    Impl& getImpl() noexcept { return *impl; }

    VideoAudioTap (const VideoAudioTap&) = delete;
    VideoAudioTap& operator= (const VideoAudioTap&) = delete;

private:
    // Shared with the installed tap's storage, so that a callback the player still runs after
    // this object is gone never meets freed state.
    std::shared_ptr<Impl> impl;
};
