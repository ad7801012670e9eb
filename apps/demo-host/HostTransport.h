#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>

/**
    The demo host's transport and the hosted plug-in's play head. Its position is the count of
    samples the audio thread has rendered while playing, so it moves exactly as fast as the sound
    goes out. Play, stop and jumps are requests that the audio thread takes up at the start of
    its next block.

    Thread rules: prepare and release on the message thread while no block is rendered. The
    requests and the read-outs may be called on any thread (atomics only). render runs on the
    one audio thread; getPosition on it too, from inside the plug-in's processBlock.
*/
class HostTransport final : public juce::AudioPlayHead
{
public:
    explicit HostTransport (juce::AudioProcessor& plugin);
    ~HostTransport() override;

    void prepare (double sampleRate, int maximumBlockSize);
    void release();

    void requestPlaying (bool shouldPlay);
    void requestJumpTo (juce::int64 sample);

    juce::int64 samplePosition() const { return position.load(); }
    bool isPlaying() const { return playing.load(); }
    double sampleRate() const { return rate.load(); }

    /** Whether the plug-in threw on the audio thread; it is not called again after that. */
    bool failed() const { return failure.load(); }

    /** Takes up the requests, lets the plug-in fill buffer (at most maximumBlockSize samples)
        and moves the position on by its length when playing. */
    void render (juce::AudioBuffer<float>& buffer) noexcept;

    juce::Optional<PositionInfo> getPosition() const override;

private:
    static constexpr int noRequest = -1;
    static constexpr juce::int64 noJump = -1;

    juce::AudioProcessor& plugin;
    juce::MidiBuffer midi;
    bool prepared = false;   // message thread

    std::atomic<juce::int64> position { 0 };
    std::atomic<bool> playing { false };
    std::atomic<double> rate { 48000.0 };
    std::atomic<int> playRequest { noRequest };   // 0 stop, 1 play
    std::atomic<juce::int64> jumpRequest { noJump };
    std::atomic<bool> failure { false };

    JUCE_DECLARE_NON_COPYABLE (HostTransport)
};

/**
    Drives a HostTransport: from the default audio device's callbacks, its sound going out there,
    or, when no device opens, from a silent clock of its own (a thread that renders 512-sample
    blocks at 48 kHz, paced by the steady clock).

    Thread rules: construct and destroy on the message thread; the destructor stops the clock
    and releases the plug-in. Nothing thrown on the clock's thread leaves it.
*/
class AudioOutput final : private juce::AudioIODeviceCallback
{
public:
    explicit AudioOutput (HostTransport& transport);
    ~AudioOutput() override;

    /** The device and its sample rate, or the silent clock, in words for the user. */
    juce::String describe() const;

private:
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    void runSilentClock();

    static constexpr double silentRate = 48000.0;
    static constexpr int silentBlock = 512;

    HostTransport& transport;
    juce::AudioDeviceManager devices;
    juce::AudioBuffer<float> scratch;
    bool onDevice = false;

    std::atomic<bool> running { false };
    std::thread silentClock;

    JUCE_DECLARE_NON_COPYABLE (AudioOutput)
};
