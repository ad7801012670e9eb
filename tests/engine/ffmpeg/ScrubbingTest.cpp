#include "engine/ffmpeg/FFmpegPlayer.h"
#include "engine/ffmpeg/MediaFixtures.h"
#include "engine/ffmpeg/VideoWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

// Stepping and dragging a stopped playhead over long-GOP H.264 (keyframes seconds apart),
// as a composer looking for a hit point does.
namespace
{
using MediaFixtures::Video;

const Video longGop { "h264-g250", ".mp4", "-c:v libx264 -preset veryfast -pix_fmt yuv420p", 30000, 1001, "aac", 44100, 10.0 };

double frameStart (int frame)
{
    return (double) ((int64_t) frame * longGop.rateDen) / longGop.rateNum;
}

PictureSource& picturesOf (FFmpegPlayer& player)
{
    return *static_cast<PictureSource*> (player.platformLayer());
}

template <typename Condition>
bool waitUntil (Condition condition, double seconds = 20.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (seconds));

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

/** Seeks while stopped into the middle of a frame (seeks land on a 1/600 s grid, which the
    frames' starts do not lie on) and waits for its picture; its frame number, -1 if it never
    came. */
int seekAndRead (FFmpegPlayer& player, int frame)
{
    player.seek ((frameStart (frame) + frameStart (frame + 1)) / 2.0);
    PictureSource::Picture picture;
    const auto shown = waitUntil ([&]
    {
        picture = picturesOf (player).current();
        return picture.image.isValid() && std::abs (picture.time - frameStart (frame)) < 1.0e-9;
    });

    return shown ? MediaFixtures::frameNumberIn (picture.image) : -1;
}

/** The test hook: counts decoding steps and completed neighbourhoods, and notes every change
    of picture the picture thread made, turn by turn, so none goes unseen. */
struct Watch
{
    static void reach (void* context, PlayerTestHook::Point point)
    {
        auto& self = *static_cast<Watch*> (context);

        if (point == PlayerTestHook::Point::decoding)
            self.decodingSteps.fetch_add (1);

        if (point == PlayerTestHook::Point::neighbourhoodDecoded)
            self.neighbourhoodsDecoded.fetch_add (1);

        if (point == PlayerTestHook::Point::presenting && self.pictures != nullptr)
        {
            const auto picture = self.pictures->current();
            const std::lock_guard<std::mutex> held (self.lock);

            if (picture.image.isValid() && (self.shown.empty() || self.shown.back() != picture.time))
                self.shown.push_back (picture.time);
        }
    }

    PlayerTestHook hook() { return { &reach, this }; }

    std::vector<double> shownSince (size_t from)
    {
        const std::lock_guard<std::mutex> held (lock);
        return { shown.begin() + (std::ptrdiff_t) std::min (from, shown.size()), shown.end() };
    }

    size_t shownCount()
    {
        const std::lock_guard<std::mutex> held (lock);
        return shown.size();
    }

    std::atomic<int> decodingSteps { 0 }, neighbourhoodsDecoded { 0 };
    PictureSource* pictures = nullptr;   // set before the player's threads start
    std::mutex lock;
    std::vector<double> shown;           // guarded by lock
};
} // namespace

TEST (Scrubbing, OnceParkedEveryFrameStepEitherWayIsShownWithoutDecoding)
{
    const auto file = MediaFixtures::make (longGop);
    ASSERT_TRUE (file.existsAsFile());
    Watch watch;
    FFmpegPlayer player;
    player.setTestHook (watch.hook());
    ASSERT_TRUE (player.load (file.getFullPathName()));
    player.pause();

    // Parked on frame 150, 150 frames after its keyframe.
    ASSERT_EQ (seekAndRead (player, 150), 150);
    watch.neighbourhoodsDecoded = 0;
    ASSERT_TRUE (waitUntil ([&] { return watch.neighbourhoodsDecoded.load() > 0; }));

    // Frame steps back, then on, each showing the exact frame from the cache.
    watch.decodingSteps = 0;

    for (const auto& run : { std::pair { -1, 18 }, std::pair { 1, 18 } })
    {
        for (int step = 1; step <= run.second; ++step)
        {
            const auto frame = 150 + run.first * step;
            EXPECT_EQ (seekAndRead (player, frame), frame);
        }

        ASSERT_EQ (seekAndRead (player, 150), 150);
    }

    EXPECT_EQ (watch.decodingSteps.load(), 0);

    // Stepping on past the decoded stretch: the next one is decoded in the background, so
    // the steps after it are again shown without decoding.
    for (int frame = 149; frame >= 125; --frame)
        ASSERT_EQ (seekAndRead (player, frame), frame);

    watch.neighbourhoodsDecoded = 0;
    ASSERT_TRUE (waitUntil ([&] { return watch.neighbourhoodsDecoded.load() > 0; }));
    watch.decodingSteps = 0;

    for (int frame = 124; frame >= 110; --frame)
        EXPECT_EQ (seekAndRead (player, frame), frame);

    EXPECT_EQ (watch.decodingSteps.load(), 0);
}

TEST (Scrubbing, AStoppedSeekThatDecodesShowsANearPictureFirstAndEndsOnTheExactFrame)
{
    const auto file = MediaFixtures::make (longGop);
    ASSERT_TRUE (file.existsAsFile());
    Watch watch;
    FFmpegPlayer player;
    watch.pictures = &picturesOf (player);
    player.setTestHook (watch.hook());
    ASSERT_TRUE (player.load (file.getFullPathName()));
    player.pause();
    ASSERT_EQ (seekAndRead (player, 100), 100);

    // Stand-ins come at most so often; the last may have come on the way to frame 100.
    std::this_thread::sleep_for (std::chrono::duration<double> (2.0 * VideoWorker::standInIntervalSeconds));

    // Frame 270 lies 78 frames after its keyframe (192): decoding takes many turns of the
    // picture thread, and the frames it passes within a second of the target stand in.
    const auto before = watch.shownCount();
    ASSERT_EQ (seekAndRead (player, 270), 270);
    ASSERT_TRUE (waitUntil ([&] { const auto s = watch.shownSince (before); return ! s.empty() && s.back() == frameStart (270); }));
    const auto shown = watch.shownSince (before);

    ASSERT_GE (shown.size(), 2u);

    for (size_t i = 0; i + 1 < shown.size(); ++i)
    {
        EXPECT_LT (shown[i], frameStart (270));
        EXPECT_GE (shown[i], frameStart (270) - 1.0);
    }
}
