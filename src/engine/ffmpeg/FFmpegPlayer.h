#pragma once

#include "engine/PictureSource.h"
#include "engine/VideoPlayer.h"
#include "engine/ffmpeg/PlayerTestHook.h"

#include <memory>

/**
    The video player on FFmpeg's libraries.

    Each successful load makes a new item (an AudioTap::Item, what platformItem returns) with
    its own clock and threads: one presents the picture through the picture source, one builds
    a keyframe index, and, for a file with sound, one decodes the soundtrack and hands it to
    the tap installed on the item. The player keeps its play state and rate across loads; a new
    item starts at time 0. A failed load touches nothing; a load whose threads cannot be started
    fails. An item whose thread fails while it plays (an exception, such as running out of
    memory) stops as at the end of its media: the picture shown stays and the sound goes silent.

    Tear down in this order: remove the tap from the item, then destroy the player, which
    stops and joins the item's threads before freeing anything.

    Thread rules: the VideoPlayer members on the message thread, as that interface says;
    setTestHook on the message thread; setSoundOnDemand, demandSound and setHostBlockSeconds on any thread. The picture source may be
    read from any thread.
*/
class FFmpegPlayer final : public VideoPlayer
{
public:
    /** Longest a load keeps the caller waiting while it opens and probes a file. */
    static constexpr double loadTimeoutSeconds = 2.0;

    FFmpegPlayer();
    ~FFmpegPlayer() override;

    bool load (const juce::String& path) override;
    void pause() override;
    void setRate (double rate) override;
    void seek (double seconds) override;
    double currentTime() const override;
    double duration() const override;
    bool isLoaded() const override;
    double frameRate() const override;

    /** The PictureSource, the same for the player's whole life. */
    void* platformLayer() const override;
    void* platformItem() const override;
    void setPace (double pace) override;
    void retime (double seconds) override;
    void setSoundOnDemand (bool onDemand) override;
    void demandSound (double fromSeconds) override;
    void setHostBlockSeconds (double seconds) override;
    void setPictureLead (double seconds) override;
    double pictureTime() const override;
    double shownPictureTime() const override;
    Timecode::Start startTimecode() const override;
    std::vector<SoundTrack> soundTracks() const override;
    void setSoundTrack (int track, const std::function<void()>& whenOldStopped = nullptr) override;

    /** Longest a new sound track is given to be ready before the old one stops. */
    static constexpr double soundTrackReadySeconds = 0.25;
    int soundTrack() const override;

    PictureSource& pictureSource();

    /** For tests: where the threads of items loaded from now on call out (see PlayerTestHook). */
    void setTestHook (const PlayerTestHook& hook);

    FFmpegPlayer (const FFmpegPlayer&) = delete;
    FFmpegPlayer& operator= (const FFmpegPlayer&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/** Makes a player with nothing loaded. Message thread. */
std::unique_ptr<FFmpegPlayer> createFFmpegPlayer();
