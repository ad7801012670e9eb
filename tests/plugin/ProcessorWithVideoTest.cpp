#include "engine/ffmpeg/MediaFixtures.h"
#include "plugin/PluginProcessor.h"
#include "support/RealtimeGuard.h"
#include "support/TestPlayHead.h"

#include <gtest/gtest.h>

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
