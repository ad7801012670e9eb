#include "engine/ffmpeg/MediaFixtures.h"
#include "plugin/PluginProcessor.h"
#include "support/RealtimeGuard.h"
#include "support/TestPlayHead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
const MediaFixtures::Video clickVideo { "processor-clicks", ".mp4", "-c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p", 25, 1, "aac", 48000, 4.0 };
} // namespace

// The plug-in as a host meets it: its own engine on a real file, the host playing in real time.
TEST (ProcessorWithVideo, PlaysTheSoundtrackWithoutAllocatingOrLockingAndTearsDownWhilePlaying)
{
    const auto file = MediaFixtures::make (clickVideo);
    ASSERT_TRUE (file.existsAsFile());

    auto processor = std::make_unique<VideoVstProcessor>();
    TestPlayHead playHead;
    processor->setPlayHead (&playHead);
    processor->prepareToPlay (48000.0, 512);
    processor->stopTimer();   // this test ticks it itself
    ASSERT_TRUE (processor->loadVideo (file.getFullPathName()));

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    playHead.playing = true;
    float loudest = 0.0f;
    RealtimeGuard::Counts counts;

    const auto start = std::chrono::steady_clock::now();

    for (int block = 0; block < 200; ++block)   // about two seconds
    {
        std::this_thread::sleep_until (start + std::chrono::microseconds (block * 10667));
        playHead.seconds = block * 512 / 48000.0;

        if (block % 2 == 0)
            processor->timerCallback();

        {
            RealtimeGuard::ScopedRealtimeCheck check;
            processor->processBlock (buffer, midi);
            const auto c = check.counts();
            counts.allocations += c.allocations;
            counts.locks += c.locks;
        }

        loudest = juce::jmax (loudest, buffer.getMagnitude (0, 512));
    }

    EXPECT_EQ (counts.allocations, 0);

    if (RealtimeGuard::countsLocks())
    {
        EXPECT_EQ (counts.locks, 0);
    }

    EXPECT_GT (loudest, 0.3f) << "the video's clicks never reached the output";

    // Destroyed while the video still plays: the tap comes off first, then the player's threads.
    processor->setPlayHead (nullptr);
    processor.reset();
}

namespace
{
/** The plug-in's output of an offline render (isNonRealtime, blocks as fast as they come) of
    the host's timeline from fromSeconds to toSeconds. The timer ticks after every ticksEvery
    blocks, or never (0): some hosts render offline on the message thread itself. */
std::vector<float> renderOffline (const juce::File& file, double rate, const std::vector<int>& blockSizes,
                                  double fromSeconds, double toSeconds, int ticksEvery = 0)
{
    auto processor = std::make_unique<VideoVstProcessor>();
    TestPlayHead playHead;
    processor->setPlayHead (&playHead);
    processor->setNonRealtime (true);
    processor->setRateAndBufferSizeDetails (rate, 4096);
    processor->prepareToPlay (rate, 4096);
    processor->stopTimer();

    if (! processor->loadVideo (file.getFullPathName()))
        return {};

    const auto first = (juce::int64) std::llround (fromSeconds * rate);
    const auto total = (juce::int64) std::llround ((toSeconds - fromSeconds) * rate);
    std::vector<float> output ((size_t) total);
    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    playHead.playing = true;
    juce::int64 done = 0;

    for (size_t k = 0; done < total; ++k)
    {
        const auto n = (int) std::min<juce::int64> (blockSizes[k % blockSizes.size()], total - done);
        buffer.setSize (2, n, false, false, true);
        playHead.seconds = (double) (first + done) / rate;
        processor->processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, output.begin() + done);
        done += n;

        if (ticksEvery > 0 && (k + 1) % (size_t) ticksEvery == 0)
            processor->timerCallback();
    }

    processor->setPlayHead (nullptr);
    return output;
}
} // namespace

TEST (ProcessorWithVideo, AnOfflineBounceHasEverySoundWhereTheTimelinePutsItWithoutGaps)
{
    const auto file = MediaFixtures::make (clickVideo);
    ASSERT_TRUE (file.existsAsFile());

    struct BounceCase
    {
        double rate;
        std::vector<int> blocks;
        int ticksEvery;   // blocks between timer ticks; 0: the timer never runs
    };

    // The timer, where it runs, sees a host far ahead of the video's clock and seeks it.
    const BounceCase cases[] = { { 48000.0, { 512 }, 0 },
                                 { 48000.0, { 512 }, 3 },
                                 { 44100.0, { 1 }, 0 },
                                 { 96000.0, { 4096 }, 1 },
                                 { 88200.0, { 512, 333, 179, 1024, 64 }, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, blocks of " + juce::String (c.blocks.front())
                      + ", a tick every " + juce::String (c.ticksEvery) + " blocks");
        const double from = 0.3, to = 3.9;
        const auto output = renderOffline (file, c.rate, c.blocks, from, to, c.ticksEvery);
        ASSERT_FALSE (output.empty());

        // The clip clicks every half second from 0.25 s on; each click sets in at its own media time.
        const auto onsets = MediaFixtures::clickOnsets (output.data(), (int) output.size(), c.rate);
        std::vector<double> expected;

        for (double t = 0.75; t < to - 0.01; t += MediaFixtures::clickSpacing)
            expected.push_back (t);

        ASSERT_EQ (onsets.size(), expected.size());

        for (size_t i = 0; i < onsets.size(); ++i)
            EXPECT_NEAR (from + onsets[i], expected[i], 0.001) << "click " << i;
    }
}

TEST (ProcessorWithVideo, AnOfflineBounceOfAVideoWithoutSoundNeverWaits)
{
    const MediaFixtures::Video silentVideo { "processor-no-sound", ".mp4", "-c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p", 25, 1, "", 0, 2.0 };
    const auto file = MediaFixtures::make (silentVideo);
    ASSERT_TRUE (file.existsAsFile());

    // Were any block to wait for sound, this render would last far beyond the longest wait.
    const auto started = std::chrono::steady_clock::now();
    const auto output = renderOffline (file, 48000.0, { 512 }, 0.0, 1.5);
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    ASSERT_FALSE (output.empty());
    EXPECT_LT (seconds, IVideoEngine::maxOfflineWaitSeconds);
    EXPECT_TRUE (std::all_of (output.begin(), output.end(), [] (float s) { return s == 0.0f; }));
}
