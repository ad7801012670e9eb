/*
 * Tests PlayerVideoEngine over a FakeVideoPlayer that records its calls and tap changes. They
 * check that each loaded item gets an audio tap at the host rate and that a failed load keeps the
 * current item. They also check that a host rate change reinstalls the tap on the next
 * updateTransport rather than at once. Other cases cover buffered sound dropped by prepareAudio
 * and by a seek's flush, and a repeated stopped position that causes no seek. The last cases cover
 * the tap's removal before the player is destroyed and the pace and retime rules for a video clock
 * locked to the host's.
 */
#include "engine/PlayerVideoEngine.h"
#include "support/FakeVideoPlayer.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

namespace
{
/** Runs one process call of the item's tap with frames of the given value, at sourceRate. */
void deliver (FakePlayerItem& item, double sourceRate, int numFrames, float value = 0.5f)
{
    // The item is prepared at the source rate, so the tap sees that rate, which may differ from
    // the host's.
    item.prepare (sourceRate, numFrames);
    PlayerBuffers buffers (2, 1, numFrames);
    auto fill = [&] (AudioTap::BufferList& list, int64_t frames)
    {
        writeFrames (list, frames, [value] (int64_t, int) { return value; });
        return frames;
    };
    item.process (numFrames, makeSource (fill), buffers.list);
}

int readAll (PlayerVideoEngine& engine, int numSamples = 4096)
{
    juce::AudioBuffer<float> out (2, numSamples);
    // At most numSamples are read into a stereo buffer; the return is the count actually
    // delivered.
    return engine.readAudioBlock (out.getArrayOfWritePointers(), 2, numSamples, -1.0);
}

struct Fixture
{
    Fixture()
    {
        auto owned = std::make_unique<FakeVideoPlayer>();
        // The engine takes ownership, and this raw pointer stays valid only while the engine
        // lives.
        player = owned.get();
        engine = std::make_unique<PlayerVideoEngine> (std::move (owned));
    }

    FakeVideoPlayer* player;
    std::unique_ptr<PlayerVideoEngine> engine;
};
} // namespace

TEST (PlayerVideoEngine, EveryLoadPutsTheTapOnTheNewItemAtTheHostRate)
{
    Fixture f;
    f.engine->prepareAudio (48000.0);

    ASSERT_TRUE (f.engine->load ("/videos/a.mov"));
    auto first = f.player->current;
    ASSERT_NE (first->installedTap(), nullptr);

    // Source and host both at 48 kHz: passed through sample for sample.
    deliver (*first, 48000.0, 1024);
    EXPECT_EQ (readAll (*f.engine), 1024);

    ASSERT_TRUE (f.engine->load ("/videos/b.mov"));
    // Loading a second file removes the tap from the first item, so only one item feeds the
    // engine.
    EXPECT_EQ (first->installedTap(), nullptr);
    EXPECT_NE (f.player->current->installedTap(), nullptr);
}

TEST (PlayerVideoEngine, FailedLoadLeavesTheVideoAndItsSoundAlone)
{
    Fixture f;
    ASSERT_TRUE (f.engine->load ("/videos/a.mov"));
    auto item = f.player->current;
    const auto changes = item->tapChanges.load();

    EXPECT_FALSE (f.engine->load ("/videos/notes.txt"));

    EXPECT_EQ (f.player->current, item);
    // The tap count is unchanged, so the refused load neither removed nor reinstalled the tap.
    EXPECT_EQ (item->tapChanges.load(), changes);
    deliver (*item, 44100.0, 512);
    EXPECT_EQ (readAll (*f.engine), 512);
}

TEST (PlayerVideoEngine, FileWithoutSoundStillLoads)
{
    Fixture f;
    EXPECT_TRUE (f.engine->load ("/videos/silent.mov"));
    EXPECT_TRUE (f.engine->isLoaded());
    EXPECT_EQ (f.player->current->installedTap(), nullptr);
}

TEST (PlayerVideoEngine, HostRateChangeReattachesTheTapOnTheNextTick)
{
    Fixture f;
    ASSERT_TRUE (f.engine->load ("/videos/a.mov"));   // at the default 44.1 kHz
    auto item = f.player->current;
    const auto changesAt44k = item->tapChanges.load();

    f.engine->prepareAudio (48000.0);
    // prepareAudio alone leaves the tap in place; the change waits for the next transport update.
    EXPECT_EQ (item->tapChanges.load(), changesAt44k);

    f.engine->updateTransport (0.0, false, false);
    ASSERT_NE (item->installedTap(), nullptr);
    EXPECT_GT (item->tapChanges.load(), changesAt44k);

    // 48 kHz sound into a 48 kHz host: no conversion (at the old rate 1024 frames would give 939).
    deliver (*item, 48000.0, 1024);
    EXPECT_EQ (readAll (*f.engine), 1024);

    // The same rate again changes nothing.
    const auto changes = item->tapChanges.load();
    f.engine->prepareAudio (48000.0);
    f.engine->updateTransport (0.0, false, false);
    // Preparing again at the same rate, followed by a tick, makes no tap change.
    EXPECT_EQ (item->tapChanges.load(), changes);
}

TEST (PlayerVideoEngine, PrepareDropsBufferedSoundAndASeeksFlushDropsWhatCameBeforeTheSeek)
{
    Fixture f;
    ASSERT_TRUE (f.engine->load ("/videos/a.mov"));

    deliver (*f.player->current, 44100.0, 2048);
    f.engine->prepareAudio (44100.0);
    // All 2048 frames buffered before prepareAudio are gone.
    EXPECT_EQ (readAll (*f.engine), 0);

    // The player may deliver the new place's sound before the host's next block carries the
    // flush out: that sound stays.
    deliver (*f.player->current, 44100.0, 2048);
    f.engine->updateTransport (10.0, false, false);
    ASSERT_TRUE (f.engine->consumeSeekFlag());
    deliver (*f.player->current, 44100.0, 1024);
    // The flush drops the 2048 frames delivered before updateTransport raised the seek flag and
    // keeps the 1024 delivered after it.
    f.engine->flushAudioOnSeek();
    EXPECT_EQ (readAll (*f.engine), 1024);
}

TEST (PlayerVideoEngine, SecondVideoAtTheSameStoppedPositionIsNotRepositioned)
{
    Fixture f;
    ASSERT_TRUE (f.engine->load ("/videos/a.mov"));
    f.engine->updateTransport (10.0, false, false);
    ASSERT_TRUE (f.engine->consumeSeekFlag());

    ASSERT_TRUE (f.engine->load ("/videos/b.mov"));
    f.player->calls.clear();
    f.engine->updateTransport (10.0, false, false);

    // For a new video at the position the engine already stopped on, it only pauses; no seek is
    // recorded or flagged.
    EXPECT_EQ (f.player->calls, (std::vector<FakeVideoPlayer::Call> { { "pause", 0.0 } }));
    EXPECT_FALSE (f.engine->consumeSeekFlag());

    // A move of 0.05 s counts as a new position and raises the seek flag again.
    f.engine->updateTransport (10.05, false, false);
    EXPECT_TRUE (f.engine->consumeSeekFlag());
}

TEST (PlayerVideoEngine, TapComesOffTheItemBeforeThePlayerGoes)
{
    struct WatchedPlayer : FakeVideoPlayer
    {
        ~WatchedPlayer() override
        {
            // The player's destructor records whether its item still carried a tap, so the test
            // sees the state the engine left.
            if (current != nullptr)
                *tapLeftOn = current->installedTap() != nullptr;
        }

        bool* tapLeftOn = nullptr;
    };

    bool tapLeft = true;
    auto owned = std::make_unique<WatchedPlayer>();
    owned->tapLeftOn = &tapLeft;
    auto engine = std::make_unique<PlayerVideoEngine> (std::move (owned));
    ASSERT_TRUE (engine->load ("/videos/a.mov"));

    engine.reset();
    EXPECT_FALSE (tapLeft);
}

TEST (PlayerVideoEngine, ALockedVideoClockRunsAtTheHostsPaceAndStaysOnItsTime)
{
    struct LockCase
    {
        const char* name;
        double pace;          // 0: no settled host clock
        bool playing;
        double drift;         // video clock minus the host's time
        double expectedPace;
        bool expectRetime;
    };

    // The pace follows the host only when it is settled and the host plays; otherwise it is 1.0. A
    // retime to the host's 10.0 happens for drifts of -0.005 and 0.03 but not 0.001. A drift of
    // 2.0 is not retimed either.
    const LockCase cases[] = {
        { "locked, on time", 1.007, true, 0.001, 1.007, false },
        { "locked, a sliver of a frame off", 0.993, true, -0.005, 0.993, true },
        { "locked, off by less than the dead band", 1.0, true, 0.03, 1.0, true },
        { "locked, far off: the follow rule seeks instead", 1.0, true, 2.0, 1.0, false },
        { "no settled host clock", 0.0, true, 0.03, 1.0, false },
        { "host stopped", 1.007, false, 0.03, 1.0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto player = std::make_unique<FakeVideoPlayer>();
        auto& fake = *player;
        PlayerVideoEngine engine (std::move (player));
        ASSERT_TRUE (engine.load ("/videos/clip.mov"));
        fake.length = 60.0;
        // The fake's clock is set to the host's 10.0 plus the case's drift before the engine locks
        // and ticks.
        fake.now = 10.0 + c.drift;

        engine.lockToHostClock (c.pace);
        engine.updateTransport (10.0, c.playing, false);

        EXPECT_DOUBLE_EQ (fake.pace, c.expectedPace);
        EXPECT_EQ (fake.retimes, c.expectRetime ? std::vector<double> { 10.0 } : std::vector<double> {});
    }
}
