#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "util/SequenceLocked.h"

/**
    A smooth estimate of the host's audio clock against the system clock.

    The host's audio clock is the master. Every audio block reports its host position and the
    system time at which it arrived; a second-order delay-locked loop (the filter audio servers
    run on device callback times) turns those into a straight line, host seconds against system
    time, whose slope is the host's pace: 1.01 when the audio device runs 1 % fast.

    A block arrives once the device has room for it, that is once as much time as the block
    holds has passed since the previous one, so the line maps each block's end to its smoothed
    arrival. It therefore reads the device's position late by the callbacks' mean delay; hosts
    that split one device period into several blocks add the rest of the period. Both offsets
    stay constant while playing; allowing for output latency is the caller's business.

    Thread rules: blockArrived() belongs to the host audio thread alone (a single writer).
    snapshot() and restart() may be called from any thread at any time; neither blocks the
    writer. The estimate is published through a sequence lock: readers retry while a block is
    being published, the writer never waits.
*/
class HostClock
{
public:
    using Nanos = int64_t; // steady_clock nanoseconds

    struct Estimate
    {
        bool valid = false;         // playing, real time, and a block seen since the last restart
        uint32_t restartSerial = 0; // changes whenever the line starts over or ends
        double sampleRate = 0.0;

        // Host seconds at system time t = anchorHostSeconds + (t - anchorSystem) * 1e-9 * pace.
        // While stopped or offline the pace is 0: the line holds the last block's position.
        double anchorHostSeconds = 0.0;
        Nanos anchorSystem = 0;
        double pace = 1.0;

        // Seconds the line runs ahead of the blocks' starts: it passes through the blocks'
        // ends weighted by their lengths, so it leads by the length-weighted mean length, which
        // for hosts that split their blocks is more than the plain mean.
        double blockLeadSeconds = 0.0;

        double hostSecondsAt (Nanos t) const noexcept
        {
            return anchorHostSeconds + (double) wrappingDifference (t, anchorSystem) * 1.0e-9 * pace;
        }

        /** The host's position at t: where the block playing then started, as the host counts. */
        double blockStartSecondsAt (Nanos t) const noexcept { return hostSecondsAt (t) - blockLeadSeconds; }
    };

    /** Host audio thread, once per block: lock-free, allocation-free, no system call. */
    void blockArrived (int64_t hostSamplePosition, int numSamples, double sampleRate,
                       bool playing, bool offline, Nanos now) noexcept;

    /** Starts over at the next block (prepareToPlay, releaseResources); until then the
        estimate reads as invalid. Any thread.
    */
    void restart() noexcept { restartRequested.store (true, std::memory_order_release); }

    /** Any thread, lock-free. */
    Estimate snapshot() const noexcept;

    static Nanos systemNow() noexcept
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds> (
                   std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // Loop bandwidth in Hz: wide after a restart to find the device's pace quickly, then
    // narrowing as 1 / time, as a least-squares fit over everything seen would (0.4 Hz after
    // a second), down to a final value at which even a 3 ms late callback among 4096-sample
    // blocks moves the pace by less than 1e-4.
    static constexpr double initialBandwidth = 4.0;
    static constexpr double narrowingHertzSeconds = 0.4; // bandwidth = this / seconds since restart
    static constexpr double finalBandwidth = 0.1;

    // An arrival this far from the loop's prediction is a stall, not jitter.
    static constexpr double maxArrivalError = 0.25e9;

private:
    // Two's complement arithmetic without signed overflow: hostile inputs give wrong but
    // finite results.
    static int64_t fromUnsigned (uint64_t v) noexcept
    {
        return v <= (uint64_t) INT64_MAX ? (int64_t) v : -(int64_t) (~v) - 1;
    }

    static int64_t wrappingDifference (int64_t a, int64_t b) noexcept { return fromUnsigned ((uint64_t) a - (uint64_t) b); }
    static int64_t wrappingSum (int64_t a, int64_t b) noexcept { return fromUnsigned ((uint64_t) a + (uint64_t) b); }

    static bool isUsableRate (double r) noexcept { return r >= 1.0 && r <= 1.0e7; }

    void startOver (int64_t position, int numSamples, double sampleRate, Nanos now) noexcept;
    void publishLine (double pace) noexcept;
    void publish (const Estimate& e) noexcept;

    // Writer (audio thread) state. Loop times are ns after `base`, loop positions are samples
    // after `startPosition`, both taken at the restart.
    bool locked = false;
    uint32_t serial = 0;
    double rate = 0.0;
    int64_t lastPosition = 0;
    int lastLength = 0;
    Nanos base = 0;
    int64_t startPosition = 0;
    int64_t lineEnd = 0; // the line passes through (lineEnd, lineTime)
    double lineTime = 0.0;
    double period = 0.0; // filtered system ns per host sample
    double lastArrival = 0.0;

    double meanLength = 0.0, meanSquaredLength = 0.0; // of the recent blocks, seconds

    double blockLead() const noexcept { return meanLength > 0.0 ? meanSquaredLength / meanLength : 0.0; }

    // Shared state.
    std::atomic<bool> restartRequested { false };
    SequenceLocked<Estimate> shared;
};

//==============================================================================
inline void HostClock::blockArrived (int64_t hostSamplePosition, int numSamples, double sampleRate,
                                     bool playing, bool offline, Nanos now) noexcept
{
    // Zero-length blocks (parameter flushes) carry no time.
    if (numSamples == 0)
        return;

    const bool restartWanted = restartRequested.exchange (false, std::memory_order_acq_rel);
    const bool usable = numSamples > 0 && isUsableRate (sampleRate);

    if (usable)
    {
        const auto length = (double) numSamples / sampleRate;
        meanLength = meanLength > 0.0 ? meanLength + (length - meanLength) / 16.0 : length;
        meanSquaredLength = meanSquaredLength > 0.0 ? meanSquaredLength + (length * length - meanSquaredLength) / 16.0
                                                    : length * length;
    }

    if (! (usable && playing && ! offline))
    {
        // Stopped, offline (faster than real time) or meaningless: hold the block's position.
        if (locked)
            ++serial;

        locked = false;
        Estimate e;
        e.restartSerial = serial;
        e.sampleRate = usable ? sampleRate : 0.0;
        e.anchorHostSeconds = usable ? (double) hostSamplePosition / sampleRate : 0.0;
        e.anchorSystem = now;
        e.pace = 0.0;
        e.blockLeadSeconds = blockLead();
        publish (e);
        return;
    }

    // Hosts that report seconds round, so a position a sample off the expected one continues.
    const auto offset = wrappingDifference (hostSamplePosition, wrappingSum (lastPosition, lastLength));

    if (! locked || restartWanted || sampleRate != rate || offset < -1 || offset > 1)
    {
        startOver (hostSamplePosition, numSamples, sampleRate, now);
        return;
    }

    const auto end = wrappingDifference (hostSamplePosition, startPosition) + numSamples;
    const auto arrival = (double) wrappingDifference (now, base);
    const double error = arrival - (lineTime + (double) (end - lineEnd) * period);

    if (std::abs (error) > maxArrivalError)
    {
        startOver (hostSamplePosition, numSamples, sampleRate, now);
        return;
    }

    // Hosts that split a device period call back-to-back: only the first block of such a
    // burst tells when the device called, the rest would read as early. The shorter of this
    // block and the one before sets the bar: a host may call when a block is due to start or
    // once the one before has played, and with varying lengths either gap can be the short one.
    const bool burst = arrival - lastArrival < 0.5 * (double) std::min (numSamples, lastLength) * period;
    lastArrival = arrival;
    lastPosition = hostSamplePosition;
    lastLength = numSamples;

    if (burst || end <= lineEnd)
        return;

    // Second-order loop over samples rather than blocks, so that block lengths may vary: the
    // time spanned since the last measurement sets the gains.
    const double interval = (double) (end - lineEnd) / rate;
    const double bandwidth = std::clamp (narrowingHertzSeconds * rate / (double) end, finalBandwidth, initialBandwidth);
    const double omega = std::min (2.0 * 3.14159265358979 * bandwidth * interval, 0.7); // stable with long blocks
    const double nominal = 1.0e9 / rate;

    lineTime = arrival - error + std::sqrt (2.0) * omega * error;
    period = std::clamp (period + omega * omega * error / (double) (end - lineEnd), 0.8 * nominal, 1.25 * nominal);
    lineEnd = end;
    publishLine (1.0e9 / (period * rate));
}

inline void HostClock::startOver (int64_t position, int numSamples, double sampleRate, Nanos now) noexcept
{
    locked = true;
    ++serial;
    rate = sampleRate;
    lastPosition = position;
    lastLength = numSamples;
    base = now;
    startPosition = position;
    lineEnd = numSamples;
    lineTime = 0.0;
    period = 1.0e9 / sampleRate;
    lastArrival = 0.0;
    publishLine (1.0);
}

inline void HostClock::publishLine (double pace) noexcept
{
    Estimate e;
    e.valid = true;
    e.restartSerial = serial;
    e.sampleRate = rate;
    e.anchorHostSeconds = ((double) startPosition + (double) lineEnd) / rate;
    e.anchorSystem = wrappingSum (base, std::llround (lineTime));
    e.pace = pace;
    e.blockLeadSeconds = blockLead();
    publish (e);
}

inline void HostClock::publish (const Estimate& e) noexcept
{
    shared.store (e);
}

inline HostClock::Estimate HostClock::snapshot() const noexcept
{
    auto e = shared.load();
    e.valid = e.valid && ! restartRequested.load (std::memory_order_acquire);
    return e;
}
