#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

/**
    A host's audio thread around an in-process plug-in: calls processBlock one block after the
    other, paced by the steady clock to real time, with a play head that advances by the
    block's samples from where the last locate put it (cycling back to 0 at loopSeconds when
    that is above 0). It inspects every output sample: how many were loud, and how many were
    not finite numbers or denormals.

    Thread rules: construct, start, stop and destroy on one thread (the processor must be
    prepared for the rate and block size before start, and is not re-prepared while running).
    getPosition runs on the audio thread, inside processBlock. locate, setPlaying and the
    readers use atomics and may be called on any thread.
*/
class RealtimeHost final : public juce::AudioPlayHead
{
public:
    RealtimeHost (juce::AudioProcessor& p, double rate, int blockSize, double loop = 0.0)
        : processor (p), sampleRate (rate), samplesPerBlock (blockSize), loopSeconds (loop)
    {
    }

    ~RealtimeHost() override { stop(); }

    void start()
    {
        processor.setPlayHead (this);
        running = true;
        thread = std::thread ([this] { run(); });
    }

    /** Stops the audio thread and takes the play head back; once only, so that a plug-in a
        test destroyed after stopping is not touched again. */
    void stop()
    {
        if (! thread.joinable())
            return;

        running = false;
        thread.join();
        processor.setPlayHead (nullptr);
    }

    void locate (double seconds) { locateTo.store (seconds); }
    void setPlaying (bool shouldPlay) { playing.store (shouldPlay); }

    double seconds() const { return (double) position.load() / sampleRate; }
    int64_t loudSamples() const { return loud.load(); }
    int64_t badSamples() const { return bad.load(); }
    int64_t blocks() const { return blockCount.load(); }

    /** True for a sample a host may pass on: a finite number that is zero or normal. */
    static bool isClean (float x) { return std::isfinite (x) && (x == 0.0f || std::fpclassify (x) == FP_NORMAL); }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (blockStart);
        info.setTimeInSeconds ((double) blockStart / sampleRate);
        info.setIsPlaying (playing.load());
        return info;
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, samplesPerBlock);
        juce::MidiBuffer midi;
        const auto began = std::chrono::steady_clock::now();
        int64_t paced = 0;   // samples of real time handed out since began

        while (running.load())
        {
            if (const auto to = locateTo.exchange (-1.0); to >= 0.0)
                position.store ((int64_t) std::llround (to * sampleRate));

            blockStart = position.load();
            buffer.setSize (2, samplesPerBlock, false, false, true);
            processor.processBlock (buffer, midi);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                for (int i = 0; i < samplesPerBlock; ++i)
                {
                    const auto x = buffer.getSample (c, i);
                    bad += isClean (x) ? 0 : 1;
                    loud += std::abs (x) > 0.1f ? 1 : 0;
                }
            }

            auto next = blockStart + (playing.load() ? samplesPerBlock : 0);

            if (loopSeconds > 0.0 && (double) next / sampleRate >= loopSeconds)
                next = 0;

            position.store (next);
            ++blockCount;

            // Tiny blocks are paced in bunches: a sleep per block would be longer than the block.
            paced += samplesPerBlock;

            if (paced % 256 < samplesPerBlock)
                std::this_thread::sleep_until (began + std::chrono::nanoseconds ((int64_t) ((double) paced / sampleRate * 1.0e9)));
        }
    }

    juce::AudioProcessor& processor;
    const double sampleRate;
    const int samplesPerBlock;
    const double loopSeconds;

    std::thread thread;
    std::atomic<bool> running { false };
    std::atomic<bool> playing { true };
    std::atomic<double> locateTo { -1.0 };
    std::atomic<int64_t> position { 0 };
    int64_t blockStart = 0;   // audio thread
    std::atomic<int64_t> loud { 0 }, bad { 0 }, blockCount { 0 };
};
