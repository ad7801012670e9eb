/*
 * Tests a plug-in processor that plays a video's sound and drives a video engine from the host's
 * transport. Each test builds a ProcessorRig that wires one processor to a recording engine, a
 * scriptable play head and a noise-filled buffer. The tests then call the processor in host order:
 * processBlock publishes the host position, and timerCallback turns the last published position
 * into engine calls. Results are checked through the engine's call and audio logs, the processor's
 * public atomics and the output samples. A single fake system clock is shared through a
 * namespace-scope variable, and each pace case sets it.
 */
#include "plugin/PluginProcessor.h"

#include "engine/VideoBookmark.h"

#include "support/RealtimeGuard.h"
#include "support/RecordingVideoEngine.h"
#include "support/TempFolder.h"
#include "support/TestPlayHead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

// The library is a plug-in, built without modal loops: this is the step of JUCE's message loop.
namespace juce
{
// Declared by hand so the tests can pump posted messages without a modal loop; runMessagesFor
// treats a false result as an empty queue.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// Dispatches messages until the given time has passed, sleeping 1 ms whenever nothing was pending
// so the loop does not spin; 0.05 gives a posted call about 50 ms to arrive.
void runMessagesFor (double seconds)
{
    // steady_clock is used so that a change to the wall clock cannot stretch or cut short the
    // wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);

    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

/** A processor around a recording engine, with a play head and a stereo block. */
struct ProcessorRig
{
    // Members are initialised in declaration order: engine, then processor, whose initialiser
    // calls makeEngine and fills engine, then playHead. The play head therefore already exists
    // when the body hands its address over.
    ProcessorRig()
        : processor (makeEngine())
    {
        processor.setPlayHead (&playHead);
        // 512 matches the default length of block(), so the rig starts prepared for the blocks
        // most tests run.
        processor.setRateAndBufferSizeDetails (48000.0, 512);
    }

    // Ownership moves into the processor, and the raw pointer kept in engine lets tests read the
    // logs afterwards; it stays usable only as long as processor lives.
    std::unique_ptr<IVideoEngine> makeEngine()
    {
        auto e = std::make_unique<RecordingVideoEngine>();
        engine = e.get();
        return e;
    }

    /** Runs one block whose buffer starts full of noise, so that clearing shows. */
    void block (int channels = 2, int samples = 512)
    {
        // The arguments after the size are keepExistingContent, clearExtraSpace and
        // avoidReallocating. Blocks of an unchanged size therefore reuse the storage, and the fill
        // below sets every sample anyway.
        buffer.setSize (channels, samples, false, false, true);

        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.9f, samples);

        // The MIDI buffer is always empty, since the processor neither accepts nor produces MIDI.
        processor.processBlock (buffer, midi);
    }

    // True only when every channel's peak magnitude over the whole buffer is exactly zero; any
    // sample left at 0.9 makes it false.
    bool silent() const
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            if (buffer.getMagnitude (ch, 0, buffer.getNumSamples()) != 0.0f)
                return false;

        return true;
    }

    void setMute (bool on)
    {
        auto* mute = processor.parameters.getParameter ("mute");
        // The value is normalised, so 1 turns mute on and 0 turns it off.
        mute->setValueNotifyingHost (on ? 1.0f : 0.0f);
    }

    /** Loads a video through the processor and forgets the calls that took. */
    void loadVideo (const juce::String& path = "/videos/clip.mov")
    {
        // An ASSERT inside a void helper returns from the helper only, and the calling test then
        // carries on with its own checks.
        ASSERT_TRUE (processor.loadVideo (path));
        // The load's own engine calls are dropped so that later log checks see only what the test
        // itself causes.
        engine->clearLogs();
    }

    // This member must be declared before processor: a later declaration would run its nullptr
    // initialiser after makeEngine had set it.
    RecordingVideoEngine* engine = nullptr;
    VideoVstProcessor processor;
    TestPlayHead playHead;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};
} // namespace

// Pins the processor's fixed identity: its name, no MIDI, no tail, one default program, no input
// bus, and one stereo output bus named "Output" that is enabled by default.
TEST (Processor, ReportsItsIdentityAndOneStereoOutput)
{
    ProcessorRig rig;
    auto& p = rig.processor;

    EXPECT_EQ (p.getName(), juce::String ("Tessarine VST"));
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), juce::String ("Default"));

    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), juce::String ("Output"));
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.getBus (false, 0)->isEnabledByDefault());
}

TEST (Processor, AcceptsExactlyAStereoMainOutput)
{
    struct LayoutCase
    {
        juce::AudioChannelSet output;
        bool supported;
    };

    // Stereo is the only layout expected to pass; mono, 5.1 and a disabled output must all be
    // refused.
    const LayoutCase cases[] = {
        { juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::mono(), false },
        { juce::AudioChannelSet::create5point1(), false },
        { juce::AudioChannelSet::disabled(), false },
    };

    ProcessorRig rig;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output.getDescription().toStdString());
        // The layout has no input buses, matching a processor that reports none.
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.output);
        EXPECT_EQ (rig.processor.isBusesLayoutSupported (layout), c.supported);
    }
}

// Without a loaded video a block only clears its buffer. It must not query the play head, carry
// out a pending flush or publish a position.
TEST (Processor, BeforeAnyVideoEveryBlockIsSilentAndThePlayHeadIsNotRead)
{
    ProcessorRig rig;
    rig.playHead.playing = true;
    // The flush is set on purpose: the empty audio log then shows that a pending flush waits until
    // a video is loaded.
    rig.processor.audioFlushPending = true;

    for (int i = 0; i < 3; ++i)
    {
        rig.block();
        EXPECT_TRUE (rig.silent());
    }

    // queries counts the play head's reads, so zero means the block never asked for a position.
    EXPECT_EQ (rig.playHead.queries, 0);
    EXPECT_EQ (rig.engine->audioLog(), "");
    EXPECT_FALSE (rig.processor.hostPositionValid.load());
}

TEST (Processor, PublishesTheHostPositionOfEveryBlock)
{
    struct PositionCase
    {
        const char* name;
        bool hasPlayHead, hasPosition, hasTime, playing;
        double seconds;
        bool expectValid;
        double expectSeconds;
        bool expectPlaying;
    };

    // Each case starts from a published position of 5 s, playing.
    const PositionCase cases[] = {
        { "position with a time", true, true, true, false, 12.5, true, 12.5, false },
        { "position without a time reads as 0", true, true, false, true, 99.0, true, 0.0, true },
        { "no position keeps the last values", true, false, true, false, 99.0, false, 5.0, true },
        { "no play head keeps the last values", false, true, true, false, 99.0, false, 5.0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorRig rig;
        rig.loadVideo();
        rig.playHead.seconds = 5.0;
        rig.playHead.playing = true;
        // This first block publishes 5 s, playing, which is the starting point every case is
        // measured from.
        rig.block();

        rig.playHead.hasPosition = c.hasPosition;
        rig.playHead.hasTime = c.hasTime;
        rig.playHead.playing = c.playing;
        rig.playHead.seconds = c.seconds;
        // The last case detaches the play head entirely, so the block has nothing to query.
        rig.processor.setPlayHead (c.hasPlayHead ? &rig.playHead : nullptr);
        rig.block();

        EXPECT_EQ (rig.processor.hostPositionValid.load(), c.expectValid);
        EXPECT_EQ (rig.processor.hostSeconds.load(), c.expectSeconds);
        EXPECT_EQ (rig.processor.hostPlaying.load(), c.expectPlaying);
    }
}

TEST (Processor, PlaysTheVideoSoundOnlyWhenNothingSilencesIt)
{
    struct SilenceCase
    {
        const char* name;
        bool mute, playing, outOfRange;
        int channels;
        bool expectSound;
        bool expectRead; // sound the player made while the host plays is taken even when unheard
    };

    // In the audio log F is a flush and R a read. A read happens whenever the host plays inside
    // the video, even when muted or mono. Sound reaches the output only unmuted and with at least
    // two channels.
    const SilenceCase cases[] = {
        { "playing in range", false, true, false, 2, true, true },
        { "muted", true, true, false, 2, false, true },
        { "host stopped", false, false, false, 2, false, false },
        { "outside the video", false, true, true, 2, false, false },
        { "a single channel", false, true, false, 1, false, true },
        { "more than two channels get sound in the first two", false, true, false, 4, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorRig rig;
        rig.loadVideo();
        rig.setMute (c.mute);
        rig.playHead.playing = c.playing;
        rig.processor.outOfRange = c.outOfRange;

        // A pending flush is carried out in every case, before anything is read.
        rig.processor.audioFlushPending = true;
        rig.block (c.channels, 256);

        // The flush comes first whenever it happens, so a read after it gets only sound produced
        // after the discard.
        EXPECT_EQ (rig.engine->audioLog(), c.expectRead ? "FR" : "F");
        EXPECT_FALSE (rig.processor.audioFlushPending.load());

        for (int ch = 0; ch < c.channels; ++ch)
        {
            // Channels past the second are cleared, and a single-channel output gets no sound at
            // all.
            const bool carriesSound = c.expectSound && ch < 2;
            EXPECT_EQ (rig.buffer.getSample (ch, 0), carriesSound ? rig.engine->audioValue : 0.0f) << "channel " << ch;
            EXPECT_EQ (rig.buffer.getSample (ch, 255), carriesSound ? rig.engine->audioValue : 0.0f) << "channel " << ch;
        }

        if (c.expectRead)
        {
            // The read always asks for two channels at the block's length, whatever the output's
            // channel count.
            EXPECT_EQ (rig.engine->lastReadChannels, 2);
            EXPECT_EQ (rig.engine->lastReadSamples, 256);
        }
    }
}

TEST (Processor, EveryBlockAsksForTheSoundOfItsOwnPlaceInTheVideoWithoutWaitingForTheTimer)
{
    // Nothing here runs the timer: offline renders come far faster than it, and some hosts
    // render on the message thread itself.
    struct MapCase
    {
        const char* name;
        LockAnchor anchor;
        double hostSeconds;
        bool hasPosition;
        bool expectRead;
        double expectedVideoTime;
    };

    // The recording engine's video is 60 s long.
    const MapCase cases[] = {
        { "anchored at the start", { 0.0, 0.0 }, 12.5, true, true, 12.5 },
        { "a project whose video starts at bar 5", { 10.0, 2.0 }, 12.5, true, true, 4.5 },
        { "before the video: silent", { 10.0, 0.0 }, 9.0, true, false, 0.0 },
        { "after the video: silent", { 0.0, 0.0 }, 61.0, true, false, 0.0 },
        { "no host position: the buffered sound in order", { 0.0, 0.0 }, 12.5, false, true, -1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorRig rig;

        {
            // The anchor lives in persistent state guarded by stateLock. It is set before
            // loadVideo because a load applies the stored anchor.
            const juce::ScopedLock lock (rig.processor.stateLock);
            rig.processor.persistent.anchor = c.anchor;
        }

        rig.loadVideo();
        rig.playHead.playing = true;

        // This block with a position records that the host plays, so the block without one still
        // passes the stopped gate.
        if (! c.hasPosition)
            rig.block();   // the last play state known

        rig.playHead.seconds = c.hostSeconds;
        rig.playHead.hasPosition = c.hasPosition;
        // Only the read of the block below is checked, so the logs of the earlier block are
        // dropped.
        rig.engine->clearLogs();
        rig.block();

        EXPECT_EQ (rig.engine->audioLog(), c.expectRead ? "R" : "");

        if (c.expectRead)
        {
            EXPECT_DOUBLE_EQ (rig.engine->lastReadVideoTime, c.expectedVideoTime);
        }
    }
}

// Once positions stop arriving, the last known playing state keeps the sound going while the
// published position is marked invalid.
TEST (Processor, StoppedGateUsesTheLastKnownPlayStateWhenPositionsStop)
{
    ProcessorRig rig;
    rig.loadVideo();
    rig.playHead.playing = true;
    rig.block();
    EXPECT_FALSE (rig.silent());

    rig.playHead.hasPosition = false;
    rig.block();
    EXPECT_FALSE (rig.silent());
    EXPECT_FALSE (rig.processor.hostPositionValid.load());
}

TEST (Processor, TimerMapsTheHostPositionAndDrivesTheEngine)
{
    ProcessorRig rig;
    rig.loadVideo();

    {
        const juce::ScopedLock lock (rig.processor.stateLock);
        // Set after the load, so the timer must read the stored anchor on each tick rather than
        // keep the one applied at load.
        rig.processor.persistent.anchor = { 10.0, 0.0 };
    }

    struct TickCase
    {
        double hostSeconds;
        bool playing;
        const char* expectedUpdate;
        bool expectedOutOfRange;
    };

    // The recording engine reports a duration of 60 s.
    const TickCase cases[] = {
        { 12.0, true, "update 2.000 playing in", false },
        { 9.5, false, "update -0.500 stopped out", true },
        { 70.0, false, "update 60.000 stopped in", false },
        { 70.5, true, "update 60.500 playing out", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expectedUpdate);
        rig.playHead.seconds = c.hostSeconds;
        rig.playHead.playing = c.playing;
        // The block publishes this case's position, which the tick then maps, and clearing the
        // logs leaves only the tick's calls.
        rig.block();
        rig.engine->clearLogs();

        rig.processor.timerCallback();

        // Every tick that updates the engine also asks it whether a seek happened, after the
        // update.
        const std::vector<std::string> expected { c.expectedUpdate, "consumeSeekFlag" };
        EXPECT_EQ (rig.engine->calls, expected);
        EXPECT_EQ (rig.processor.outOfRange.load(), c.expectedOutOfRange);
    }
}

namespace
{
// A plain function reading a global is used because systemClock is set to a function pointer,
// which cannot capture a case's state.
HostClock::Nanos fakeSystemTime = 0;
HostClock::Nanos readFakeSystemTime() noexcept { return fakeSystemTime; }
} // namespace

TEST (Processor, BetweenBlocksThePictureFollowsTheHostsOwnClockInPositionAndPace)
{
    struct PaceCase
    {
        double hostPace; // the host's audio clock against the system clock
        int blockSize;
    };

    // Paces slower than, equal to and faster than the system clock, with block sizes that include
    // one that does not divide 48000.
    const PaceCase cases[] = { { 0.99, 512 }, { 1.0, 64 }, { 1.0005, 333 }, { 1.01, 2048 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("pace " + juce::String (c.hostPace) + ", blocks of " + juce::String (c.blockSize));
        ProcessorRig rig;
        rig.processor.systemClock = &readFakeSystemTime;
        rig.loadVideo();
        rig.playHead.playing = true;

        const double rate = 48000.0;
        const double blockSeconds = c.blockSize / rate;
        const HostClock::Nanos start = 5'000'000'000;
        const double tickSeconds = 1.0 / 60.0;

        // Block k reports position k and arrives once the device has played it.
        auto arrival = [&] (int k) { return start + (HostClock::Nanos) std::llround ((k + 1) * blockSeconds / c.hostPace * 1.0e9); };
        // This is the host position at system time t: at block k's arrival it gives
        // (k+1)*blockSeconds - blockSeconds = k*blockSeconds, the position that block reported.
        auto hostAt = [&] (HostClock::Nanos t) { return (double) (t - start) * 1.0e-9 * c.hostPace - blockSeconds; };

        double worstSettled = 0.0, worstRaw = 0.0, worstPace = 0.0;
        // The first tick comes 10 ms after start, before block 0 arrives, so at first the timer
        // has no position to map.
        HostClock::Nanos nextTick = start + 10'000'000;

        // Blocks keep coming until their arrivals span 3 s of system time, long enough to pass the
        // settle time given below.
        for (int k = 0; (double) (arrival (k) - start) * 1.0e-9 < 3.0; ++k)
        {
            fakeSystemTime = arrival (k);
            rig.playHead.seconds = k * blockSeconds;
            rig.block (2, c.blockSize);

            // Ticks fall between blocks at the message thread's own pace.
            for (; nextTick < arrival (k + 1); nextTick += (HostClock::Nanos) (tickSeconds * 1.0e9))
            {
                fakeSystemTime = nextTick;
                rig.processor.timerCallback();
                const auto error = std::abs (rig.engine->lastVideoTime - hostAt (nextTick));
                const auto elapsed = (double) (nextTick - start) * 1.0e-9;

                // Ticks within 10% either side of the settle time are checked by neither branch,
                // which leaves room for the switch from raw positions to the estimate.
                if (elapsed < VideoVstProcessor::hostClockSettleSeconds * 0.9)
                {
                    // Before settling, the engine must get the last block's own position exactly,
                    // with no pace locked.
                    worstRaw = std::max (worstRaw, std::abs (rig.engine->lastVideoTime - k * blockSeconds));
                    EXPECT_EQ (rig.engine->lockedPace, 0.0);
                }
                else if (elapsed > VideoVstProcessor::hostClockSettleSeconds * 1.1)
                {
                    worstSettled = std::max (worstSettled, error);
                    worstPace = std::max (worstPace, std::abs (rig.engine->lockedPace - c.hostPace));
                }
            }
        }

        // Until the estimate has settled the last block's own position stands.
        EXPECT_LT (worstRaw, 1.0e-9);
        // Once settled, the picture may lag or lead the host's clock by at most a quarter of a
        // millisecond.
        EXPECT_LT (worstSettled, 0.25e-3);

        // The video's clock is locked to the host's pace once the estimate has settled.
        EXPECT_LT (worstPace, 1.0e-3);

        // A locate restarts the estimate: the new block's position stands at once.
        const int k = 1'000'000;
        fakeSystemTime = arrival (k);
        rig.playHead.seconds = 20.0;
        rig.block (2, c.blockSize);
        // A tick 5 ms after that block must give exactly 20 and no locked pace, which shows the
        // estimate started over.
        fakeSystemTime += 5'000'000;
        rig.processor.timerCallback();
        EXPECT_DOUBLE_EQ (rig.engine->lastVideoTime, 20.0);
        EXPECT_EQ (rig.engine->lockedPace, 0.0);
    }
}

TEST (Processor, NewAnchorTakesEffectOnTheNextTick)
{
    ProcessorRig rig;
    rig.loadVideo();
    rig.playHead.seconds = 30.0;
    rig.block();

    rig.processor.timerCallback();
    // With the play head not playing and no anchor set, the 30 s host position maps straight to a
    // 30 s video time.
    EXPECT_EQ (rig.engine->calls.front(), "update 30.000 stopped in");

    {
        const juce::ScopedLock lock (rig.processor.stateLock);
        rig.processor.persistent.anchor = { 25.0, 0.0 };
    }

    rig.engine->clearLogs();
    rig.processor.timerCallback();
    // Without a new block the tick applies the new anchor: 30 - 25 = 5.
    EXPECT_EQ (rig.engine->calls.front(), "update 5.000 stopped in");
}

// The timer makes no engine calls without a video, before any block has published a position, or
// when the last block had none.
TEST (Processor, TimerLeavesTheEngineAloneWithoutVideoOrPosition)
{
    ProcessorRig rig;
    rig.processor.timerCallback();
    EXPECT_TRUE (rig.engine->calls.empty());

    rig.loadVideo();
    rig.processor.timerCallback(); // no block has brought a position yet
    EXPECT_TRUE (rig.engine->calls.empty());

    rig.playHead.hasPosition = false;
    rig.block();
    rig.processor.timerCallback();
    EXPECT_TRUE (rig.engine->calls.empty());
}

// The timer turns a seek the engine reports into a pending flush. Two reports before a block give
// one flush, so the next two blocks log flush and read, then read only.
TEST (Processor, SeekTurnsIntoExactlyOneFlushAtTheStartOfTheNextBlock)
{
    ProcessorRig rig;
    rig.loadVideo();
    rig.playHead.playing = true;
    rig.block();
    rig.engine->clearLogs();

    // Two seeks between blocks merge into one flush.
    rig.engine->seekFlag = true;
    rig.processor.timerCallback();
    rig.engine->seekFlag = true;
    rig.processor.timerCallback();
    EXPECT_TRUE (rig.processor.audioFlushPending.load());

    rig.block();
    rig.block();
    EXPECT_EQ (rig.engine->audioLog(), "FRR");
}

// A path parked under pendingLock is loaded on the next tick and then cleared. The same file as
// the one playing is skipped without engine calls, while a different file replaces it.
TEST (Processor, PendingPathLoadsUnlessItIsTheFileAlreadyPlaying)
{
    ProcessorRig rig;

    {
        const juce::ScopedLock lock (rig.processor.pendingLock);
        rig.processor.pendingPath = "/restored/clip.mov";
    }

    rig.processor.timerCallback();
    EXPECT_EQ (rig.engine->calls.front(), "load /restored/clip.mov");
    EXPECT_TRUE (rig.processor.videoLoaded.load());
    EXPECT_TRUE (rig.processor.pendingPath.isEmpty());

    // A path parked while that same file plays is not loaded again.
    rig.engine->clearLogs();

    {
        const juce::ScopedLock lock (rig.processor.pendingLock);
        rig.processor.pendingPath = "/restored/clip.mov";
    }

    rig.processor.timerCallback();
    EXPECT_TRUE (rig.engine->calls.empty());
    EXPECT_TRUE (rig.processor.pendingPath.isEmpty());

    // Another file parked while a video plays replaces it.
    {
        const juce::ScopedLock lock (rig.processor.pendingLock);
        rig.processor.pendingPath = "/restored/other.mov";
    }

    rig.processor.timerCallback();
    ASSERT_FALSE (rig.engine->calls.empty());
    EXPECT_EQ (rig.engine->calls.front(), "load /restored/other.mov");
    EXPECT_TRUE (rig.processor.pendingPath.isEmpty());
}

// The failed path is cleared after one attempt, so the second tick makes no call. Neither
// videoLoaded nor fileMissing is set.
TEST (Processor, PendingPathThatFailsToLoadIsNotTriedAgain)
{
    ProcessorRig rig;
    rig.engine->loadSucceeds = false;

    {
        const juce::ScopedLock lock (rig.processor.pendingLock);
        rig.processor.pendingPath = "/restored/broken.mov";
    }

    rig.processor.timerCallback();
    rig.processor.timerCallback();

    EXPECT_EQ (rig.engine->calls, std::vector<std::string> { "load /restored/broken.mov" });
    EXPECT_FALSE (rig.processor.videoLoaded.load());
    EXPECT_FALSE (rig.processor.fileMissing.load());
}

TEST (Processor, FailedLoadChangesNothing)
{
    ProcessorRig rig;
    TempFolder folder;
    // The files are real so that a reference can be made for them, which the non-empty
    // bookmarkBefore below confirms.
    const auto first = folder.write ("first.mov");
    rig.loadVideo (first.getFullPathName());
    rig.processor.fileMissing = true;

    juce::String bookmarkBefore;

    {
        const juce::ScopedLock lock (rig.processor.stateLock);
        bookmarkBefore = rig.processor.persistent.bookmark;
        // A successful load would apply this new anchor, so the unchanged sync anchor below shows
        // the failed load applied nothing.
        rig.processor.persistent.anchor = { 4.0, 1.0 };
    }

    const auto syncBefore = rig.processor.transportSync.getAnchor();

    rig.engine->loadSucceeds = false;
    EXPECT_FALSE (rig.processor.loadVideo (folder.write ("second.mov").getFullPathName()));

    EXPECT_TRUE (rig.processor.videoLoaded.load());
    EXPECT_TRUE (rig.processor.fileMissing.load());
    EXPECT_EQ (rig.processor.transportSync.getAnchor().hostTime, syncBefore.hostTime);
    EXPECT_EQ (rig.processor.transportSync.getDuration(), 60.0);

    const juce::ScopedLock lock (rig.processor.stateLock);
    EXPECT_EQ (rig.processor.persistent.bookmark, bookmarkBefore);
    EXPECT_FALSE (bookmarkBefore.isEmpty());
}

TEST (Processor, SuccessfulLoadReadsDurationAppliesAnchorAndStoresAFreshReference)
{
    ProcessorRig rig;
    TempFolder folder;
    const auto clip = folder.write ("clip.mov");
    rig.processor.fileMissing = true;

    {
        const juce::ScopedLock lock (rig.processor.stateLock);
        rig.processor.persistent.anchor = { 12.0, 0.5 };
        rig.processor.persistent.bookmark = "old reference";
    }

    // The duration is read from the engine at load, and transportSync takes the stored anchor {12,
    // 0.5}.
    rig.engine->durationValue = 42.0;
    ASSERT_TRUE (rig.processor.loadVideo (clip.getFullPathName()));

    EXPECT_EQ (rig.processor.transportSync.getDuration(), 42.0);
    EXPECT_EQ (rig.processor.transportSync.getAnchor().hostTime, 12.0);
    EXPECT_EQ (rig.processor.transportSync.getAnchor().videoTime, 0.5);
    EXPECT_TRUE (rig.processor.videoLoaded.load());
    EXPECT_FALSE (rig.processor.fileMissing.load());

    juce::String bookmark;

    {
        const juce::ScopedLock lock (rig.processor.stateLock);
        bookmark = rig.processor.persistent.bookmark;
    }

    bool stale = true;
    // The stored reference must resolve back to the file's path and must not be marked stale.
    EXPECT_EQ (VideoBookmark::resolve (bookmark, stale), clip.getFullPathName());
    EXPECT_FALSE (stale);

    // A reload of the same file re-reads the duration and makes a fresh reference.
    rig.engine->durationValue = 43.0;
    ASSERT_TRUE (rig.processor.loadVideo (clip.getFullPathName()));
    EXPECT_EQ (rig.processor.transportSync.getDuration(), 43.0);

    // An engine that plays a path no reference can be made for still replaces the old one.
    ASSERT_TRUE (rig.processor.loadVideo ("/no/such/folder/clip.mov"));
    const juce::ScopedLock lock (rig.processor.stateLock);
    EXPECT_TRUE (rig.processor.persistent.bookmark.isEmpty());
}

TEST (Processor, PrepareGivesTheEngineTheRateAndRunsTheTimer)
{
    ProcessorRig rig;
    // The engine gets the new rate, and the timer runs at 16 ms, close to 60 ticks a second.
    rig.processor.prepareToPlay (96000.0, 256);

    EXPECT_EQ (rig.engine->calls, std::vector<std::string> { "prepareAudio 96000" });
    EXPECT_TRUE (rig.processor.isTimerRunning());
    EXPECT_EQ (rig.processor.getTimerInterval(), 16);

    // Sound the player made while no blocks came belongs to none: the first block drops it.
    EXPECT_TRUE (rig.processor.audioFlushPending.load());

    // Releasing stops the timer, yet loadVideo called directly still reaches the engine.
    rig.processor.releaseResources();
    EXPECT_FALSE (rig.processor.isTimerRunning());

    // The editor's own loads still work while released.
    EXPECT_TRUE (rig.processor.loadVideo ("/videos/clip.mov"));
}

TEST (Processor, ASuspendedPlugInStopsThePlayerWhereItIs)
{
    ProcessorRig rig;
    rig.loadVideo();
    rig.processor.prepareToPlay (48000.0, 512);
    // now is the engine's current video time, which the pause below reports.
    rig.engine->now = 7.5;

    // The host played, then put the plug-in away: no timer tick will stop the player now.
    rig.playHead.seconds = 10.0;
    rig.playHead.playing = true;
    rig.block();
    rig.processor.timerCallback();
    // The seek query at the end shows that the tick ran fully and left the engine playing.
    ASSERT_EQ (rig.engine->calls.back(), std::string ("consumeSeekFlag"));
    rig.engine->clearLogs();

    // Called on the test's own thread, the release sends a stopped update at the engine's current
    // time straight away.
    rig.processor.releaseResources();
    EXPECT_EQ (rig.engine->calls, std::vector<std::string> { "update 7.500 stopped in" });

    // From another thread the pause comes on the message thread; after a new prepare it does not.
    rig.engine->clearLogs();
    // From another thread, nothing reaches the engine until the message queue is run.
    std::thread ([&] { rig.processor.releaseResources(); }).join();
    EXPECT_TRUE (rig.engine->calls.empty());
    runMessagesFor (0.05);
    EXPECT_EQ (rig.engine->calls, std::vector<std::string> { "update 7.500 stopped in" });

    rig.engine->clearLogs();
    // A prepare that comes before the posted pause is dispatched cancels it, so only prepareAudio
    // is logged.
    std::thread ([&] { rig.processor.releaseResources(); }).join();
    rig.processor.prepareToPlay (48000.0, 512);
    runMessagesFor (0.05);
    EXPECT_EQ (rig.engine->calls.front(), "prepareAudio 48000");
    EXPECT_EQ (std::count (rig.engine->calls.begin(), rig.engine->calls.end(), "update 7.500 stopped in"), 0);
}

// Each case exercises a different path through processBlock, and every path must avoid allocating
// memory and taking locks.
TEST (Processor, AudioBlockAllocatesNothingAndTakesNoLock)
{
    struct RealtimeCase
    {
        const char* name;
        bool loaded, mute, playing, outOfRange, flush;
        int channels;
    };

    const RealtimeCase cases[] = {
        { "no video", false, false, true, false, true, 2 },
        { "playing with a flush", true, false, true, false, true, 2 },
        { "muted", true, true, true, false, false, 2 },
        { "stopped", true, false, false, false, true, 2 },
        { "out of range", true, false, true, true, false, 2 },
        { "mono output", true, false, true, false, false, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorRig rig;

        if (c.loaded)
            rig.loadVideo();

        rig.setMute (c.mute);
        rig.playHead.playing = c.playing;
        rig.processor.outOfRange = c.outOfRange;
        rig.processor.audioFlushPending = c.flush;
        // The buffer is sized before the check starts, and processBlock is called directly, so
        // only the processor's own work is counted.
        rig.buffer.setSize (c.channels, 512);

        RealtimeGuard::ScopedRealtimeCheck check;

        for (int i = 0; i < 16; ++i)
            rig.processor.processBlock (rig.buffer, rig.midi);

        const auto counts = check.counts();
        EXPECT_EQ (counts.allocations, 0);

        // Locks are checked only where the guard can count them.
        if (RealtimeGuard::countsLocks())
        {
            EXPECT_EQ (counts.locks, 0);
        }
    }
}

TEST (RealtimeGuard, SeesAllocationsAndLocks)
{
    RealtimeGuard::ScopedRealtimeCheck check;
    // Going through a volatile function pointer keeps the compiler from removing the malloc and
    // free pairs, so the guard must see both.
    void* (*volatile allocate) (size_t) = std::malloc;
    std::free (allocate (64));
    std::free (allocate (64));

    juce::CriticalSection section;
    {
        const juce::ScopedLock lock (section);
    }

    // The bound is at least two, because other code may also allocate while the check is active.
    EXPECT_GE (check.counts().allocations, 2);

    if (RealtimeGuard::countsLocks())
    {
        EXPECT_GE (check.counts().locks, 1);
    }
}
