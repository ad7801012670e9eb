#pragma once

#include "audio/tap/AudioTap.h"
#include "engine/ffmpeg/PlayerTestHook.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

/**
    Hands the tap installed on an item from the message thread to the sound thread, and back
    for release once the sound thread has let go of it.

    Invariants: the installed tap (wanted) and every retired tap each hold one reference, taken
    by set. The sound thread prepares a tap it takes up before its first process call and
    unprepares it when it lets go. It publishes the tap it uses (inUse) and, before trusting a
    tap it is about to take up, announces it (hazard), checks that it is still the one
    installed, takes it up into inUse and only then clears hazard; collectRetired releases only
    retired taps that are in neither, so no tap is released while the sound thread may still run
    it.

    Thread rules: set and collectRetired on the message thread, which alone touches the retired
    taps; takeUp, letGo, finish, active and isPrepared on the sound thread, which alone touches
    the tap it runs; the destructor once the sound thread has been joined. The published taps
    are atomics: the sound thread's side takes no lock and allocates nothing.
*/
class TapHandOff
{
public:
    explicit TapHandOff (const PlayerTestHook& testHook) : hook (testHook) {}

    ~TapHandOff()
    {
        AudioTap::release (wanted.exchange (nullptr));

        for (auto* tap : retired)
            AudioTap::release (tap);
    }

    //==============================================================================
    // Message thread

    /** Installs a tap (null removes it), taking a reference; the one it replaces retires. */
    void set (AudioTap::TapRef tap)
    {
        AudioTap::retain (tap);

        if (auto* old = wanted.exchange (tap))
            retired.push_back (old);

        collectRetired();
    }

    /** Releases retired taps the sound thread has let go of. */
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

    //==============================================================================
    // Sound thread

    /** Takes up the installed tap if it changed, letting go of the one before and preparing
        the new one for blocks of up to maxFrames stereo samples at sampleRate. */
    void takeUp (int64_t maxFrames, double sampleRate)
    {
        hook.reach (PlayerTestHook::Point::lookingForTap);
        auto* tap = wanted.load();

        if (tap == current)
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
        letGo();
        current = tap;
        inUse.store (tap);
        hazard.store (nullptr);

        if (current != nullptr)
        {
            AudioTap::runPrepare (current, maxFrames, { sampleRate, 2, false });
            prepared = true;
        }
    }

    /** Unprepares the tap in use and stops using it. */
    void letGo()
    {
        if (current != nullptr && prepared)
            AudioTap::runUnprepare (current);

        prepared = false;
        current = nullptr;
        inUse.store (nullptr);
    }

    /** The sound thread's last word: it uses no tap and is taking none up. */
    void finish()
    {
        letGo();
        hazard.store (nullptr);
    }

    /** The tap the sound thread runs, null for none. */
    AudioTap::Tap* active() const { return current; }

    bool isPrepared() const { return prepared; }

    TapHandOff (const TapHandOff&) = delete;
    TapHandOff& operator= (const TapHandOff&) = delete;

private:
    const PlayerTestHook& hook;

    std::atomic<AudioTap::Tap*> wanted { nullptr };   // what the message thread installed
    std::atomic<AudioTap::Tap*> inUse { nullptr };    // what the sound thread has taken up
    std::atomic<AudioTap::Tap*> hazard { nullptr };   // what it is about to take up
    AudioTap::Tap* current = nullptr;                 // sound thread only
    bool prepared = false;                            // sound thread only
    std::vector<AudioTap::Tap*> retired;              // message thread only
};
