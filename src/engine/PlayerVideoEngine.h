#pragma once

#include "audio/VideoAudioTap.h"
#include "engine/IVideoEngine.h"
#include "engine/TransportFollower.h"
#include "engine/VideoPlayer.h"

#include <atomic>
#include <memory>

/**
    The video engine the processor drives: a player for the picture, a tap on the player's
    current item for the sound, and the follow rule that keeps the player on the host's timeline.

    Thread rules:
    - message thread: load, updateTransport, consumeSeekFlag and the queries.
    - host audio thread: readAudioBlock, flushAudioOnSeek and setOfflineRender; they only touch
      the tap's consumer side and the player's sound demand, which are lock-free and allocate
      nothing. A seek's flush drops the sound written before the seek was made (updateTransport
      notes the tap's count then), never what the player delivered for the new place since.
      Offline, readAudioBlock waits (sleeping) until the tap holds its block's sound, at most
      maxOfflineWaitSeconds; after a wait that gave up it waits again only once sound
      arrives, so a render whose sound cannot come never crawls.
    - prepareAudio: the host's prepare call; it only stores the rate and flushes the tap. A rate
      change while a video is loaded re-attaches the tap on the next updateTransport, so the
      sound is resampled to the new rate at once instead of from the next load.
    Destruction detaches the tap before the player goes.
*/
class PlayerVideoEngine final : public IVideoEngine
{
public:
    static constexpr double defaultSampleRate = 44100.0;

    explicit PlayerVideoEngine (std::unique_ptr<VideoPlayer> player);
    ~PlayerVideoEngine() override;

    bool load (const juce::String& path) override;
    double duration() const override { return video->duration(); }
    double frameRate() const override { return video->frameRate(); }
    bool isLoaded() const override { return video->isLoaded(); }
    double currentTime() const override { return video->currentTime(); }
    void updateTransport (double videoTime, bool playing, bool outOfRange) override;
    int readAudioBlock (float* const* channels, int numChannels, int numSamples, double videoTime) override;
    void setOfflineRender (bool offline) override;
    void lockToHostClock (double pace) override { hostPace = pace; }

    /** Drift from the host's time beyond which a locked clock is put back on it: well below a
        frame, above the estimate's own jitter. */
    static constexpr double lockTolerance = 0.002;

    /** Drift beyond which a clock that is not locked yet (the host's clock estimate settling
        after a start or a locate) is put on the host's last block: a locate too short for a
        seek is seen at once instead of once the estimate has settled. Above a long block. */
    static constexpr double unlockedTolerance = 0.2;

    /** The unlocked tolerance for the host's blocks: the last block's position lags the host by
        up to a block. */
    double unlockedToleranceNow() const;
    void prepareAudio (double rate) override;
    void setMaximumBlockSize (int samples) override;
    void setPictureLead (double seconds) override { video->setPictureLead (seconds); }
    double pictureTime() const override { return video->pictureTime(); }
    double shownPictureTime() const override { return video->shownPictureTime(); }
    Timecode::Start startTimecode() const override { return video->startTimecode(); }
    std::vector<SoundTrack> soundTracks() const override { return video->soundTracks(); }
    void setSoundTrack (int track) override;
    int soundTrack() const override { return video->soundTrack(); }
    void* platformLayer() const override { return video->platformLayer(); }
    bool consumeSeekFlag() override { return follower.consumeSeekFlag() | trackChanged.exchange (false); }
    void flushAudioOnSeek() override;

    VideoPlayer& player() { return *video; }

private:
    void attachTap();

    std::unique_ptr<VideoPlayer> video;
    VideoAudioTap tap;
    std::atomic<double> sampleRate { defaultSampleRate };
    TransportFollower follower;

    double attachedRate = 0.0;                  // message thread
    int attachedBlock = 0;                      // message thread
    std::atomic<int> maxBlock { 0 };            // the host's longest block, as said or as seen
    double hostPace = 0.0;                      // message thread; 0: not locked
    std::atomic<bool> rateChanged { false };
    std::atomic<bool> hasSound { false };       // the attached item has a sound track
    std::atomic<bool> offline { false };
    std::atomic<int64_t> seekMark { 0 };        // the tap's written count when the last seek was made
    std::atomic<bool> trackChanged { false };   // another sound track plays: flush as after a seek
    bool offlineStarved = false;                // audio thread: the last offline wait gave up

    JUCE_DECLARE_NON_COPYABLE (PlayerVideoEngine)
};
