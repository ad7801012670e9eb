#include "engine/PlayerVideoEngine.h"

PlayerVideoEngine::PlayerVideoEngine (std::unique_ptr<VideoPlayer> player)
    : video (std::move (player))
{
    jassert (video != nullptr);
}

PlayerVideoEngine::~PlayerVideoEngine()
{
    // The tap comes off the player's item before the player stops its threads.
    tap.detach();
}

bool PlayerVideoEngine::load (const juce::String& path)
{
    if (! video->load (path))
        return false;

    // A file without usable sound still loads; it is just silent.
    attachTap();
    return true;
}

void PlayerVideoEngine::attachTap()
{
    rateChanged = false;
    attachedRate = sampleRate.load();
    tap.attach (video->platformItem(), attachedRate);
}

void PlayerVideoEngine::updateTransport (double videoTime, bool playing, bool outOfRange)
{
    if (rateChanged.exchange (false) && video->isLoaded() && sampleRate.load() != attachedRate)
        attachTap();

    follower.update (*video, videoTime, playing, outOfRange);
}

int PlayerVideoEngine::readAudioBlock (float* const* channels, int numChannels, int numSamples, double videoTime)
{
    return tap.readBlock (channels, numChannels, numSamples, videoTime);
}

void PlayerVideoEngine::prepareAudio (double rate)
{
    sampleRate = rate;
    rateChanged = true;
    tap.reset();
}

void PlayerVideoEngine::flushAudioOnSeek()
{
    tap.reset();
}
