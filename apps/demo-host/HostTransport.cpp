/*
 * Implements the host's play head and what drives it. HostTransport keeps the position, play state
 * and rate in atomics. Other threads only post play and jump requests; render applies them at the
 * start of a block, calls the plug-in's processBlock, and then moves the position on while
 * playing. AudioOutput calls render from the default device's callbacks, preparing and releasing
 * the transport when the device starts and stops. With no device, it prepares the transport at 48
 * kHz with 512-sample blocks and calls render from a thread of its own.
 */
#include "HostTransport.h"

#include <chrono>

HostTransport::HostTransport (juce::AudioProcessor& p)
    : plugin (p)
{
    // From here on, the plug-in reads its time from getPosition; the destructor unregisters it
    // before the transport goes.
    plugin.setPlayHead (this);
}

HostTransport::~HostTransport()
{
    plugin.setPlayHead (nullptr);
}

void HostTransport::prepare (double sampleRate, int maximumBlockSize)
{
    rate = sampleRate;
    midi.ensureSize (256);
    // The rate and block size are set before prepareToPlay so the plug-in sees them there.
    plugin.setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
    plugin.prepareToPlay (sampleRate, maximumBlockSize);
    prepared = true;
}

void HostTransport::release()
{
    // Only a prepared plug-in is released, so a second call (a device stop followed by shutdown)
    // does nothing.
    if (prepared)
        plugin.releaseResources();

    prepared = false;
}

void HostTransport::requestPlaying (bool shouldPlay)
{
    playRequest = shouldPlay ? 1 : 0;
}

void HostTransport::requestJumpTo (juce::int64 sample)
{
    // Negative samples become 0, so a caller can never post the noJump marker by mistake.
    jumpRequest = juce::jmax ((juce::int64) 0, sample);
}

void HostTransport::render (juce::AudioBuffer<float>& buffer) noexcept
{
    buffer.clear();

    // exchange both reads and clears the request, so each one is applied once; of two jumps posted
    // between blocks, only the later one counts.
    if (const auto jump = jumpRequest.exchange (noJump); jump != noJump)
        position = jump;

    if (const auto request = playRequest.exchange (noRequest); request != noRequest)
        playing = request == 1;

    // Once the plug-in has thrown, blocks stay silent and the position no longer moves.
    if (failure.load())
        return;

    try
    {
        plugin.processBlock (buffer, midi);
        // Cleared after the call, since the plug-in may leave output events in the buffer.
        midi.clear();
    }
    catch (...)
    {
        failure = true;
        buffer.clear();
    }

    // The position moves after the block, so the plug-in sees the block's start time: at 512
    // samples a block, it reads 0, then 512, then 1024.
    if (playing.load())
        position += buffer.getNumSamples();
}

juce::Optional<juce::AudioPlayHead::PositionInfo> HostTransport::getPosition() const
{
    const auto samples = position.load();

    PositionInfo info;
    info.setTimeInSamples (samples);
    // For example, 96000 samples at 48000 Hz gives 2.0 seconds.
    info.setTimeInSeconds ((double) samples / rate.load());
    info.setIsPlaying (playing.load());
    return info;
}

//==============================================================================
AudioOutput::AudioOutput (HostTransport& t)
    : transport (t)
{
    // Asks for no inputs and two outputs.
    const auto error = devices.initialiseWithDefaultDevices (0, 2);

    if (error.isEmpty() && devices.getCurrentAudioDevice() != nullptr)
    {
        devices.addAudioCallback (this);
        onDevice = true;
        return;
    }

    devices.closeAudioDevice();
    transport.prepare (silentRate, silentBlock);
    // Sized here for the silent clock; on a device, audioDeviceAboutToStart sizes it.
    scratch.setSize (2, silentBlock);
    running = true;
    // The thread starts last, once the transport is prepared and scratch is sized.
    silentClock = std::thread ([this] { runSilentClock(); });
}

AudioOutput::~AudioOutput()
{
    if (onDevice)
    {
        // Closing the device triggers audioDeviceStopped, which releases the transport on this
        // path.
        devices.removeAudioCallback (this);
        devices.closeAudioDevice();
        return;
    }

    // The clock thread sees this after its current sleep, and join waits for that.
    running = false;

    if (silentClock.joinable())
        silentClock.join();

    transport.release();
}

juce::String AudioOutput::describe() const
{
    if (auto* device = devices.getCurrentAudioDevice(); onDevice && device != nullptr)
        return device->getName() + ", " + juce::String (juce::roundToInt (device->getCurrentSampleRate())) + " Hz";

    return "No audio device: running on a silent 48 kHz clock";
}

void AudioOutput::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // At least 1, so the splitting loop in the callback always moves forward.
    const auto blockSize = juce::jmax (1, device->getCurrentBufferSizeSamples());
    scratch.setSize (2, blockSize);
    transport.prepare (device->getCurrentSampleRate(), blockSize);
}

void AudioOutput::audioDeviceStopped()
{
    transport.release();
}

void AudioOutput::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                                    int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // A device may ask for more than it announced; it gets blocks of the announced size.
    for (int done = 0; done < numSamples;)
    {
        // For example, 1000 samples with a 512-sample scratch are rendered as 512 and then 488.
        const auto length = juce::jmin (numSamples - done, scratch.getNumSamples());
        // This buffer points into scratch, so no memory is allocated on the audio thread.
        juce::AudioBuffer<float> block (scratch.getArrayOfWritePointers(), 2, length);
        transport.render (block);

        for (int channel = 0; channel < numOutputs; ++channel)
        {
            if (outputs[channel] == nullptr)
                continue;

            // Only the first two channels carry sound; any further channel is silenced.
            if (channel < 2)
                juce::FloatVectorOperations::copy (outputs[channel] + done, block.getReadPointer (channel), length);
            else
                juce::FloatVectorOperations::clear (outputs[channel] + done, length);
        }

        done += length;
    }
}

void AudioOutput::runSilentClock()
{
    try
    {
        const auto blockDuration = std::chrono::duration<double> (silentBlock / silentRate);
        const auto startTime = std::chrono::steady_clock::now();
        // Block n is due at startTime plus n × 512/48000 s (about 10.67 ms each), so after 3
        // blocks the deadline is 32 ms; the pacing does not drift.
        juce::int64 blocks = 0;

        while (running.load())
        {
            transport.render (scratch);
            ++blocks;

            // Paced by the clock, not by the time a block took: a late block is followed at once.
            std::this_thread::sleep_until (startTime + std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration * (double) blocks));
        }
    }
    catch (...)
    {
        // The clock stops, and the position stays where it was.
        running = false;
    }
}
