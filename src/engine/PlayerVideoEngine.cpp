#include "engine/PlayerVideoEngine.h"

#include "audio/tap/AudioTap.h"

#include <chrono>
#include <cmath>
#include <thread>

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
    attachedBlock = maxBlock.load();
    tap.attach (video->platformItem(), attachedRate, attachedBlock);
    video->setHostBlockSeconds (attachedRate > 0.0 ? attachedBlock / attachedRate : 0.0);

    const auto* item = static_cast<const AudioTap::Item*> (video->platformItem());
    hasSound = item != nullptr && item->hasAudioTrack();
}

void PlayerVideoEngine::setSoundTrack (int track)
{
    const auto before = video->soundTrack();
    const auto count = (int) video->soundTracks().size();
    const auto playing = track < 0 || count == 0 ? VideoPlayer::noSoundTrack : (track < count ? track : 0);

    if (! video->isLoaded() || playing == before)
    {
        video->setSoundTrack (track);
        return;
    }

    // Everything the old track wrote goes from the buffer, as after a seek; the new track's
    // sound starts at the clock's time.
    int64_t written = 0;
    video->setSoundTrack (track, [this, &written] { written = tap.writtenSoFar(); });
    seekMark.store (written);
    trackChanged.store (true);

    const auto* item = static_cast<const AudioTap::Item*> (video->platformItem());
    hasSound = item != nullptr && item->hasAudioTrack();
}

void PlayerVideoEngine::updateTransport (double videoTime, bool playing, bool outOfRange)
{
    // A new rate, or blocks too large for the buffer's room, need the tap laid out anew.
    if (rateChanged.exchange (false) && video->isLoaded()
        && (sampleRate.load() != attachedRate
            || VideoAudioTap::bufferSizeFor (attachedRate, maxBlock.load()) > VideoAudioTap::bufferSizeFor (attachedRate, attachedBlock)))
        attachTap();

    // Sound written up to here belongs to before any seek this update makes.
    const auto written = tap.writtenSoFar();
    follower.update (*video, videoTime, playing, outOfRange);

    if (follower.seekPending())
        seekMark.store (written);

    // The video's clock runs on the host's: at its pace, and put back on its time whenever it
    // strays by more than a sliver of a frame (larger moves were the follow rule's seeks).
    const bool following = playing && ! outOfRange && video->isLoaded();
    const bool locked = hostPace > 0.0 && following;
    video->setPace (locked ? hostPace : 1.0);

    if (following && (locked || ! offline.load()))
    {
        const auto drift = std::abs (video->currentTime() - videoTime);

        if (drift > (locked ? lockTolerance : unlockedToleranceNow()) && drift <= TransportFollower::seekThreshold)
            video->retime (videoTime);
    }
}

int PlayerVideoEngine::readAudioBlock (float* const* channels, int numChannels, int numSamples, double videoTime)
{
    // A host may read larger blocks than it said it would: the sound is handed over further
    // ahead from then on, as far as the buffer has room.
    if (numSamples > maxBlock.load (std::memory_order_relaxed))
    {
        maxBlock.store (numSamples, std::memory_order_relaxed);
        const auto rate = sampleRate.load (std::memory_order_relaxed);
        video->setHostBlockSeconds (rate > 0.0 ? numSamples / rate : 0.0);
    }

    if (offline.load (std::memory_order_relaxed) && hasSound.load (std::memory_order_relaxed)
        && videoTime >= 0.0 && std::isfinite (videoTime))
    {
        video->demandSound (videoTime);

        if (offlineStarved)
        {
            offlineStarved = tap.readyFrom (videoTime) == 0;
        }
        else
        {
            const auto deadline = std::chrono::steady_clock::now()
                                  + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                      std::chrono::duration<double> (maxOfflineWaitSeconds));

            while (tap.readyFrom (videoTime) < numSamples)
            {
                if (std::chrono::steady_clock::now() >= deadline)
                {
                    offlineStarved = true;
                    break;
                }

                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        }
    }

    return tap.readBlock (channels, numChannels, numSamples, videoTime);
}

void PlayerVideoEngine::setOfflineRender (bool isOffline)
{
    offline = isOffline;
    offlineStarved = false;
    video->setSoundOnDemand (isOffline);
}

void PlayerVideoEngine::prepareAudio (double rate)
{
    sampleRate = rate;
    rateChanged = true;
    tap.reset();
}

void PlayerVideoEngine::setMaximumBlockSize (int samples)
{
    maxBlock = juce::jmax (0, samples);
}

double PlayerVideoEngine::unlockedToleranceNow() const
{
    const auto rate = sampleRate.load();
    return juce::jmax (unlockedTolerance, rate > 0.0 ? maxBlock.load() / rate + 0.05 : 0.0);
}

void PlayerVideoEngine::flushAudioOnSeek()
{
    tap.discardWrittenBefore (seekMark.load());
}
