#include "engine/ffmpeg/FFmpegPlayer.h"

#include "audio/tap/AudioTap.h"
#include "engine/ffmpeg/PlaybackClock.h"
#include "engine/ffmpeg/SoundtrackWorker.h"
#include "engine/ffmpeg/VideoWorker.h"

namespace
{
/**
    One loaded file: its clock, its picture and sound workers, and the tap installed on it.
    When a worker's thread fails (an exception), the item stops as at the end of its media:
    both workers halt, the picture shown stays and the sound goes silent.

    Thread rules: message thread, like AudioTap::Item; the workers' own threads run behind it
    until stop, which the player calls before it lets the item go. The failure handler halts
    the workers from whichever of their threads failed.
*/
class FFmpegItem final : public AudioTap::Item
{
public:
    FFmpegItem (const MediaInfo& mediaInfo, std::shared_ptr<PlaybackClock> playbackClock,
                std::unique_ptr<VideoWorker> videoWorker, std::unique_ptr<SoundtrackWorker> soundWorker)
        : info (mediaInfo), clock (std::move (playbackClock)), video (std::move (videoWorker)),
          sound (std::move (soundWorker))
    {
    }

    ~FFmpegItem() override
    {
        stop();
        sound.reset();
        video.reset();
        // The decoded pictures lie in memory mapped for them alone (MappedFrames), which goes
        // back to the system with the last of them. The rest the workers freed stays with
        // malloc's arenas, which the next file's threads take over as these threads end, so
        // memory stays at what one file needs. Handing it back (malloc_trim) would lock every
        // arena of the host's process in turn, stalling other threads' allocations for a large
        // part of a second in a big session.
        AudioTap::release (installedTap);
    }

    /** Makes the threads, the picture thread held back until present. False when a thread
        cannot be made; then none runs. */
    bool start (const PlayerTestHook& hook)
    {
        testHook = hook;
        video->setTestHook (hook);
        video->setFailureHandler ([this] { haltAll(); });

        if (! video->start (clock))
            return false;

        if (sound != nullptr && ! startSound (*sound))
        {
            video->stop();
            return false;
        }

        return true;
    }

    /** Plays another of the file's sound tracks (null: none) from the clock's time on, into
        the tap installed. The new one starts and decodes at the clock first (within
        readySeconds), so that its sound follows the old one's at once. False when its thread
        cannot be made; then the item has no sound. */
    bool replaceSound (std::unique_ptr<SoundtrackWorker> next, double readySeconds, const std::function<void()>& whenOldStopped)
    {
        const auto started = next == nullptr || startSound (*next);

        if (started && next != nullptr)
            next->waitUntilReady (readySeconds);

        // Joined before it goes, so no callback of the old track runs into the tap any more.
        if (sound != nullptr)
            sound->stop();

        if (whenOldStopped != nullptr)
            whenOldStopped();

        sound = started ? std::move (next) : nullptr;

        if (sound != nullptr)
            sound->setTap (installedTap);

        return started;
    }

    void present() { video->present(); }

    /** Joins the threads; sound first, so no tap callback runs once this returns. */
    void stop()
    {
        if (sound != nullptr)
            sound->stop();

        video->stop();
    }

    void wake()
    {
        video->wake();

        if (sound != nullptr)
        {
            sound->wake();
            sound->collectRetired();
        }
    }

    bool hasAudioTrack() const override { return sound != nullptr; }

    void setAudioTap (AudioTap::TapRef tap) override
    {
        // Held here too, for a sound track chosen later (without sound no callback ever runs).
        AudioTap::retain (tap);
        AudioTap::release (installedTap);
        installedTap = tap;

        if (sound != nullptr)
            sound->setTap (tap);
    }

    const MediaInfo info;
    const std::shared_ptr<PlaybackClock> clock;
    int track = VideoPlayer::noSoundTrack;   // what sound plays: an index into info.soundTracks

private:
    void haltAll()
    {
        video->halt();

        if (sound != nullptr)
            sound->halt();
    }

    bool startSound (SoundtrackWorker& worker)
    {
        worker.setTestHook (testHook);
        worker.setFailureHandler ([this] { haltAll(); });
        return worker.start();
    }

    std::unique_ptr<VideoWorker> video;
    std::unique_ptr<SoundtrackWorker> sound;
    AudioTap::TapRef installedTap = nullptr;
    PlayerTestHook testHook;
};

/** The track a choice plays in a file: the chosen one if the file has it, else its first. */
int trackFor (int choice, const MediaInfo& info)
{
    if (choice == VideoPlayer::noSoundTrack || info.soundStreams.empty())
        return VideoPlayer::noSoundTrack;

    return choice >= 0 && choice < (int) info.soundStreams.size() ? choice : 0;
}
} // namespace

//==============================================================================
struct FFmpegPlayer::Impl
{
    PictureSource pictures;
    std::shared_ptr<FFmpegItem> item;
    std::shared_ptr<SoundDemand> demand = std::make_shared<SoundDemand>();
    bool playing = false;
    double rate = 1.0;
    double pace = 1.0;
    double pictureLead = 0.0;
    int soundChoice = 0;
    juce::String path;   // the loaded file
    PlayerTestHook testHook;
};

FFmpegPlayer::FFmpegPlayer() : impl (std::make_unique<Impl>()) {}

FFmpegPlayer::~FFmpegPlayer()
{
    if (impl->item != nullptr)
        impl->item->stop();
}

bool FFmpegPlayer::load (const juce::String& path)
{
    MediaInfo info;
    auto video = VideoWorker::open (path, impl->pictures, loadTimeoutSeconds, info);

    if (video == nullptr)
        return false;

    auto clock = std::make_shared<PlaybackClock> (info.duration, false, impl->rate);
    clock->setPictureLead (impl->pictureLead);
    std::unique_ptr<SoundtrackWorker> sound;
    const auto track = trackFor (impl->soundChoice, info);

    if (track != noSoundTrack)
        sound = std::make_unique<SoundtrackWorker> (path, info.soundStreams[(size_t) track], clock, impl->demand);

    auto item = std::make_shared<FFmpegItem> (info, clock, std::move (video), std::move (sound));
    item->track = track;
    impl->path = path;

    if (! item->start (impl->testHook))
        return false;

    // The old item's threads stop before the new one presents, so no stale picture lands last.
    if (impl->item != nullptr)
        impl->item->stop();

    impl->item = std::move (item);
    impl->item->present();

    // The new item starts at 0 from this moment, playing on at the rate the player had.
    if (impl->playing)
    {
        clock->play (impl->rate * impl->pace);
        impl->item->wake();
    }
    return true;
}

void FFmpegPlayer::pause()
{
    impl->playing = false;

    if (auto* item = impl->item.get())
    {
        item->clock->pause();
        item->wake();
    }
}

void FFmpegPlayer::setRate (double rate)
{
    if (! (rate > 0.0) || ! std::isfinite (rate))
    {
        pause();
        return;
    }

    impl->playing = true;
    impl->rate = rate;

    if (auto* item = impl->item.get())
    {
        item->clock->play (rate * impl->pace);
        item->wake();
    }
}

void FFmpegPlayer::setPace (double pace)
{
    // Audio devices run within a few per cent of the system clock; anything else is no pace.
    const auto usable = std::isfinite (pace) && pace > 0.8 && pace < 1.25 ? pace : 1.0;

    if (usable == impl->pace)
        return;

    impl->pace = usable;

    if (impl->playing)
        if (auto* item = impl->item.get())
            item->clock->play (impl->rate * usable);
}

void FFmpegPlayer::retime (double seconds)
{
    if (auto* item = impl->item.get())
    {
        item->clock->retime (seconds);
        item->wake();
    }
}

void FFmpegPlayer::seek (double seconds)
{
    if (auto* item = impl->item.get())
    {
        item->clock->seek (seconds);
        item->wake();
    }
}

double FFmpegPlayer::currentTime() const
{
    return impl->item != nullptr ? impl->item->clock->now() : 0.0;
}

double FFmpegPlayer::duration() const
{
    return impl->item != nullptr ? impl->item->info.duration : 0.0;
}

bool FFmpegPlayer::isLoaded() const
{
    return impl->item != nullptr;
}

double FFmpegPlayer::frameRate() const
{
    return impl->item != nullptr ? impl->item->info.frameRate : 0.0;
}

void* FFmpegPlayer::platformLayer() const
{
    return &impl->pictures;
}

void* FFmpegPlayer::platformItem() const
{
    return impl->item != nullptr ? static_cast<AudioTap::Item*> (impl->item.get()) : nullptr;
}

PictureSource& FFmpegPlayer::pictureSource()
{
    return impl->pictures;
}

void FFmpegPlayer::setTestHook (const PlayerTestHook& hook)
{
    impl->testHook = hook;
}

void FFmpegPlayer::setSoundOnDemand (bool onDemand)
{
    impl->demand->onDemand.store (onDemand, std::memory_order_release);
}

void FFmpegPlayer::demandSound (double fromSeconds)
{
    impl->demand->fromSeconds.store (std::isfinite (fromSeconds) ? fromSeconds : -1.0, std::memory_order_release);
}

void FFmpegPlayer::setHostBlockSeconds (double seconds)
{
    impl->demand->hostBlockSeconds.store (std::isfinite (seconds) ? juce::jlimit (0.0, 60.0, seconds) : 0.0,
                                          std::memory_order_release);
}

void FFmpegPlayer::setPictureLead (double seconds)
{
    impl->pictureLead = std::isfinite (seconds) ? seconds : 0.0;

    if (auto* item = impl->item.get())
    {
        item->clock->setPictureLead (impl->pictureLead);
        item->wake();
    }
}

double FFmpegPlayer::pictureTime() const
{
    if (impl->item == nullptr)
        return 0.0;

    const auto& clock = *impl->item->clock;
    return clock.pictureTimeAt (clock.snapshot(), PlaybackClock::wallNow());
}

double FFmpegPlayer::shownPictureTime() const
{
    if (impl->item == nullptr)
        return 0.0;

    return impl->pictures.currentTime().value_or (pictureTime());
}

std::vector<SoundTrack> FFmpegPlayer::soundTracks() const
{
    return impl->item != nullptr ? impl->item->info.soundTracks : std::vector<SoundTrack> {};
}

void FFmpegPlayer::setSoundTrack (int choice, const std::function<void()>& whenOldStopped)
{
    impl->soundChoice = choice < 0 ? noSoundTrack : choice;
    auto* item = impl->item.get();

    if (item == nullptr)
        return;

    const auto track = trackFor (impl->soundChoice, item->info);

    if (track == item->track)
        return;

    std::unique_ptr<SoundtrackWorker> sound;

    if (track != noSoundTrack)
        sound = std::make_unique<SoundtrackWorker> (impl->path, item->info.soundStreams[(size_t) track], item->clock, impl->demand);

    item->track = item->replaceSound (std::move (sound), soundTrackReadySeconds, whenOldStopped) ? track : noSoundTrack;
    item->wake();
}

int FFmpegPlayer::soundTrack() const
{
    return impl->item != nullptr ? impl->item->track : noSoundTrack;
}

Timecode::Start FFmpegPlayer::startTimecode() const
{
    return impl->item != nullptr ? impl->item->info.startTimecode : Timecode::Start {};
}

std::unique_ptr<FFmpegPlayer> createFFmpegPlayer()
{
    return std::make_unique<FFmpegPlayer>();
}
