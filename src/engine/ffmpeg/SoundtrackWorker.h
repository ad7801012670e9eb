#pragma once

#include "audio/tap/AudioTap.h"
#include "engine/ffmpeg/PlaybackClock.h"
#include "engine/ffmpeg/PlayerTestHook.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

/**
    The sound half of a loaded file: a thread that decodes the first sound track to float
    stereo at the track's own sample rate and hands it, in blocks of about 5 ms, to the tap
    installed on the item, in real time with the clock, as a platform's audio thread would.

    Delivery is anchored to the clock: when playback starts, or a seek happens while playing,
    the first sample handed over is the one for the clock's time at that moment, and from then
    on the sound is continuous with no skips. On demand (offline renders) the clock is set aside: the sound is delivered from the
    media time the host asks for, up to onDemandAheadSeconds beyond it, as fast as it is read.
    While paused nothing
    is delivered. Every block handed over says the media time of its first sample (the tap's
    time range), so the host can read it by position: away from rate 1 the sound is delivered
    unchanged at the clock's pace, and the host, reading by media time at its own pace, hears
    it at the right place without any stretching.

    Taps: setTap retains the new tap and publishes it; the audio thread takes it up at its
    next block (unpreparing the one before, preparing the new one before its first process
    call). A replaced tap is released on the message thread only once the audio thread has
    let go of it: the audio thread publishes the tap it uses and the one it is about to take
    up, and collectRetired releases only taps that are neither. stop and the destructor join
    the thread, after which every tap can go.

    An exception on the audio thread (out of memory, say) ends its work: it lets go of its tap,
    which hears nothing more, and runs the failure handler so that the item can stop the rest.

    The thread's pieces: the track's decoder (SoundtrackDecoder, with its SampleBuffer), the
    tap hand-off (TapHandOff) and the delivery paced by the clock or, offline, by the host's
    demand.

    Thread rules: constructor, setFailureHandler and setTestHook (before start), start, stop,
    setTap, collectRetired and the destructor on the message thread; wake and halt on any thread;
    the failure handler on the audio thread. The audio thread reads the clock lock-free,
    and its process calls (the tap's callbacks and the fill of source audio) allocate nothing
    and take no lock.
*/
/** What the host asks of the sound: shared by a player and the sound workers of its items.
    Any thread, lock-free. */
struct SoundDemand
{
    std::atomic<bool> onDemand { false };         // an offline render
    std::atomic<double> fromSeconds { -1.0 };     // on demand; below 0: nothing asked yet
    std::atomic<double> hostBlockSeconds { 0.0 }; // the longest block the host reads at once
};

class SoundtrackWorker
{
public:
    /** Seconds of sound kept handed over beyond the asked media time while on demand, beyond
        the host's longest block. The tap holds room for that and what the host has not read yet. */
    static constexpr double onDemandAheadSeconds = 0.5;

    /** Seconds of sound per block handed to the tap. */
    static constexpr double blockSeconds = 0.005;

    /** Seconds of sound kept handed over ahead of the clock, beyond the host's longest block
        (a host reads a whole block's sound at once, at about the time the block starts), so
        that no block finds the buffer short: every shortfall would be silence in the block.
        Where the sound sits is fixed when it (re)starts, not by this. */
    static constexpr double aheadSeconds = 0.08;

    SoundtrackWorker (const juce::String& path, int streamIndex, std::shared_ptr<const PlaybackClock> clock,
                      std::shared_ptr<const SoundDemand> demand = nullptr);
    ~SoundtrackWorker();

    /** Starts the audio thread; false when it cannot be made. */
    bool start();
    void stop();
    void wake();

    /** Tells the audio thread to stop, without waiting for it; it lets go of its tap on its way out. */
    void halt();

    /** Waits, at most timeoutSeconds, until the thread has opened the track and decoded the
        sound at the clock (or found it cannot); true when it has. Message thread. */
    bool waitUntilReady (double timeoutSeconds);

    /** What the audio thread calls, once, after an exception ended its work. Before start. */
    void setFailureHandler (std::function<void()> handler);

    /** Installs a tap (null removes it), taking a reference. */
    void setTap (AudioTap::TapRef tap);

    /** Releases replaced taps the audio thread has let go of. */
    void collectRetired();

    /** For tests: where the threads call out (see PlayerTestHook). Before start. */
    void setTestHook (const PlayerTestHook& hook);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
