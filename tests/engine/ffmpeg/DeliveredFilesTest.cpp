#include "MediaFixtures.h"
#include "TapRecorder.h"

#include "engine/PictureSource.h"
#include "engine/ffmpeg/FFmpegPlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

// Files as editors, cameras and phones deliver them, made by the ffmpeg command: quick trims
// (an edit list into a closed or an open GOP), a picture that starts after its sound, a
// variable frame rate, DNxHR and interlaced material. The ffmpeg command's own decoding of
// each file is the reference for which frame belongs to a time.
namespace
{
using MediaFixtures::ReferenceFrame;

const juce::String barCode = "geq=lum='if(lt(X,240),if(mod(floor(N/pow(2,floor(X/20))),2),235,16),128)':cb=128:cr=128";
const juce::String clickTrack = "aevalsrc='0.9*sin(2*PI*3000*t)*lt(mod(t+0.25,0.5),0.002)':s=48000:c=stereo:d=";

juce::String pictures (const char* rate, double seconds)
{
    return "color=c=gray:s=320x180:r=" + juce::String (rate) + ":d=" + juce::String (seconds) + "," + barCode;
}

/** Made once per run of the fixtures' folder, named by what made it. */
juce::File made (const juce::String& name, const juce::StringArray& arguments)
{
    const auto file = MediaFixtures::folder().getChildFile (
        name + "-" + juce::String::toHexString (arguments.joinIntoString ("|").hashCode64()) + ".mov");

    if (file.existsAsFile() || MediaFixtures::runFfmpeg (arguments, file))
        return file;

    return {};
}

juce::File longGop (bool open)
{
    return made (open ? "open-gop" : "closed-gop",
                 { "-f", "lavfi", "-i", pictures ("25", 8.0), "-f", "lavfi", "-i", clickTrack + "8", "-c:v", "libx264",
                   "-preset", "veryfast", "-pix_fmt", "yuv420p", "-x264-params",
                   open ? "keyint=25:open-gop=1:bframes=3:b-pyramid=normal" : "keyint=25:bframes=3:b-pyramid=normal",
                   "-c:a", "aac", "-f", "mp4" });
}

/** What a quick trim makes: a stream copy from 1.3 s, which starts at the keyframe before
    and leaves the frames up to the cut to an edit list. */
juce::File trimmed (bool open)
{
    const auto source = longGop (open);

    if (source == juce::File())
        return {};

    return made (open ? "trimmed-open-gop" : "trimmed-closed-gop",
                 { "-ss", "1.3", "-i", source.getFullPathName(), "-c", "copy", "-f", "mp4" });
}

juce::File pictureAfterSound()
{
    const auto source = longGop (false);

    if (source == juce::File())
        return {};

    return made ("picture-after-sound", { "-itsoffset", "0.5", "-i", source.getFullPathName(), "-i",
                                          source.getFullPathName(), "-map", "0:v", "-map", "1:a", "-c", "copy", "-f",
                                          "mp4" });
}

juce::File variableRate()
{
    // Frames of a 25 fps source kept irregularly, each at its own time.
    return made ("variable-rate", { "-f", "lavfi", "-i", pictures ("25", 8.0), "-vf",
                                    "select='not(mod(n\\,3))+eq(mod(n\\,7)\\,2)'", "-fps_mode", "vfr", "-c:v",
                                    "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-f", "mp4" });
}

juce::File dnxhr()
{
    return made ("dnxhr", { "-f", "lavfi", "-i", pictures ("24000/1001", 4.0), "-f", "lavfi", "-i", clickTrack + "4",
                            "-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p", "-c:a", "pcm_s24le", "-f",
                            "mov" });
}

/** Interlaced material: each picture's two fields were taken a field apart, so a pattern that
    moves sideways (right of the bar code) combs unless the fields are woven; the bar code is
    the same in both fields. */
const char* const fieldsApart = "color=c=gray:s=320x180:r=60000/1001:d=4,"
                                "geq=lum='if(lt(X,240),if(mod(floor(floor(N/2)/pow(2,floor(X/20))),2),235,16),"
                                "if(lt(mod(X+6*N,40),20),235,16))':cb=128:cr=128,interlace=scan=tff:lowpass=0";

juce::File interlaced()
{
    return made ("interlaced", { "-f", "lavfi", "-i", fieldsApart, "-f", "lavfi", "-i", clickTrack + "4", "-c:v",
                                 "libx264", "-preset", "veryfast", "-flags", "+ildct+ilme", "-x264-params", "tff=1",
                                 "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4" });
}

/** The same pictures coded as progressive ones: a file that says so is shown as it is. */
juce::File combedProgressive()
{
    return made ("combed-progressive", { "-f", "lavfi", "-i", fieldsApart, "-c:v", "libx264", "-preset", "veryfast",
                                         "-pix_fmt", "yuv420p", "-f", "mp4" });
}

/** How much the rows of the moving pattern alternate: each pixel against the mean of the rows
    above and below, averaged (0 to 255). Combing shows as tens; a woven picture as a few. */
double combing (const juce::Image& image)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const auto brightness = [&] (int x, int y) { return pixels.getPixelColour (x, y).getBrightness() * 255.0; };
    double sum = 0.0;
    int count = 0;

    for (int y = 10; y < image.getHeight() - 10; ++y)
    {
        for (int x = image.getWidth() * 250 / 320; x < image.getWidth() * 310 / 320; ++x)
        {
            sum += std::abs (brightness (x, y) - (brightness (x, y - 1) + brightness (x, y + 1)) / 2.0);
            ++count;
        }
    }

    return count > 0 ? sum / count : 0.0;
}

struct Delivered
{
    const char* name;
    std::function<juce::File()> make;
    bool hasSound;   // clicks at 48 kHz
};

const Delivered deliveredFiles[] = {
    { "trimmed closed GOP", [] { return trimmed (false); }, true },
    { "trimmed open GOP", [] { return trimmed (true); }, true },
    { "picture after sound", pictureAfterSound, true },
    { "variable frame rate", variableRate, false },
    { "DNxHR", dnxhr, true },
    { "interlaced", interlaced, true },
};

/** The reference picture for a time: the last one that starts at or before it. */
const ReferenceFrame& referenceAt (const std::vector<ReferenceFrame>& frames, double seconds)
{
    auto after = std::upper_bound (frames.begin(), frames.end(), seconds + 1.0e-9,
                                   [] (double t, const ReferenceFrame& f) { return t < f.time; });
    return after == frames.begin() ? frames.front() : *(after - 1);
}

/** Times to seek to, stopped: the first and last pictures, the middle of intervals, the
    start of one, forward and back, and times seen before. */
std::vector<double> seekTargets (const std::vector<ReferenceFrame>& frames)
{
    const auto& first = frames.front();
    const auto& last = frames.back();
    const auto at = [&] (double share) { return frames[(size_t) ((double) (frames.size() - 1) * share)]; };
    const auto middleOf = [&] (double share)
    {
        const auto index = (size_t) ((double) (frames.size() - 1) * share);
        return (frames[index].time + frames[index + 1].time) / 2.0;
    };

    return { first.time, middleOf (0.5), at (0.3).time, middleOf (0.8), middleOf (0.1), last.time + 0.01,
             at (0.6).time, middleOf (0.05), first.time, middleOf (0.5), at (0.9).time, middleOf (0.35) };
}

/** The media time the player stamped on each click it handed over: onsets are found within
    runs of calls whose stamps continue one another, so that a seek's splice makes none. */
std::vector<double> stampedClicks (const TapRecorder& recorder, double sampleRate)
{
    std::vector<double> clicks;
    int runStart = -1;

    const auto endRun = [&] (int end)
    {
        if (runStart < 0)
            return;

        const auto& first = recorder.call (runStart);
        const auto& last = recorder.call (end - 1);
        const auto count = last.firstSample + last.frames - first.firstSample;

        for (const auto onset : MediaFixtures::clickOnsets (recorder.left() + first.firstSample, count, sampleRate))
            clicks.push_back (first.mediaSeconds + onset);

        runStart = -1;
    };

    for (int i = 0; i < recorder.calls(); ++i)
    {
        const auto& call = recorder.call (i);

        if (call.frames <= 0 || call.mediaSeconds < 0.0)
        {
            endRun (i);
            continue;
        }

        if (runStart >= 0)
        {
            const auto& before = recorder.call (i - 1);

            if (std::abs (call.mediaSeconds - (before.mediaSeconds + before.frames / sampleRate)) > 1.0e-6)
                endRun (i);
        }

        if (runStart < 0)
            runStart = i;
    }

    endRun (recorder.calls());
    return clicks;
}

PictureSource& picturesOf (FFmpegPlayer& player)
{
    return *static_cast<PictureSource*> (player.platformLayer());
}

/** Waits for the picture the source settles on after a seek: the one at the wanted time, or
    whatever it still holds after the wait. */
PictureSource::Picture settledPicture (FFmpegPlayer& player, double wantedTime)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);

    for (;;)
    {
        auto picture = picturesOf (player).current();

        if ((picture.image.isValid() && std::abs (picture.time - wantedTime) < 1.0e-6)
            || std::chrono::steady_clock::now() > deadline)
            return picture;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}
/** Makes the file, decodes it with the ffmpeg command for reference and loads it, paused. */
void openWithReference (const Delivered& delivered, FFmpegPlayer& player, std::vector<ReferenceFrame>& reference)
{
    const auto file = delivered.make();
    ASSERT_TRUE (file.existsAsFile()) << "ffmpeg could not make it";
    reference = MediaFixtures::referenceFrames (file);
    ASSERT_GT (reference.size(), 10u);
    ASSERT_TRUE (player.load (file.getFullPathName()));
    player.pause();
}
} // namespace

//==============================================================================
TEST (DeliveredFiles, StoppedSeeksShowTheFrameTheReferenceDecoderGivesForTheTime)
{
    for (const auto& delivered : deliveredFiles)
    {
        SCOPED_TRACE (delivered.name);
        FFmpegPlayer player;
        std::vector<ReferenceFrame> reference;
        openWithReference (delivered, player, reference);

        if (HasFatalFailure())
            return;

        for (const auto target : seekTargets (reference))
        {
            SCOPED_TRACE (target);
            player.seek (target);

            // The player's clock keeps its own grid; the frame belongs to the time it reports.
            const auto& wanted = referenceAt (reference, player.currentTime());
            const auto shown = settledPicture (player, wanted.time);

            ASSERT_TRUE (shown.image.isValid());
            EXPECT_NEAR (shown.time, wanted.time, 1.0e-6);
            EXPECT_EQ (MediaFixtures::frameNumberIn (shown.image), wanted.frame);
        }
    }
}

TEST (DeliveredFiles, PlayingPublishesOnlyTheReferenceDecodersFramesAtTheirOwnTimes)
{
    for (const auto& delivered : deliveredFiles)
    {
        SCOPED_TRACE (delivered.name);
        FFmpegPlayer player;
        std::vector<ReferenceFrame> reference;
        openWithReference (delivered, player, reference);

        if (HasFatalFailure())
            return;

        // From a stop at the first picture and after a jump while playing.
        player.seek (reference.front().time);
        player.setRate (1.0);
        const auto jumpAt = std::chrono::steady_clock::now() + std::chrono::milliseconds (700);
        bool jumped = false;
        int checked = 0;
        double lastTime = -1.0;

        while (std::chrono::steady_clock::now() < jumpAt + std::chrono::milliseconds (900))
        {
            if (! jumped && std::chrono::steady_clock::now() > jumpAt)
            {
                player.seek (reference[reference.size() / 2].time + 0.013);
                jumped = true;
            }

            const auto picture = picturesOf (player).current();

            if (picture.image.isValid() && picture.time != lastTime)
            {
                lastTime = picture.time;
                ++checked;
                const auto& frame = referenceAt (reference, picture.time);
                EXPECT_NEAR (picture.time, frame.time, 1.0e-6) << "a picture at a time no frame starts at";
                EXPECT_EQ (MediaFixtures::frameNumberIn (picture.image), frame.frame) << "at " << picture.time;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }

        EXPECT_GT (checked, 10);
    }
}

TEST (DeliveredFiles, TheSoundSitsWhereTheReferenceDecoderPutsIt)
{
    constexpr int sampleRate = 48000;

    for (const auto& delivered : deliveredFiles)
    {
        if (! delivered.hasSound)
            continue;

        SCOPED_TRACE (delivered.name);
        const auto file = delivered.make();
        ASSERT_TRUE (file.existsAsFile()) << "ffmpeg could not make it";
        const auto reference = MediaFixtures::referenceClicks (file, sampleRate);
        ASSERT_GT (reference.size(), 4u);

        TapRecorder recorder;   // outlives the player, whose sound thread calls into it until joined
        FFmpegPlayer player;
        ASSERT_TRUE (player.load (file.getFullPathName()));
        static_cast<AudioTap::Item*> (player.platformItem())->setAudioTap (recorder.tap);

        // From the start, then after a jump while playing.
        player.setRate (1.0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (15);
        const auto recorded = [&] (double seconds)
        {
            while (recorder.written() < (int) (seconds * sampleRate) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        };

        recorded (1.6);
        player.seek (reference[reference.size() / 2] - 0.3);
        recorded (3.2);
        static_cast<AudioTap::Item*> (player.platformItem())->setAudioTap (nullptr);

        const auto clicks = stampedClicks (recorder, sampleRate);
        EXPECT_GE (clicks.size(), 4u);

        for (const auto click : clicks)
        {
            const auto nearest = *std::min_element (reference.begin(), reference.end(), [click] (double a, double b)
                                                    { return std::abs (a - click) < std::abs (b - click); });
            EXPECT_NEAR (click, nearest, 0.001);
        }
    }
}

TEST (DeliveredFiles, InterlacedPicturesAreShownWovenAndProgressiveOnesUntouched)
{
    struct Case
    {
        const char* name;
        juce::File file;
        bool combed;
    };

    for (const auto& c : { Case { "interlaced", interlaced(), false }, Case { "progressive", combedProgressive(), true } })
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (c.file.existsAsFile()) << "ffmpeg could not make it";
        FFmpegPlayer player;
        ASSERT_TRUE (player.load (c.file.getFullPathName()));
        player.pause();

        for (const auto target : { 1.0, 2.5, 0.3 })
        {
            SCOPED_TRACE (target);
            player.seek (target);
            const auto frame = (int) std::floor (player.currentTime() * 30000.0 / 1001.0 + 1.0e-9);
            const auto shown = settledPicture (player, frame * 1001.0 / 30000.0);
            ASSERT_TRUE (shown.image.isValid());
            EXPECT_EQ (MediaFixtures::frameNumberIn (shown.image), frame);

            if (c.combed)
                EXPECT_GT (combing (shown.image), 20.0);
            else
                EXPECT_LT (combing (shown.image), 8.0);
        }
    }
}
