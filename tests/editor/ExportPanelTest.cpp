/*
 * Covers the movie export panel end to end. The test builds a real 6 s video and a Broadcast WAV
 * score, loads the video into a processor with a recording engine, and reaches the panel from the
 * picture settings pop-up. It then runs one export that is cancelled and one that completes. A
 * Gate, installed as the export's progress callback, holds the export thread at a chosen fraction
 * until the test has refreshed and checked the panel. save writes PNG snapshots to a screenshot
 * folder and prints their paths.
 */
#include "editor/MovieExportPanel.h"
#include "editor/PictureSettings.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include "engine/ffmpeg/MediaFixtures.h"
#include "export/ExportChecks.h"
#include "support/RecordingVideoEngine.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace
{
const MediaFixtures::Video reel { "export-aac", ".mov", "-c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p", 25, 1, "aac", 48000, 6.0 };

/** Holds the export at a point of its progress until the test lets it go on. */
class Gate
{
public:
    explicit Gate (double at) : holdAt (at) {}

    // Runs on the export thread with the fraction done. Below holdAt, or once released, it returns
    // at once. The first call at or past holdAt marks the gate reached, wakes the test, and blocks
    // until release. The predicates also cover a release or arrival that happens before the other
    // side starts waiting.
    void operator() (double done)
    {
        std::unique_lock<std::mutex> hold (lock);

        if (done < holdAt || released)
            return;

        reached = true;
        changed.notify_all();
        changed.wait (hold, [this] { return released; });
    }

    // Returns at once if the export has already reached the hold point.
    void waitUntilReached()
    {
        std::unique_lock<std::mutex> hold (lock);
        changed.wait (hold, [this] { return reached; });
    }

    // Without this call, the export thread would stay blocked inside operator().
    void release()
    {
        const std::lock_guard<std::mutex> hold (lock);
        released = true;
        changed.notify_all();
    }

private:
    const double holdAt;
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false, released = false;
};

void save (const juce::Image& image, const juce::String& name)
{
    const juce::File folder (TESSARINE_SCREENSHOT_FOLDER);
    folder.createDirectory();
    const auto file = folder.getChildFile (name);
    // The old file is deleted first because a JUCE FileOutputStream appends to a file that already
    // exists.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    EXPECT_TRUE (stream.openedOk() && png.writeImageToStream (image, stream));
    std::cout << "[ screenshot ] " << file.getFullPathName() << std::endl;
}
} // namespace

TEST (EditorMovieExport, ThePictureSettingsOpenTheExportWhichShowsProgressCancelsAndWrites)
{
    const TempFolder temp;
    const auto video = MediaFixtures::make (reel);
    const ExportChecks::Bounce bounce { ".wav", "pcm_s24le", 48000, 8.0, 9.35 };
    const auto score = ExportChecks::makeBounce (bounce);
    ASSERT_TRUE (video.existsAsFile() && score.existsAsFile());

    auto engine = std::make_unique<RecordingVideoEngine>();
    engine->fpsValue = 25.0;
    VideoVstProcessor processor (std::move (engine));
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    ASSERT_TRUE (processor.loadVideo (video.getFullPathName()));

    {
        const juce::ScopedLock lock (processor.stateLock);
        // Locks the start of the video to 10 s of host time.
        processor.persistent.anchor = { 10.0, 0.0 };
    }

    std::unique_ptr<VideoVstEditor> editor (static_cast<VideoVstEditor*> (processor.createEditor()));
    editor->setVisible (true);

    auto* settings = editor->openPictureSettings();
    ASSERT_NE (settings, nullptr);
    save (settings->createComponentSnapshot (settings->getLocalBounds(), true, 1.0f), "picture-settings-with-export.png");
    auto* popUp = settings->findParentComponentOfClass<juce::CallOutBox>();
    ASSERT_NE (popUp, nullptr);
    ASSERT_TRUE (popUp->isCurrentlyModal());
    // The button ends the pop-up's modal state at once, but the pop-up itself goes away on the
    // next turn of the message loop. The test hides it and opens the panel directly.
    settings->exportMovieButton().onClick();

    // The pop-up gives way to the export (it goes on the message loop's next turn).
    EXPECT_FALSE (popUp->isCurrentlyModal());
    popUp->setVisible (false);
    auto& panel = editor->openMovieExport();
    EXPECT_TRUE (panel.isVisible());
    EXPECT_TRUE (editor->getLocalBounds().contains (panel.getBounds())) << "the panel does not fit the smallest editor";

    // A Broadcast WAV says where it starts; the panel shows it at the nearest of the video's
    // frames (9.35 s is 8.75 frames past 9 s).
    panel.chooseScore (score);
    // Relative to the 10 s anchor, 9.35 s is 0.35 × 25 = 8.75 frames past 9 s, which rounds to
    // frame 9.
    EXPECT_EQ (panel.scoreNote().getText(), score.getFileName() + " - starts at its own time, 00:00:09:09");

    // Cancelled half way with CANCEL: nothing is left, and the panel says so.
    {
        Gate gate (0.5);
        // std::ref passes this Gate rather than a copy, and a copy would not compile anyway
        // because Gate holds a mutex.
        processor.movieExport.onProgress = std::ref (gate);
        panel.exportTo (temp.get().getChildFile ("cancelled.mov"));
        gate.waitUntilReached();
        panel.refresh();
        EXPECT_TRUE (panel.cancelButton().isEnabled());
        EXPECT_FALSE (panel.exportButton().isEnabled());
        // The cancel is clicked while the export is held, and released afterwards, so the export
        // sees the cancel when it resumes.
        panel.cancelButton().onClick();
        gate.release();
        processor.movieExport.waitForEnd();
        panel.refresh();
    }

    EXPECT_EQ (panel.statusNote().getText(), "The export was cancelled.");
    EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);

    // Held at 40 %, the panel shows its progress over the picture; then the movie is written.
    {
        Gate gate (0.4);
        processor.movieExport.onProgress = std::ref (gate);
        panel.keepSoundToggle().setToggleState (true, juce::dontSendNotification);
        // The name has no extension, and the written file gets ".mov" added.
        panel.exportTo (temp.get().getChildFile ("with score"));
        gate.waitUntilReached();
        panel.refresh();
        save (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f), "export-progress.png");
        gate.release();
        processor.movieExport.waitForEnd();
        panel.refresh();
    }

    const auto movie = temp.get().getChildFile ("with score.mov");
    EXPECT_EQ (panel.statusNote().getText(), "Written: with score.mov");
    ASSERT_TRUE (movie.existsAsFile());
    // Equal picture hashes show that the picture was carried over unchanged. Clicks found in the
    // audio show that the video's own sound was kept.
    EXPECT_EQ (ExportChecks::pictureMd5 (movie), ExportChecks::pictureMd5 (video));
    EXPECT_FALSE (ExportChecks::clicksIn (movie, 1, 48000).empty()) << "the video's own sound was not kept";
    // The callback still refers to the second Gate, which is out of scope, so it is cleared before
    // the processor is destroyed.
    processor.movieExport.onProgress = nullptr;
}
