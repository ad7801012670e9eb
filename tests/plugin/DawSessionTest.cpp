/*
 * Drives VideoVstProcessor directly, without a plug-in wrapper. playingProcessor prepares a
 * processor and loads a fixture video with its timer stopped; tickFor then does the timer's work
 * on the test's thread while a RealtimeHost calls the processor from its own audio thread. Most
 * tests carry the host position from one host to the next and judge the output by the host's
 * bad-sample and loud-sample counts. State tests save with one processor, change the files on
 * disk, and reopen in new processors, where a single timerCallback makes the load attempt.
 */
#include "editor/DetachedVideoWindow.h"
#include "editor/PluginEditor.h"
#include "engine/VideoBookmark.h"
#include "engine/ffmpeg/MediaFixtures.h"
#include "plugin/PluginProcessor.h"

#include "support/RealtimeHost.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// What DAW sessions do to a plug-in, on the plug-in's own engine and real files: odd rates and
// block sizes, re-preparing while playing, everything a host and a user do at once, bad files
// dropped on a playing video, and projects whose video moved.

namespace
{
// The two fixtures differ in container, video codec, frame rate, audio codec, sample rate and
// length, so switching from one to the other changes all of these at once.
const MediaFixtures::Video clicks { "session-clicks", ".mp4", "-c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p", 25, 1, "aac", 48000, 4.0 };
const MediaFixtures::Video otherClicks { "session-clicks-30", ".mov", "-c:v mjpeg -pix_fmt yuvj420p", 30, 1, "pcm", 44100, 3.0 };

void sleepSeconds (double s)
{
    std::this_thread::sleep_for (std::chrono::duration<double> (s));
}

/** Does what the processor's timer does, for the given time, on this (the message) thread. */
void tickFor (VideoVstProcessor& processor, double seconds, VideoVstEditor* editor = nullptr)
{
    // Calls the processor's timer, and the editor's timer when an editor is given, about every 10
    // ms until the time is up. The timers' work runs on this thread while the host's audio thread
    // keeps calling the processor.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);

    while (std::chrono::steady_clock::now() < end)
    {
        processor.timerCallback();

        if (editor != nullptr)
            editor->timerCallback();

        sleepSeconds (0.01);
    }
}

std::unique_ptr<VideoVstProcessor> playingProcessor (const juce::File& video, double rate, int blockSize)
{
    auto processor = std::make_unique<VideoVstProcessor>();
    // The rate and block size are set before prepareToPlay, as a host does. A video that fails to
    // load gives null, and every caller asserts on that.
    processor->setRateAndBufferSizeDetails (rate, blockSize);
    processor->prepareToPlay (rate, blockSize);
    processor->stopTimer();   // the tests tick it themselves

    if (! processor->loadVideo (video.getFullPathName()))
        return {};

    return processor;
}
} // namespace

TEST (DawSession, OutputIsCleanAtEveryRateAndBlockSize)
{
    const auto video = MediaFixtures::make (clicks);
    ASSERT_TRUE (video.existsAsFile());

    const double rates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
    const int blockSizes[] = { 1, 2, 3, 17, 64, 333, 512, 1000, 2048, 4096 };

    for (const auto rate : rates)
    {
        // One processor per rate is prepared for 4096-sample blocks, the largest size below, so no
        // host here hands it a block longer than it was prepared for.
        auto processor = playingProcessor (video, rate, 4096);
        ASSERT_NE (processor, nullptr);
        double hostSeconds = 0.2;   // a click sits at 0.25 s and every half second after
        int64_t loud = 0;

        for (const auto blockSize : blockSizes)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (blockSize));
            RealtimeHost host (*processor, rate, blockSize);
            host.locate (hostSeconds);
            host.start();
            tickFor (*processor, 0.15);
            host.stop();
            // Each host starts where the previous one stopped, so the ten block sizes play one
            // stretch of about 1.5 s at this rate instead of the same 0.15 s ten times.
            hostSeconds = host.seconds();
            // Loud samples are summed over the block sizes because a single 0.15 s slice can fall
            // between clicks; only the rate as a whole must produce one.
            loud += host.loudSamples();

            // Bad samples must be zero at every size, including blocks of 1, 3, 17 and 333 that
            // are not powers of two.
            EXPECT_EQ (host.badSamples(), 0);
            EXPECT_GT (host.blocks(), 0);
        }

        EXPECT_GT (loud, 0) << "no click came out at " << rate << " Hz";
    }
}

TEST (DawSession, PreparingAgainWhilePlayingKeepsTheOutputCleanAndTheSoundComing)
{
    const auto video = MediaFixtures::make (clicks);
    ASSERT_TRUE (video.existsAsFile());
    auto processor = playingProcessor (video, 48000.0, 512);
    ASSERT_NE (processor, nullptr);

    struct Step
    {
        const char* what;
        double rate;
        int blockSize;
        bool releaseFirst;
    };

    // The rate goes up with a small block, then down to an odd block size after a release, then
    // back to the first rate with the largest block. Only the third step releases before preparing
    // again.
    const Step steps[] = {
        { "first preparation", 48000.0, 512, false },
        { "another rate and block size without a release", 96000.0, 64, false },
        { "released, then prepared again", 44100.0, 333, true },
        { "prepared again at the first rate", 48000.0, 4096, false },
    };

    double hostSeconds = 0.0;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);

        if (step.releaseFirst)
            processor->releaseResources();

        processor->setRateAndBufferSizeDetails (step.rate, step.blockSize);
        processor->prepareToPlay (step.rate, step.blockSize);
        // The timer is stopped after each preparation, so only tickFor drives it.
        processor->stopTimer();

        // Long enough to hold a click wherever it starts.
        RealtimeHost host (*processor, step.rate, step.blockSize, 3.5);
        host.locate (hostSeconds);
        host.start();
        tickFor (*processor, 0.8);
        host.stop();
        // The next step resumes at the position this host reached.
        hostSeconds = host.seconds();

        EXPECT_EQ (host.badSamples(), 0);
        // 0.8 s is longer than the half second between clicks, so each step must hear at least
        // one.
        EXPECT_GT (host.loudSamples(), 0) << "no click came out";
    }
}

TEST (DawSession, EverythingAHostAndAUserDoAtOnceLeavesThePlugInPlaying)
{
    const auto video = MediaFixtures::make (clicks);
    const auto nextVideo = MediaFixtures::make (otherClicks);
    ASSERT_TRUE (video.existsAsFile());
    ASSERT_TRUE (nextVideo.existsAsFile());

    auto processor = playingProcessor (video, 48000.0, 256);
    ASSERT_NE (processor, nullptr);
    auto* mute = processor->parameters.getParameter ("mute");
    ASSERT_NE (mute, nullptr);

    RealtimeHost host (*processor, 48000.0, 256, 2.9);
    host.start();

    // Hosts automate parameters from their own threads, several at once.
    std::atomic<bool> stopMuting { false };
    std::vector<std::thread> muters;

    // Three threads toggle mute every 3 ms. Thread 1 starts opposite threads 0 and 2, so writes of
    // both values race each other and the audio thread.
    for (int t = 0; t < 3; ++t)
    {
        muters.emplace_back ([&, t]
        {
            for (int i = 0; ! stopMuting.load(); ++i)
            {
                mute->setValueNotifyingHost ((i + t) % 2 == 0 ? 1.0f : 0.0f);
                sleepSeconds (0.003);
            }
        });
    }

    std::unique_ptr<VideoVstEditor> editor;

    // Over 12 rounds the editor is recreated every round and destroyed at the end of even rounds.
    // Rounds 1, 4, 7 and 10 detach the video into its own window, rounds 2, 6 and 10 move the host
    // to 0.2, 0.6 and 1.0 s, round 6 loads the second video, and every round saves the state.
    for (int round = 0; round < 12; ++round)
    {
        // After an odd round the previous editor is still alive; createEditor runs first, so for a
        // moment two editors exist before reset destroys the old one.
        editor.reset (static_cast<VideoVstEditor*> (processor->createEditor()));
        tickFor (*processor, 0.05, editor.get());

        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        EXPECT_GT (saved.getSize(), 0u);

        if (round % 3 == 1)
            editor->detachVideo();

        if (round % 4 == 2)
            host.locate (0.1 * round);

        if (round == 6)
            editor->loadVideoPath (nextVideo);

        tickFor (*processor, 0.05, editor.get());

        // Round 11 is odd, so the editor survives the loop for the checks and the teardown below.
        if (round % 2 == 0)
            editor.reset();
    }

    stopMuting = true;

    for (auto& m : muters)
        m.join();

    // Unmuted again, the new video's clicks come out.
    mute->setValueNotifyingHost (0.0f);
    host.locate (0.2);
    const auto loudBefore = host.loudSamples();
    tickFor (*processor, 0.8, editor.get());
    EXPECT_GT (host.loudSamples(), loudBefore);
    EXPECT_EQ (host.badSamples(), 0);
    // A duration near 3 s shows that the video loaded in round 6 is still the one playing.
    EXPECT_NEAR (processor->engine->duration(), otherClicks.seconds, 0.1);

    // Torn down as a host does: processing stops, the editor goes (with the picture in its
    // own window), then the plug-in.
    ASSERT_NE (editor, nullptr);
    editor->detachVideo();
    ASSERT_NE (editor->detachedVideoWindow(), nullptr);
    // The host stops before releaseResources, so no block is processed on a released processor.
    host.stop();
    processor->releaseResources();
    editor.reset();
    processor.reset();
}

TEST (DawSession, BadFilesDroppedOnAPlayingVideoAreRefusedAndItPlaysOn)
{
    const TempFolder temp;
    const auto video = MediaFixtures::make (clicks);
    ASSERT_TRUE (video.existsAsFile());

    // The list joins the fixture's bad files with files whose timestamps are hostile. The hostile
    // files sit in their own folder, so the loop can tell them apart by the folder's name.
    auto files = MediaFixtures::badFiles (video, temp.get());
    const auto hostileFolder = temp.get().getChildFile ("hostile");
    hostileFolder.createDirectory();
    const auto hostile = MediaFixtures::hostileTimestamps (video, hostileFolder);
    EXPECT_FALSE (hostile.empty());
    files.insert (files.end(), hostile.begin(), hostile.end());

    auto processor = playingProcessor (video, 48000.0, 512);
    ASSERT_NE (processor, nullptr);
    const std::unique_ptr<VideoVstEditor> editor (static_cast<VideoVstEditor*> (processor->createEditor()));
    RealtimeHost host (*processor, 48000.0, 512, 3.5);
    host.start();
    tickFor (*processor, 0.3, editor.get());

    juce::String bookmark;
    {
        // The saved reference is taken under stateLock as a baseline, and every refusal must leave
        // it unchanged.
        const juce::ScopedLock lock (processor->stateLock);
        bookmark = processor->persistent.bookmark;
    }

    for (const auto& file : files)
    {
        ASSERT_TRUE (file != juce::File());
        SCOPED_TRACE (file.getFileName());

        // Hostile timestamps are refused or played; files of the other kind are all refused.
        const auto shownBefore = processor->engine->currentTime();
        editor->filesDropped ({ file.getFullPathName() }, 10, 10);
        // Whether the file was refused is read from the visibility of the status notice.
        const auto refused = editor->statusNotice().isVisible();

        // A refused hostile file gets no special treatment: it falls through to the same refusal
        // checks as the bad files.
        if (! refused && file.getParentDirectory().getFileName() == "hostile")
        {
            // It played: back to the good video for the next file.
            editor->loadVideoPath (video);
            // The good video is 4 s long, so a duration near that confirms it is back before the
            // next file.
            ASSERT_NEAR (processor->engine->duration(), clicks.seconds, 0.05);
            continue;
        }

        EXPECT_TRUE (refused);
        EXPECT_EQ (editor->statusNotice().getText(), "Unsupported or unreadable file");
        // An unchanged duration shows that the refused file did not replace the good video.
        EXPECT_NEAR (processor->engine->duration(), clicks.seconds, 0.05);

        {
            const juce::ScopedLock lock (processor->stateLock);
            EXPECT_EQ (processor->persistent.bookmark, bookmark);
        }

        // Still playing: the picture moves on and the clicks keep coming.
        const auto loud = host.loudSamples();
        tickFor (*processor, 0.6, editor.get());
        // Comparing currentTime before the drop and after 0.6 s of ticks shows that the picture
        // kept advancing.
        EXPECT_NE (processor->engine->currentTime(), shownBefore);
        EXPECT_GT (host.loudSamples(), loud);
    }

    EXPECT_EQ (host.badSamples(), 0);
    host.stop();
}

TEST (DawSession, AProjectWhoseVideoIsGoneOffersRelinkAndTheRelinkedProjectReopens)
{
    const TempFolder temp;
    const auto made = MediaFixtures::make (clicks);
    ASSERT_TRUE (made.existsAsFile());
    const auto original = temp.get().getChildFile ("reel 1/clip.mp4");
    original.getParentDirectory().createDirectory();
    ASSERT_TRUE (made.copyFileTo (original));

    juce::MemoryBlock project;
    {
        // The saving processor lives only in this scope, so it is gone before the video's folder
        // is deleted.
        VideoVstProcessor saving;
        ASSERT_TRUE (saving.loadVideo (original.getFullPathName()));
        saving.getStateInformation (project);
    }

    // Gone (copied to another disk, say, and deleted): the project opens with RELINK and says why.
    const TempFolder otherDisk;
    const auto elsewhere = otherDisk.get().getChildFile ("found.mp4");
    ASSERT_TRUE (original.copyFileTo (elsewhere));
    // Deleting the whole folder leaves no file near the old place for the reopened project to
    // find.
    ASSERT_TRUE (original.getParentDirectory().deleteRecursively());

    VideoVstProcessor reopened;
    reopened.setStateInformation (project.getData(), (int) project.getSize());
    // A single timerCallback makes the load attempt that finds the file gone.
    reopened.timerCallback();
    EXPECT_TRUE (reopened.fileMissing.load());
    EXPECT_FALSE (reopened.engine->isLoaded());

    std::unique_ptr<VideoVstEditor> editor (static_cast<VideoVstEditor*> (reopened.createEditor()));
    EXPECT_TRUE (editor->relinkVideoButton().isVisible());
    EXPECT_TRUE (editor->missingNotice().isVisible());
    EXPECT_EQ (editor->missingNotice().getText(), "Video file not found - click Relink");

    // What RELINK does with the file the user picks.
    editor->loadVideoPath (elsewhere);
    EXPECT_TRUE (reopened.engine->isLoaded());
    EXPECT_FALSE (reopened.fileMissing.load());
    EXPECT_FALSE (editor->relinkVideoButton().isVisible());
    EXPECT_FALSE (editor->missingNotice().isVisible());
    // The editor is destroyed before the state is read again.
    editor.reset();

    // The relinked project saves the new place, and reopens with it, byte for byte.
    juce::MemoryBlock relinked;
    reopened.getStateInformation (relinked);
    // The relinked state differs from the first one because it now names the file on the other
    // disk.
    EXPECT_NE (relinked, project);

    VideoVstProcessor third;
    third.setStateInformation (relinked.getData(), (int) relinked.getSize());
    third.timerCallback();
    EXPECT_TRUE (third.engine->isLoaded());
    EXPECT_FALSE (third.fileMissing.load());

    juce::MemoryBlock again;
    third.getStateInformation (again);
    // Saving the reopened relinked project gives exactly the bytes it was opened from.
    EXPECT_EQ (again, relinked);
}

TEST (DawSession, AProjectWhoseVideoMovedNearbyOrWasRenamedReopensWithIt)
{
    const auto made = MediaFixtures::make (clicks);
    ASSERT_TRUE (made.existsAsFile());

    struct Fate
    {
        const char* name;
        const char* from;
        const char* to;   // the file, or with from ending in '/', its folder
    };

    // The third fate moves the whole folder, so the file keeps its name while its parent changes.
    const Fate fates[] = {
        { "renamed in place", "project/picture/clip.mp4", "project/picture/clip v2.mp4" },
        { "moved into a sibling folder", "project/picture/clip.mp4", "project/old picture/clip.mp4" },
        { "its folder renamed", "project/picture/", "project/picture-locked/" },
    };

    for (const auto& fate : fates)
    {
        SCOPED_TRACE (fate.name);
        // Each fate uses its own temp folder, so no fate sees another's files.
        const TempFolder temp;
        const auto clip = temp.get().getChildFile ("project/picture/clip.mp4");
        clip.getParentDirectory().createDirectory();
        ASSERT_TRUE (made.copyFileTo (clip));

        juce::MemoryBlock project;
        {
            VideoVstProcessor saving;
            ASSERT_TRUE (saving.loadVideo (clip.getFullPathName()));
            saving.getStateInformation (project);
        }

        const auto to = temp.get().getChildFile (fate.to);
        to.getParentDirectory().createDirectory();
        // For the folder fate both paths end in '/', so the directory itself is moved.
        ASSERT_TRUE (temp.get().getChildFile (fate.from).moveFileTo (to));

        VideoVstProcessor reopened;
        reopened.setStateInformation (project.getData(), (int) project.getSize());
        reopened.timerCallback();
        EXPECT_TRUE (reopened.engine->isLoaded());
        EXPECT_FALSE (reopened.fileMissing.load());
        // A duration near the clip's 4 s shows that the file found is the moved clip.
        EXPECT_NEAR (reopened.engine->duration(), clicks.seconds, 0.05);

        // Saved again, it names the new place, and that project reopens byte for byte.
        juce::MemoryBlock resaved;
        reopened.getStateInformation (resaved);
        VideoVstProcessor third;
        // The third processor opens the resaved project and must save it back unchanged.
        third.setStateInformation (resaved.getData(), (int) resaved.getSize());
        third.timerCallback();
        EXPECT_TRUE (third.engine->isLoaded());

        juce::MemoryBlock again;
        third.getStateInformation (again);
        EXPECT_EQ (again, resaved);
    }
}
