#include "MediaFixtures.h"
#include "TapRecorder.h"

#include "engine/PictureSource.h"
#include "engine/ffmpeg/FFmpegPlayer.h"
#include "engine/ffmpeg/PlaybackClock.h"
#include "engine/ffmpeg/SoundtrackWorker.h"
#include "engine/ffmpeg/VideoWorker.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

extern "C"
{
#include <libavutil/error.h>
}

#include <atomic>
#include <chrono>
#include <cmath>
#include <new>
#include <system_error>
#include <thread>

using MediaFixtures::Video;

namespace
{
// Between them: .mov, .mp4 and .m4v; H.264 with short and long keyframe intervals, HEVC,
// ProRes, MJPEG and MPEG-4 Part 2; 23.976 to 59.94 frames per second; AAC and PCM sound at
// 44.1 and 48 kHz, and no sound.
const Video h264Short { "h264-g25", ".mov", "-c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p", 25, 1, "aac", 48000, 4.0 };
const Video h264Long { "h264-g250", ".mp4", "-c:v libx264 -preset veryfast -pix_fmt yuv420p", 30000, 1001, "aac", 44100, 10.0 };
const Video hevc { "hevc", ".mp4", "-c:v libx265 -preset ultrafast -tag:v hvc1 -x265-params log-level=none", 24000, 1001, "", 0, 4.0 };
const Video prores { "prores", ".mov", "-c:v prores_ks -profile:v 0", 50, 1, "pcm", 48000, 3.0 };
const Video mjpeg { "mjpeg", ".mov", "-c:v mjpeg -q:v 3 -pix_fmt yuvj420p", 60000, 1001, "pcm", 44100, 3.0 };
const Video mpeg4 { "mpeg4", ".m4v", "-c:v mpeg4 -q:v 3 -bf 2", 25, 1, "aac", 44100, 4.0 };

const Video allVideos[] = { h264Short, h264Long, hevc, prores, mjpeg, mpeg4 };

using Clock = std::chrono::steady_clock;

template <typename Condition>
bool waitUntil (Condition condition, double seconds = 15.0)
{
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds));

    while (! condition())
    {
        if (Clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}

void sleepSeconds (double seconds)
{
    std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
}

double secondsBetween (int64_t fromNanos, int64_t toNanos)
{
    return (double) (toNanos - fromNanos) * 1.0e-9;
}

PictureSource& picturesOf (FFmpegPlayer& player)
{
    return *static_cast<PictureSource*> (player.platformLayer());
}

AudioTap::Item& itemOf (FFmpegPlayer& player)
{
    return *static_cast<AudioTap::Item*> (player.platformItem());
}

/** The frame a stopped seek to seconds must show: the one whose interval holds the time on
    the 1/600 s grid. Exact integer arithmetic, as frame starts often fall on that grid. */
int frameAt (const Video& video, double seconds)
{
    const auto ticks = (int64_t) std::llround (seconds * 600.0);
    return (int) ((ticks * video.rateNum) / (600 * (int64_t) video.rateDen));
}

double frameStart (const Video& video, int frame)
{
    return (double) ((int64_t) frame * video.rateDen) / video.rateNum;
}

juce::File fixture (const Video& video, MediaFixtures::Sound sound = MediaFixtures::Sound::clicks)
{
    auto file = MediaFixtures::make (video, sound);
    EXPECT_TRUE (file.existsAsFile()) << "ffmpeg could not make " << video.name;
    return file;
}

/** Waits for the picture of the given time, then reads its frame number; -1 if it never came. */
int shownFrameAt (FFmpegPlayer& player, double pictureTime)
{
    PictureSource::Picture picture;
    const auto shown = waitUntil ([&]
    {
        picture = picturesOf (player).current();
        return picture.image.isValid() && std::abs (picture.time - pictureTime) < 1.0e-9;
    });

    return shown ? MediaFixtures::frameNumberIn (picture.image) : -1;
}

/** Reads the picture of a playing player: it may trail the clock by the poll interval and one
    frame, and lead it only by the moment a picture is made current before its time; its time
    is its frame's start. */
void expectPictureOnTheClock (FFmpegPlayer& player, const Video& video)
{
    const auto early = player.currentTime();
    const auto picture = picturesOf (player).current();
    const auto late = player.currentTime();
    ASSERT_TRUE (picture.image.isValid());
    const auto shown = MediaFixtures::frameNumberIn (picture.image);
    EXPECT_LE (shown, frameAt (video, late + VideoWorker::presentAheadSeconds));
    EXPECT_GE (shown, frameAt (video, early) - 2);
    EXPECT_EQ (frameStart (video, shown), picture.time);
}
} // namespace

//==============================================================================
TEST (FFmpegPlayer, NothingLoadedReportsZeros)
{
    FFmpegPlayer player;
    EXPECT_FALSE (player.isLoaded());
    EXPECT_EQ (player.currentTime(), 0.0);
    EXPECT_EQ (player.duration(), 0.0);
    EXPECT_EQ (player.frameRate(), 0.0);
    EXPECT_EQ (player.platformItem(), nullptr);
    EXPECT_NE (player.platformLayer(), nullptr);
    EXPECT_TRUE (picturesOf (player).isBlank());

    player.setRate (1.0);
    player.seek (3.0);
    EXPECT_EQ (player.currentTime(), 0.0);
}

TEST (FFmpegPlayer, LoadReportsFrameRateDurationAndSoundOfEveryFormat)
{
    FFmpegPlayer player;
    const auto* layer = player.platformLayer();
    void* previousItem = nullptr;

    for (const auto& video : allVideos)
    {
        SCOPED_TRACE (video.name);
        ASSERT_TRUE (player.load (fixture (video).getFullPathName()));
        EXPECT_TRUE (player.isLoaded());
        EXPECT_NEAR (player.frameRate(), video.fps(), 1.0e-6);
        EXPECT_NEAR (player.duration(), video.seconds, 0.05);
        EXPECT_EQ (player.currentTime(), 0.0);
        EXPECT_EQ (player.platformLayer(), layer);
        ASSERT_NE (player.platformItem(), nullptr);
        EXPECT_NE (player.platformItem(), previousItem);
        EXPECT_EQ (itemOf (player).hasAudioTrack(), juce::String (video.sound).isNotEmpty());
        EXPECT_EQ (shownFrameAt (player, 0.0), 0);
        previousItem = player.platformItem();
    }
}

TEST (FFmpegPlayer, StoppedSeeksShowExactlyTheTargetFrame)
{
    for (const auto& video : allVideos)
    {
        SCOPED_TRACE (video.name);
        FFmpegPlayer player;
        ASSERT_TRUE (player.load (fixture (video).getFullPathName()));
        player.pause();

        // Forward and back, frame starts on the seek grid and the tick before them, the far end
        // of a long keyframe interval, and times seen before (shown again from the cache).
        const double targets[] = { 1.0, 2.5, 311.0 / 600, 312.0 / 600, 1000.0 / 600, 1001.0 / 600, 0.5,
                                   0.0, video.seconds - 0.05, video.seconds - 1.7, 1.0, 0.5004, 2.5 };

        for (const auto target : targets)
        {
            SCOPED_TRACE (target);
            player.seek (target);
            EXPECT_EQ (player.currentTime(), std::round (target * 600.0) / 600.0);

            const auto frame = frameAt (video, target);
            EXPECT_EQ (shownFrameAt (player, frameStart (video, frame)), frame);
        }
    }
}

TEST (FFmpegPlayer, QuickSuccessiveSeeksEndOnTheLastTarget)
{
    FFmpegPlayer player;
    ASSERT_TRUE (player.load (fixture (h264Long).getFullPathName()));
    player.pause();

    for (int i = 0; i < 40; ++i)
        player.seek (9.0 - i * 0.2);

    const auto last = 9.0 - 39 * 0.2;
    EXPECT_EQ (shownFrameAt (player, frameStart (h264Long, frameAt (h264Long, last))), frameAt (h264Long, last));
}

namespace
{
/** The test hook: while holding, the picture thread waits at the top of its loop. */
struct PictureThreadHold
{
    static void reach (void* context, PlayerTestHook::Point point)
    {
        auto& self = *static_cast<PictureThreadHold*> (context);

        if (point != PlayerTestHook::Point::presenting || ! self.holding.load())
            return;

        self.held.store (true);

        while (self.holding.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    PlayerTestHook hook() { return { &reach, this }; }

    std::atomic<bool> holding { false }, held { false };
};

double secondsBetween (Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double> (to - from).count();
}
} // namespace

TEST (FFmpegPlayer, ClockReportsSeeksAtOnceAndRunsOnInRealTime)
{
    struct Case
    {
        const char* name;
        bool playing;
        double rate;
    };

    const Case cases[] = { { "paused", false, 1.0 }, { "playing", true, 1.0 }, { "nudged", true, 1.03 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PictureThreadHold hold;
        FFmpegPlayer player;
        player.setTestHook (hold.hook());
        ASSERT_TRUE (player.load (fixture (h264Long).getFullPathName()));

        if (c.playing)
            player.setRate (c.rate);
        else
            player.pause();

        // The picture thread is held, so a seek that waited for its picture would never return.
        hold.holding.store (true);
        ASSERT_TRUE (waitUntil ([&] { return hold.held.load(); }));

        Clock::time_point beforeSeek, afterSeek, afterReport;
        double reported = -1.0;
        std::atomic<bool> returned { false };
        std::thread seeker ([&]
        {
            beforeSeek = Clock::now();
            player.seek (2.0);
            afterSeek = Clock::now();
            reported = player.currentTime();
            afterReport = Clock::now();
            returned.store (true);
        });

        const auto seekReturned = waitUntil ([&] { return returned.load(); }, 5.0);
        hold.holding.store (false);
        seeker.join();
        EXPECT_TRUE (seekReturned) << "a seek never waits for the picture";

        // The clock moved at once: from 2.0 on, at most as far as the rate allows in the time
        // between the seek and the report (bounds that hold however this thread is scheduled).
        EXPECT_GE (reported, 2.0);
        EXPECT_LE (reported, 2.0 + (c.playing ? c.rate * secondsBetween (beforeSeek, afterReport) : 0.0) + 1.0e-6);

        sleepSeconds (0.3);
        const auto beforeRead = Clock::now();
        const auto later = player.currentTime();
        const auto afterRead = Clock::now();

        if (c.playing)
        {
            EXPECT_GE (later, 2.0 + c.rate * secondsBetween (afterSeek, beforeRead) - 1.0e-6);
            EXPECT_LE (later, 2.0 + c.rate * secondsBetween (beforeSeek, afterRead) + 1.0e-6);
        }
        else
        {
            EXPECT_EQ (later, 2.0);
        }
    }
}

TEST (FFmpegPlayer, PlayingPictureFollowsTheClock)
{
    FFmpegPlayer player;
    ASSERT_TRUE (player.load (fixture (h264Short).getFullPathName()));
    player.setRate (1.0);
    sleepSeconds (0.2);

    for (int i = 0; i < 20; ++i)
    {
        sleepSeconds (0.05);
        expectPictureOnTheClock (player, h264Short);
    }
}

TEST (FFmpegPlayer, PicturesStayRightWhetherADisplayWatchesOrNot)
{
    FFmpegPlayer player;
    ASSERT_TRUE (player.load (fixture (h264Short).getFullPathName()));
    player.setRate (1.0);

    // Watched: pictures a display still holds are never written again, though images are reused.
    struct Held
    {
        PictureSource::Picture picture;
        int frame = 0;
        juce::Colour centre;
    };

    std::vector<Held> held;

    for (int i = 0; i < 6; ++i)
    {
        sleepSeconds (0.03);
        const auto picture = picturesOf (player).current();
        ASSERT_TRUE (picture.image.isValid());
        held.push_back ({ picture, MediaFixtures::frameNumberIn (picture.image),
                          picture.image.getPixelAt (picture.image.getWidth() / 2, picture.image.getHeight() / 2) });
    }

    sleepSeconds (0.5);

    for (const auto& h : held)
    {
        EXPECT_EQ (MediaFixtures::frameNumberIn (h.picture.image), h.frame);
        EXPECT_EQ (frameStart (h264Short, h.frame), h.picture.time);
        EXPECT_EQ (h.picture.image.getPixelAt (h.picture.image.getWidth() / 2, h.picture.image.getHeight() / 2), h.centre);
    }

    held.clear();

    // Unwatched for a while: the picture asked for is still the one the clock is on.
    sleepSeconds (1.5);
    expectPictureOnTheClock (player, h264Short);
}

TEST (FFmpegPlayer, PlayingSeeksCatchUpWithTheClock)
{
    FFmpegPlayer player;
    ASSERT_TRUE (player.load (fixture (h264Long).getFullPathName()));
    player.setRate (1.0);

    for (const auto target : { 7.9, 2.0, 9.0 })
    {
        player.seek (target);
        ASSERT_TRUE (waitUntil ([&] { return picturesOf (player).current().time >= target - 0.001; }, 5.0));
        sleepSeconds (0.1);
        const auto shown = MediaFixtures::frameNumberIn (picturesOf (player).current().image);
        EXPECT_NEAR (shown, frameAt (h264Long, player.currentTime()), 2);
    }
}

namespace
{
/** Makes every picture that comes out of the decoder cost the given time: a file this machine
    decodes slower than real time, whatever the machine. Frames the decoder skips cost nothing.
    Given the pictures and a parked time, it holds the picture thread when the decoder is
    first sent back to a keyframe with the parked frame shown (going back for the frames before
    it), until released. */
struct SlowDecoding
{
    double secondsPerPicture = 0.0;
    std::atomic<bool> parked { false };   // the frames around a stopped playhead are decoded
    const PictureSource* pictures = nullptr;
    double holdParkedAt = -1.0;
    std::atomic<bool> goingBack { false }, released { false };

    PlayerTestHook hook()
    {
        PlayerTestHook h;
        h.context = this;
        h.call = [] (void* context, PlayerTestHook::Point point)
        {
            auto& slow = *static_cast<SlowDecoding*> (context);

            if (point == PlayerTestHook::Point::pictureDecoded)
                sleepSeconds (slow.secondsPerPicture);
            else if (point == PlayerTestHook::Point::neighbourhoodDecoded)
                slow.parked = true;
            else if (point == PlayerTestHook::Point::repositioning && slow.pictures != nullptr
                     && std::abs (slow.pictures->current().time - slow.holdParkedAt) < 0.001 && ! slow.goingBack.exchange (true))
            {
                waitUntil ([&slow] { return slow.released.load(); }, 10.0);
            }
        };
        return h;
    }
};
/** The first call at or after wall whose sound does not continue the call before it: where
    the player started over after a seek. */
int firstRestartAfter (const TapRecorder& recorder, int64_t wall, double sampleRate)
{
    for (int i = 1; i < recorder.calls(); ++i)
    {
        const auto& before = recorder.call (i - 1);
        const auto& call = recorder.call (i);

        if (call.wallNanos >= wall && call.frames > 0
            && std::abs (call.mediaSeconds - (before.mediaSeconds + before.frames / sampleRate)) > 0.001)
            return i;
    }

    return -1;
}

int firstCallAfter (const TapRecorder& recorder, int64_t wall)
{
    for (int i = 0; i < recorder.calls(); ++i)
        if (recorder.call (i).wallNanos >= wall && recorder.call (i).frames > 0)
            return i;

    return -1;
}
} // namespace

TEST (FFmpegPlayer, APictureThatCannotKeepUpDropsFramesAndStaysWithTheClock)
{
    // Three of every four frames are not references, so skipping them decodes four times as
    // fast; every picture costs 1.1 frames' time. Long frames, so that the threads' waits for
    // a core on a busy machine stay well within one. One keyframe, at the start. Its sound, a
    // click every half second, is decoded apart and must play on unbroken.
    const Video bFrames { "h264-bf3-clicks", ".mp4", "-c:v libx264 -preset veryfast -bf 3 -b_strategy 0 -x264-params b-pyramid=none -g 250 -pix_fmt yuv420p",
                          10, 1, "aac", 48000, 12.0 };
    const auto file = fixture (bFrames);

    // A host starts from a parked playhead, the decoder standing among the frames around it;
    // or right after a locate, while the decoder is on its way back to the keyframe for the
    // frames before the playhead, far behind it.
    enum class Start
    {
        parked,
        decoderGoingBack
    };

    struct Case
    {
        const char* name;
        Start start;
        double settleSeconds;   // play not looked at, from its start
    };

    const Case cases[] = {
        { "parked", Start::parked, 1.0 },
        { "while the decoder goes back for the frames before the playhead", Start::decoderGoingBack, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SlowDecoding slow { 1.1 / bFrames.fps() };
        TapRecorder recorder;   // outlives the player, whose sound thread calls into it until joined

        FFmpegPlayer player;
        player.setTestHook (slow.hook());

        if (c.start == Start::decoderGoingBack)
        {
            slow.pictures = &picturesOf (player);
            slow.holdParkedAt = 2.0;
        }

        ASSERT_TRUE (player.load (file.getFullPathName()));
        itemOf (player).setAudioTap (recorder.tap);
        player.seek (2.0);
        ASSERT_EQ (shownFrameAt (player, 2.0), frameAt (bFrames, 2.0));
        const auto beforePlay = PlaybackClock::wallNow();

        if (c.start == Start::parked)
        {
            ASSERT_TRUE (waitUntil ([&] { return slow.parked.load(); }));
            player.setRate (1.0);
        }
        else
        {
            const auto wentBack = waitUntil ([&] { return slow.goingBack.load(); });
            player.setRate (1.0);
            slow.released = true;
            ASSERT_TRUE (wentBack);
        }

        sleepSeconds (c.settleSeconds);

        // Looked at every 10 ms for 6 s: never more than three frames behind the clock, never
        // ahead of it (but for the moment a picture is made current early), and a new picture
        // for at least 60 % of the frames (6 a second at this clip's 10 frames a second).
        int worstBehind = 0, changes = 0, lastShown = -1;
        const auto start = Clock::now();

        while (secondsBetween (start, Clock::now()) < 6.0)
        {
            sleepSeconds (0.01);
            const auto early = player.currentTime();
            const auto picture = picturesOf (player).current();
            const auto late = player.currentTime();
            ASSERT_TRUE (picture.image.isValid());
            const auto shown = MediaFixtures::frameNumberIn (picture.image);
            EXPECT_LE (shown, frameAt (bFrames, late + 0.001)) << "clock " << late << " s, picture at " << picture.time << " s";
            worstBehind = std::max (worstBehind, frameAt (bFrames, early) - shown);
            changes += shown != lastShown ? 1 : 0;
            lastShown = shown;
        }

        // The sanitizers slow decoding itself several times over: there this checks what the
        // data decides (never ahead, the exact stopped frame), the normal build how far behind.
#if ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
        EXPECT_LE (worstBehind, 3);
        EXPECT_GE (changes, 0.6 * bFrames.fps() * 6);

        // Meanwhile the sound played on from where the play began, never starting over, every
        // click in it.
        const auto first = firstCallAfter (recorder, beforePlay);
        ASSERT_GE (first, 0);
        EXPECT_EQ (firstRestartAfter (recorder, recorder.call (first).wallNanos + 1, recorder.sampleRate), -1);
        const auto& firstCall = recorder.call (first);
        const auto heard = recorder.written() - firstCall.firstSample;
        const auto clicks = MediaFixtures::clickOnsets (recorder.left() + firstCall.firstSample, heard, recorder.sampleRate);
        EXPECT_GE (heard, (int) (6.0 * recorder.sampleRate));
        EXPECT_NEAR ((double) clicks.size(), heard / recorder.sampleRate / MediaFixtures::clickSpacing, 1.0);
#else
        juce::ignoreUnused (worstBehind, changes, beforePlay);
#endif

        itemOf (player).setAudioTap (nullptr);

        // Stopped, the picture becomes the exact frame, however it was decoded while playing:
        // the same, pixel for pixel, as a player that never hurried shows there. (Until it is
        // decoded again from its keyframe, slowly, the rough picture of the same time stays.)
        player.pause();
        const auto stoppedAt = PlaybackClock::toSeekGrid (player.currentTime());
        player.seek (stoppedAt);
        const auto frame = frameAt (bFrames, stoppedAt);
        ASSERT_EQ (shownFrameAt (player, frameStart (bFrames, frame)), frame);

        FFmpegPlayer exact;
        ASSERT_TRUE (exact.load (file.getFullPathName()));
        exact.seek (stoppedAt);
        ASSERT_EQ (shownFrameAt (exact, frameStart (bFrames, frame)), frame);
        const auto reference = picturesOf (exact).current().image;

        const auto differingPixels = [&reference] (const juce::Image& image)
        {
            if (image.getBounds() != reference.getBounds())
                return -1;

            int differing = 0;

            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    differing += image.getPixelAt (x, y) != reference.getPixelAt (x, y) ? 1 : 0;

            return differing;
        };

        EXPECT_TRUE (waitUntil ([&] { return differingPixels (picturesOf (player).current().image) == 0; }, 30.0));
    }
}

TEST (FFmpegPlayer, APictureSlowToDecodeLeavesThePlayingPictureAtMostAFrameLate)
{
    // A keyframe a second at 720p, so that only a few frames fit ahead of the clock; one
    // picture in every 25 takes 100 ms to decode (a keyframe on a machine busy elsewhere):
    // longer than two frames, less than the frames decoded ahead last.
    const Video clip { "h264-720p-g25", ".mp4", "-c:v libx264 -preset veryfast -g 25 -keyint_min 25 -s 1280x720 -pix_fmt yuv420p",
                       25, 1, "", 0, 10.0 };
    const auto file = fixture (clip);

    struct Slow
    {
        std::atomic<bool> playing { false };
        int pictures = 0;   // the picture thread's alone
    } slow;

    PlayerTestHook hook;
    hook.context = &slow;
    hook.call = [] (void* context, PlayerTestHook::Point point)
    {
        auto& s = *static_cast<Slow*> (context);

        if (point == PlayerTestHook::Point::pictureDecoded && s.playing.load() && ++s.pictures % 25 == 0)
            sleepSeconds (0.1);
    };

    FFmpegPlayer player;
    player.setTestHook (hook);
    ASSERT_TRUE (player.load (file.getFullPathName()));
    player.seek (1.0);
    ASSERT_EQ (shownFrameAt (player, 1.0), 25);
    sleepSeconds (0.5);
    slow.playing = true;
    player.setRate (1.0);

    // Looked at every 2 ms for 6 s, once the play has begun: the frames decoded ahead show on
    // time while the picture thread is held up decoding the slow one.
    int worstBehind = 0;
    const auto start = Clock::now();

    while (secondsBetween (start, Clock::now()) < 6.5)
    {
        sleepSeconds (0.002);
        const auto early = player.currentTime();
        const auto picture = picturesOf (player).current();
        const auto late = player.currentTime();
        ASSERT_TRUE (picture.image.isValid());
        const auto shown = MediaFixtures::frameNumberIn (picture.image);
        EXPECT_LE (shown, frameAt (clip, late + 0.001)) << "clock " << late << " s";

        if (secondsBetween (start, Clock::now()) > 0.5)
            worstBehind = std::max (worstBehind, frameAt (clip, early) - shown);
    }

#if ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
    EXPECT_LE (worstBehind, 1);
#else
    juce::ignoreUnused (worstBehind);
#endif
}

TEST (FFmpegPlayer, EndOfFilePausesAtTheDuration)
{
    FFmpegPlayer player;
    ASSERT_TRUE (player.load (fixture (prores).getFullPathName()));
    player.setRate (1.0);
    player.seek (player.duration() - 0.1);
    sleepSeconds (0.3);

    EXPECT_EQ (player.currentTime(), player.duration());
    const auto lastFrame = (int) std::ceil (prores.seconds * prores.fps()) - 1;
    EXPECT_EQ (shownFrameAt (player, frameStart (prores, lastFrame)), lastFrame);

    // Paused there: a seek back stays put.
    player.seek (1.0);
    sleepSeconds (0.1);
    EXPECT_EQ (player.currentTime(), 1.0);
}

TEST (FFmpegPlayer, LoadKeepsThePlayStateAndStartsTheNewVideoAtZero)
{
    FFmpegPlayer player;
    ASSERT_TRUE (player.load (fixture (h264Long).getFullPathName()));
    player.setRate (1.0);
    player.seek (5.0);

    ASSERT_TRUE (player.load (fixture (mpeg4).getFullPathName()));
    const auto start = player.currentTime();
    EXPECT_LT (start, 0.01);
    sleepSeconds (0.2);
    EXPECT_NEAR (player.currentTime(), start + 0.2, 0.05);

    player.pause();
    ASSERT_TRUE (player.load (fixture (h264Short).getFullPathName()));
    sleepSeconds (0.1);
    EXPECT_EQ (player.currentTime(), 0.0);
}

TEST (FFmpegPlayer, FilesWithHostileTimestampsAreLoadedOrRefusedWithoutOverflow)
{
    const TempFolder temp;
    const auto good = fixture (h264Short);
    const auto files = MediaFixtures::hostileTimestamps (good, temp.get());
    ASSERT_EQ (files.size(), 5u);

    TapRecorder recorder;   // outlives the player, whose sound thread calls into it until joined
    FFmpegPlayer player;

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName().toStdString());

        if (! player.load (file.getFullPathName()))
            continue;
        // Played, sought while playing and while stopped, with its sound tapped.
        itemOf (player).setAudioTap (recorder.tap);
        player.setRate (1.0);
        sleepSeconds (0.2);

        for (const auto target : { 1.5, 0.0, player.duration() - 0.1 })
        {
            player.seek (target);
            sleepSeconds (0.1);
        }

        player.pause();

        for (const auto target : { 0.5, 2.0, 0.0 })
        {
            player.seek (target);
            sleepSeconds (0.1);
        }

        itemOf (player).setAudioTap (nullptr);
    }

    // The player goes on with a good file.
    ASSERT_TRUE (player.load (good.getFullPathName()));
    player.pause();
    player.seek (1.0);
    EXPECT_EQ (shownFrameAt (player, 1.0), 25);
}

TEST (FFmpegPlayer, BadFilesAreRefusedAndTheLoadedVideoPlaysOn)
{
    const TempFolder temp;
    const auto& dir = temp.get();
    const auto good = fixture (h264Short);

    const auto badFiles = MediaFixtures::badFiles (good, dir);

    for (size_t i = 0; i + 1 < badFiles.size(); ++i)
        ASSERT_TRUE (badFiles[i].exists()) << "bad file " << i << " could not be made";

    TapRecorder recorder;   // outlives the player, whose sound thread calls into it until joined
    FFmpegPlayer player;
    ASSERT_TRUE (player.load (good.getFullPathName()));
    player.setRate (1.0);
    itemOf (player).setAudioTap (recorder.tap);

    for (const auto& bad : badFiles)
    {
        SCOPED_TRACE (bad.getFileName().toStdString());
        const auto item = player.platformItem();
        const auto started = Clock::now();
        EXPECT_FALSE (player.load (bad.getFullPathName()));
        EXPECT_LT (std::chrono::duration<double> (Clock::now() - started).count(), FFmpegPlayer::loadTimeoutSeconds + 0.5);

        EXPECT_TRUE (player.isLoaded());
        EXPECT_EQ (player.platformItem(), item);
        EXPECT_NEAR (player.frameRate(), 25.0, 1.0e-9);
        EXPECT_NEAR (player.duration(), h264Short.seconds, 0.05);

        // Still playing: the clock, the picture and the sound all move on.
        const auto time = player.currentTime();
        const auto serial = picturesOf (player).serial();
        const auto sound = recorder.written();
        player.seek (0.5);
        EXPECT_TRUE (waitUntil ([&] { return picturesOf (player).serial() != serial && recorder.written() > sound; }, 5.0));
        EXPECT_NE (player.currentTime(), time);
    }

    itemOf (player).setAudioTap (nullptr);
}

//==============================================================================
namespace
{
// The sanitizers slow everything several times over, enough to stall the audio thread for a
// quarter of a second; there the sound tests run for their memory and thread traffic, not their
// timing, which the normal build checks.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double syncLimit = 1.0;
constexpr double spacingLimit = 1.0;
constexpr double deliveryRateLimit = 1.0;
constexpr double gapLimit = 1.0;
#else
constexpr double syncLimit = 0.001;
constexpr double spacingLimit = 0.0002;
constexpr double deliveryRateLimit = 0.01;
constexpr double gapLimit = 0.001;
#endif

/** The samples handed over from call index first on, each matched to the clock at the wall
    time it became due (its call's start plus its offset in the real-time stream), and the
    worst distance of a click from where the clock says it belongs. */
double worstClickErrorFrom (const TapRecorder& recorder, int first, double sampleRate, double anchorTime,
                            int64_t anchorWall, int& clicksFound)
{
    const auto& call = recorder.call (first);
    const auto count = recorder.written() - call.firstSample;
    const auto onsets = MediaFixtures::clickOnsets (recorder.left() + call.firstSample, count, sampleRate);
    double worst = 0.0;
    clicksFound = 0;

    for (const auto onset : onsets)
    {
        const auto clock = anchorTime + secondsBetween (anchorWall, call.wallNanos) + onset;
        const auto click = MediaFixtures::firstClick
                           + std::round ((clock - MediaFixtures::firstClick) / MediaFixtures::clickSpacing)
                                 * MediaFixtures::clickSpacing;
        worst = std::max (worst, std::abs (clock - click));
        ++clicksFound;
    }

    return worst;
}

/** The clock was anchored somewhere between the two wall times around the player's call; the
    error is the smallest one over that span, so that this thread being held up around the call
    does not count against the player. */
double worstClickError (const TapRecorder& recorder, int first, double sampleRate, double anchorTime,
                        int64_t anchorBefore, int64_t anchorAfter, int& clicksFound)
{
    double best = 1.0e9;

    for (auto wall = anchorBefore; wall <= anchorAfter; wall += 50000)   // 50 us steps
        best = std::min (best, worstClickErrorFrom (recorder, first, sampleRate, anchorTime, wall, clicksFound));

    return std::min (best, worstClickErrorFrom (recorder, first, sampleRate, anchorTime, anchorAfter, clicksFound));
}

} // namespace

TEST (FFmpegPlayer, SoundLinesUpWithTheClockAtStartAfterSeeksAndAfterResuming)
{
    for (const auto& video : { h264Short, h264Long, prores, mjpeg, mpeg4 })
    {
        SCOPED_TRACE (video.name);
        TapRecorder recorder;   // outlives the player, whose sound thread calls into it until joined
        FFmpegPlayer player;
        ASSERT_TRUE (player.load (fixture (video).getFullPathName()));
        itemOf (player).setAudioTap (recorder.tap);
        const auto rate = (double) video.sampleRate;
        int clicks = 0;

        // From the start of the file: codec priming and edit lists must not shift the sound.
        // (The player anchors its clock first thing in each call, so the time just before the
        // call stands for the anchor.)
        const auto beforePlay = TapRecorder::wallNow();
        player.setRate (1.0);
        const auto afterPlay = TapRecorder::wallNow();
        ASSERT_TRUE (waitUntil ([&] { return recorder.written() > (int) (0.9 * rate); }));
        EXPECT_EQ (recorder.sampleRate.load(), rate);
        auto first = firstCallAfter (recorder, beforePlay);
        ASSERT_GE (first, 0);
        EXPECT_LT (worstClickError (recorder, first, rate, 0.0, beforePlay, afterPlay, clicks), syncLimit);
        EXPECT_GE (clicks, 1);

        // A seek while playing: on the clock again at once.
        const auto beforeSeek = TapRecorder::wallNow();
        player.seek (1.1);
        const auto afterSeek = TapRecorder::wallNow();
        const auto mark = recorder.written();
        ASSERT_TRUE (waitUntil ([&] { return recorder.written() > mark + (int) (0.9 * rate); }));
        first = firstRestartAfter (recorder, beforeSeek, rate);
        ASSERT_GE (first, 0);
        EXPECT_LT (worstClickError (recorder, first, rate, 1.1, beforeSeek, afterSeek, clicks), syncLimit);
        EXPECT_GE (clicks, 1);

        // No sound while paused; resuming starts on the clock.
        player.pause();
        player.seek (0.6);
        sleepSeconds (0.05);
        const auto paused = recorder.written();
        sleepSeconds (0.1);
        EXPECT_EQ (recorder.written(), paused);

        const auto beforeResume = TapRecorder::wallNow();
        player.setRate (1.0);
        const auto afterResume = TapRecorder::wallNow();
        ASSERT_TRUE (waitUntil ([&] { return recorder.written() > paused + (int) (0.9 * rate); }));
        first = firstCallAfter (recorder, beforeResume);
        ASSERT_GE (first, 0);
        EXPECT_LT (worstClickError (recorder, first, rate, 0.6, beforeResume, afterResume, clicks), syncLimit);
        EXPECT_GE (clicks, 1);

        // Whole stretches between clicks arrive: nothing skipped or repeated.
        const auto& resumed = recorder.call (first);
        const auto onsets = MediaFixtures::clickOnsets (recorder.left() + resumed.firstSample,
                                                        recorder.written() - resumed.firstSample, rate);

        for (size_t i = 1; i < onsets.size(); ++i)
            EXPECT_NEAR (onsets[i] - onsets[i - 1], MediaFixtures::clickSpacing, spacingLimit);

        itemOf (player).setAudioTap (nullptr);
        EXPECT_FALSE (recorder.processedUnprepared.load());
        EXPECT_EQ (recorder.realtimeAllocations.load(), 0);
        EXPECT_EQ (recorder.realtimeLocks.load(), 0);
    }
}

TEST (FFmpegPlayer, NudgedRatesDeliverTheUnchangedSoundAtTheClocksPaceStampedWithItsMediaTime)
{
    for (const auto rate : { 1.03, 0.97 })
    {
        SCOPED_TRACE (rate);
        TapRecorder recorder;   // outlives the player, whose sound thread calls into it until joined
        FFmpegPlayer player;
        ASSERT_TRUE (player.load (fixture (h264Short, MediaFixtures::Sound::tone).getFullPathName()));
        itemOf (player).setAudioTap (recorder.tap);
        player.setRate (1.0);
        sleepSeconds (0.3);
        player.setRate (rate);
        sleepSeconds (0.2);

        const auto firstCall = recorder.calls();
        const auto mark = recorder.written();
        sleepSeconds (2.0);
        const auto lastCall = recorder.calls() - 1;
        const auto end = recorder.written();
        const auto sampleRate = (double) h264Short.sampleRate;

        // The media passes at the clock's pace: the sound handed over between two calls covers
        // the media time the clock moved on meanwhile; and every call's stamp continues the one
        // before it exactly, so a host reading by media time finds each sample where it belongs.
        ASSERT_GT (lastCall, firstCall);
        double handed = 0.0, wallSeconds = 0.0;
        int previousEnd = -1, misstamped = 0;
        int64_t previousWall = 0;
        double expectedStamp = -1.0;

        for (int i = firstCall; i <= lastCall; ++i)
        {
            const auto& call = recorder.call (i);
            ASSERT_GE (call.mediaSeconds, 0.0);

            // (After the thread was held up for longer than it keeps ahead it restarts at the clock.)
            const auto sinceLast = i > firstCall ? secondsBetween (recorder.call (i - 1).wallNanos, call.wallNanos) : 0.0;

            if (expectedStamp >= 0.0 && sinceLast < SoundtrackWorker::aheadSeconds
                && std::abs (call.mediaSeconds - expectedStamp) * sampleRate > 0.5)
                ++misstamped;

            expectedStamp = call.mediaSeconds + call.frames / sampleRate;

            // Calls within a millisecond are one delivery split into blocks: they count as one.
            if (i < lastCall && secondsBetween (call.wallNanos, recorder.call (i + 1).wallNanos) < 0.001)
                continue;

            const auto reached = call.firstSample + call.frames;
            const auto gap = secondsBetween (previousWall, call.wallNanos);

            // A thread the machine held up for longer than the sound kept ahead rightly skips
            // to the clock; that stretch says nothing about the pace.
            if (previousEnd >= 0 && gap < SoundtrackWorker::aheadSeconds)
            {
                handed += reached - previousEnd;
                wallSeconds += gap;
            }

            previousEnd = reached;
            previousWall = call.wallNanos;
        }

        EXPECT_EQ (misstamped, 0);
        ASSERT_GT (wallSeconds, 1.0);
        EXPECT_NEAR (handed / wallSeconds, rate * sampleRate, sampleRate * deliveryRateLimit);

        // The sound itself is not changed: the 1 kHz tone stays at 1 kHz and has no gaps.
        int crossings = 0;
        int quietRun = 0, longestQuietRun = 0;

        for (int i = mark + 1; i < end; ++i)
        {
            const auto previous = recorder.left()[i - 1];
            const auto sample = recorder.left()[i];

            if ((previous < 0.0f) != (sample < 0.0f))
                ++crossings;

            quietRun = std::abs (sample) < 0.02f ? quietRun + 1 : 0;
            longestQuietRun = std::max (longestQuietRun, quietRun);
        }

        EXPECT_NEAR (crossings / 2.0 / ((end - mark) / sampleRate), 1000.0, 8.0);
        EXPECT_LT (longestQuietRun, (int) (gapLimit * sampleRate));

        itemOf (player).setAudioTap (nullptr);
    }
}

TEST (FFmpegPlayer, ReplacedTapsAreUnpreparedAndLetGo)
{
    // Both outlive the player, whose sound thread calls into them until joined.
    auto first = std::make_unique<TapRecorder>();
    TapRecorder second;

    FFmpegPlayer player;
    ASSERT_TRUE (player.load (fixture (h264Short).getFullPathName()));
    player.setRate (1.0);
    itemOf (player).setAudioTap (first->tap);
    ASSERT_TRUE (waitUntil ([&] { return first->written() > 0; }));

    itemOf (player).setAudioTap (second.tap);
    ASSERT_TRUE (waitUntil ([&] { return second.written() > 0; }));
    EXPECT_FALSE (first->prepared.load());
    const auto firstTotal = first->written();

    // The player's reference goes at its next message-thread call; then ours is the last.
    player.setRate (1.0);
    AudioTap::release (first->tap);
    first->tap = nullptr;
    EXPECT_TRUE (first->finalized.load());

    sleepSeconds (0.05);
    EXPECT_EQ (first->written(), firstTotal);
    EXPECT_FALSE (second.processedUnprepared.load());

    itemOf (player).setAudioTap (nullptr);
    EXPECT_TRUE (waitUntil ([&] { return ! second.prepared.load(); }));
}

namespace
{
/** The test hook: makes the first thread to reach a point throw once armed, and notes a thread
    of the player's that caught an exception. A thread at holdsUntilArmed's point waits there to be
    armed; every point is taken once. */
struct ThreadFailure
{
    static void reach (void* context, PlayerTestHook::Point point)
    {
        auto& self = *static_cast<ThreadFailure*> (context);

        if (point == PlayerTestHook::Point::threadFailed)
        {
            self.failed.store (true);
            return;
        }

        if (point != self.at || self.taken.load())
            return;

        while (self.holdsUntilArmed && ! self.armed.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        if (! self.armed.exchange (false))
            return;

        self.taken.store (true);

        if (self.cannotStart)
            throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));

        throw std::bad_alloc();
    }

    PlayerTestHook hook() { return { &reach, this }; }

    PlayerTestHook::Point at;
    bool cannotStart = false;
    bool holdsUntilArmed = false;
    std::atomic<bool> armed { false }, taken { false }, failed { false };
};

/** Seeks a playing player and waits for a new picture and more sound. */
bool playsOn (FFmpegPlayer& player, const TapRecorder& recorder)
{
    const auto serial = picturesOf (player).serial();
    const auto sound = recorder.written();
    player.seek (0.5);
    return waitUntil ([&] { return picturesOf (player).serial() != serial && recorder.written() > sound; }, 5.0);
}
} // namespace

TEST (FFmpegPlayer, AThreadThatCannotStartFailsTheLoadAndTheLoadedVideoPlaysOn)
{
    for (const auto point : { PlayerTestHook::Point::startingVideoThread, PlayerTestHook::Point::startingIndexThread,
                              PlayerTestHook::Point::startingSoundThread })
    {
        SCOPED_TRACE ((int) point);
        TapRecorder recorder;   // outlives the player, whose sound thread calls into it until joined
        ThreadFailure failure;
        failure.at = point;
        failure.cannotStart = true;

        FFmpegPlayer player;
        player.setTestHook (failure.hook());
        ASSERT_TRUE (player.load (fixture (h264Short).getFullPathName()));
        player.setRate (1.0);
        itemOf (player).setAudioTap (recorder.tap);
        const auto item = player.platformItem();

        failure.armed = true;
        EXPECT_FALSE (player.load (fixture (mpeg4).getFullPathName()));
        EXPECT_TRUE (failure.taken.load());

        EXPECT_EQ (player.platformItem(), item);
        EXPECT_NEAR (player.frameRate(), 25.0, 1.0e-9);
        EXPECT_TRUE (playsOn (player, recorder));
        itemOf (player).setAudioTap (nullptr);
    }
}

TEST (FFmpegPlayer, AThreadThatFailsWhilePlayingStopsItsItemAndThePlayerGoesOn)
{
    for (const auto point : { PlayerTestHook::Point::presenting, PlayerTestHook::Point::lookingForTap,
                              PlayerTestHook::Point::buildingIndex })
    {
        SCOPED_TRACE ((int) point);
        TapRecorder recorder, next;   // outlive the player, whose sound thread calls into them until joined
        ThreadFailure failure;
        failure.at = point;
        failure.holdsUntilArmed = point == PlayerTestHook::Point::buildingIndex;   // it is built once, at once

        FFmpegPlayer player;
        player.setTestHook (failure.hook());
        EXPECT_TRUE (player.load (fixture (h264Short).getFullPathName()));
        player.setRate (1.0);
        itemOf (player).setAudioTap (recorder.tap);
        EXPECT_TRUE (waitUntil ([&] { return recorder.written() > 0 && picturesOf (player).current().image.isValid(); }));

        failure.armed = true;
        ASSERT_TRUE (waitUntil ([&] { return failure.failed.load(); }));

        // The item stops: its sound lets go of the tap, its picture stays.
        EXPECT_TRUE (waitUntil ([&] { return ! recorder.prepared.load(); }));
        EXPECT_TRUE (picturesOf (player).current().image.isValid());
        EXPECT_TRUE (player.isLoaded());
        player.seek (1.0);
        const auto heard = recorder.written();

        // The player goes on with the next file; the stopped item gave nothing more meanwhile.
        ASSERT_TRUE (player.load (fixture (mpeg4).getFullPathName()));
        EXPECT_EQ (recorder.written(), heard);
        itemOf (player).setAudioTap (next.tap);
        EXPECT_TRUE (playsOn (player, next));
        itemOf (player).setAudioTap (nullptr);
    }
}

TEST (FFmpegPlayer, AReadErrorInTheMiddleIsNotTheEndAndThePictureGoesOnWhenTheFileReadsAgain)
{
    // A drive that drops for a while: every read of the file fails with an I/O error meanwhile.
    struct FailingDrive
    {
        static int readFailure (void* context)
        {
            auto& self = *static_cast<FailingDrive*> (context);

            if (! self.down.load())
                return 0;

            self.failures.fetch_add (1);
            return AVERROR (EIO);
        }

        std::atomic<bool> down { false };
        std::atomic<int> failures { 0 };
    } drive;

    PlayerTestHook hook;
    hook.context = &drive;
    hook.readFailure = &FailingDrive::readFailure;

    TapRecorder recorder;   // outlives the player, whose sound thread calls into it until joined
    FFmpegPlayer player;
    player.setTestHook (hook);
    ASSERT_TRUE (player.load (fixture (h264Long).getFullPathName()));
    itemOf (player).setAudioTap (recorder.tap);
    player.setRate (1.0);
    ASSERT_TRUE (waitUntil ([&] { return picturesOf (player).current().time >= 0.5; }, 5.0));

    drive.down = true;
    ASSERT_TRUE (waitUntil ([&] { return drive.failures.load() >= 3; }, 5.0));
    sleepSeconds (0.3);
    drive.down = false;
    const auto back = player.currentTime();
    const auto heardBefore = recorder.written();

    // Nothing took the failure for the end of the file: pictures after it come as the clock
    // reaches them, and so does the sound.
    EXPECT_TRUE (waitUntil ([&] { return picturesOf (player).current().time >= back + 0.5; }, 5.0))
        << "the picture stayed at " << picturesOf (player).current().time << " s";
    EXPECT_LT (player.currentTime(), h264Long.seconds);

    const auto soundsAgain = [&]
    {
        for (auto i = heardBefore; i < recorder.written(); ++i)
            if (std::abs (recorder.left()[i]) > 0.1f)
                return true;

        return false;
    };

    EXPECT_TRUE (waitUntil (soundsAgain, 5.0));
    itemOf (player).setAudioTap (nullptr);
}

TEST (FFmpegPlayer, DestroyingAPlayingPlayerIsClean)
{
    for (const auto detachFirst : { true, false })
    {
        SCOPED_TRACE (detachFirst);
        TapRecorder recorder;
        {
            FFmpegPlayer player;
            ASSERT_TRUE (player.load (fixture (h264Long).getFullPathName()));
            itemOf (player).setAudioTap (recorder.tap);
            player.setRate (1.0);
            player.seek (4.0);
            ASSERT_TRUE (waitUntil ([&] { return recorder.written() > 0; }));

            if (detachFirst)
                itemOf (player).setAudioTap (nullptr);
        }

        const auto total = recorder.written();
        sleepSeconds (0.02);
        EXPECT_EQ (recorder.written(), total);
    }
}

TEST (FFmpegPlayer, PicturesFitTheRequestedSizeAndKeepTheirShape)
{
    const Video squeezed { "sar2", ".mov", "-c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -vf setsar=2", 25, 1, "", 0, 1.0 };
    const auto plain = fixture (h264Short);
    const auto wide = fixture (squeezed);

    // A display matrix is only written when copying a stream.
    const auto turned = MediaFixtures::folder().getChildFile ("turned-" + plain.getFileName());
    ASSERT_TRUE (turned.existsAsFile()
                 || MediaFixtures::runFfmpeg ({ "-i", plain.getFullPathName(), "-c", "copy", "-metadata:s:v:0",
                                                "rotate=90", "-f", "mov" },
                                              turned));

    struct Case
    {
        juce::File file;
        juce::Point<int> request;
        juce::Point<int> size;
    };

    const Case cases[] = { { plain, {}, { 320, 180 } },          { plain, { 160, 160 }, { 160, 90 } },
                           { plain, { 1000, 180 }, { 320, 180 } }, { wide, {}, { 640, 180 } },
                           { turned, {}, { 180, 320 } },         { turned, { 90, 90 }, { 51, 90 } },
                           // Rows of an odd length are a slow path of the scaler: one column less.
                           { plain, { 163, 100 }, { 162, 92 } },  { turned, { 90, 91 }, { 51, 90 } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName() + " in " + c.request.toString());
        FFmpegPlayer player;
        picturesOf (player).setRequestedSize (c.request.x, c.request.y);
        ASSERT_TRUE (player.load (c.file.getFullPathName()));
        player.seek (frameStart (h264Short, 1));

        PictureSource::Picture picture;
        ASSERT_TRUE (waitUntil ([&]
        {
            picture = picturesOf (player).current();
            return picture.time > 0.0 && picture.image.getWidth() == c.size.x && picture.image.getHeight() == c.size.y;
        }, 5.0));

        if (c.file == turned)
        {
            // Frame 1 lights the leftmost band; this matrix turns the picture a quarter
            // anticlockwise (as ffmpeg's own autorotation shows it), so that band lies at the bottom.
            const auto& image = picture.image;
            const auto x = image.getWidth() / 2;
            EXPECT_GT (image.getPixelAt (x, image.getHeight() - 2).getBrightness(), 0.5f);
            EXPECT_LT (image.getPixelAt (x, image.getHeight() - 1 - image.getHeight() * 30 / 320).getBrightness(), 0.5f);
            EXPECT_LT (image.getPixelAt (x, 2).getBrightness(), 0.6f);
        }
        else
        {
            EXPECT_EQ (MediaFixtures::frameNumberIn (picture.image), 1);
        }
    }
}
