#include "editor/PluginEditor.h"

#include "engine/PlayerVideoEngine.h"
#include "engine/ffmpeg/FFmpegPlayer.h"
#include "engine/ffmpeg/MediaFixtures.h"
#include "plugin/PluginProcessor.h"
#include "support/TestPlayHead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace
{
/**
    Reels as picture editors deliver them: the file's timecode track, and the same timecode
    burned into every picture by the ffmpeg command's own counting. The burned-in text is read
    by comparing it with the ffmpeg command's rendering of the text the plug-in shows.
*/
struct Reel
{
    const char* name;
    const char* extension;
    int rateNum, rateDen;
    const char* timecode;       // as written for -timecode and burned in
    const char* codec;
    double seconds;

    double fps() const { return (double) rateNum / rateDen; }
};

const Reel dropFrameReel { "reel-2997-df", ".mov", 30000, 1001, "01:00:00;00",
                           "-c:v libx264 -preset veryfast -crf 8 -g 30 -pix_fmt yuv420p", 61.0 };
const Reel filmReel { "reel-23976-prores", ".mov", 24000, 1001, "00:59:58:00", "-c:v prores_ks -profile:v 0", 4.0 };
const Reel palReel { "reel-25", ".mp4", 25, 1, "10:00:00:00", "-c:v libx264 -preset veryfast -crf 8 -g 25 -pix_fmt yuv420p", 4.0 };

constexpr const char* fontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const juce::String textStyle = juce::String ("fontfile=") + fontFile + ":fontsize=32:fontcolor=white:x=16:y=70";

juce::File make (const Reel& reel)
{
    const auto rate = juce::String (reel.rateNum) + "/" + juce::String (reel.rateDen);
    auto burned = juce::String (reel.timecode).replace (":", "\\:").replace (";", "\\;");

    juce::StringArray arguments { "-f", "lavfi", "-i", "color=c=black:s=320x180:r=" + rate + ":d=" + juce::String (reel.seconds),
                                  "-vf", "drawtext=" + textStyle + ":timecode='" + burned + "':rate=" + rate };
    arguments.addArray (juce::StringArray::fromTokens (reel.codec, " ", ""));
    arguments.addArray ({ "-timecode", reel.timecode, "-an", "-f", juce::String (reel.extension) == ".mov" ? "mov" : "mp4" });

    const auto output = MediaFixtures::folder().getChildFile (juce::String (reel.name) + "-"
                                                              + juce::String::toHexString (arguments.joinIntoString ("|").hashCode64())
                                                              + reel.extension);
    return output.existsAsFile() || MediaFixtures::runFfmpeg (arguments, output) ? output : juce::File();
}

/** The ffmpeg command's rendering of text, as the reels burn theirs in. */
juce::Image rendered (const juce::String& text)
{
    static std::map<juce::String, juce::Image> made;

    if (const auto found = made.find (text); found != made.end())
        return found->second;

    const auto key = juce::String::toHexString ((textStyle + text).hashCode64());
    const auto textFile = MediaFixtures::folder().getChildFile ("burn-text-" + key + ".txt");
    const auto png = MediaFixtures::folder().getChildFile ("burn-text-" + key + ".png");

    if (! png.existsAsFile())
    {
        textFile.replaceWithText (text, false, false, nullptr);
        MediaFixtures::runFfmpeg ({ "-f", "lavfi", "-i", "color=c=black:s=320x180:d=1", "-vf",
                                    "drawtext=" + textStyle + ":textfile=" + textFile.getFullPathName(),
                                    "-frames:v", "1", "-update", "1", "-f", "image2" },
                                  png);
    }

    return made[text] = juce::ImageFileFormat::loadFrom (png);
}

/** How far a picture's burned-in text is from the rendering of text: the largest mean brightness
    difference (0–255) over narrow columns of the text's line, so that one wrong digit counts. */
double burnInDistance (const juce::Image& picture, const juce::String& text)
{
    const auto reference = rendered (text);

    if (! picture.isValid() || ! reference.isValid() || picture.getBounds() != reference.getBounds())
        return 255.0;

    const juce::Rectangle<int> line { 12, 66, 240, 44 };
    double worst = 0.0;

    for (int x = line.getX(); x + 10 <= line.getRight(); x += 5)
    {
        double sum = 0.0;

        for (int dx = 0; dx < 10; ++dx)
            for (int y = line.getY(); y < line.getBottom(); ++y)
                sum += std::abs (picture.getPixelAt (x + dx, y).getBrightness() - reference.getPixelAt (x + dx, y).getBrightness()) * 255.0;

        worst = std::max (worst, sum / (10.0 * line.getHeight()));
    }

    return worst;
}

// The same text measures about 1 on H.264 pictures and 13 on ProRes ones (its levels differ a
// little); one wrong digit measures about 50.
constexpr double sameText = 20.0;

/** The plug-in with its own engine and an editor, the host stopped at 0 and locked to 0. */
struct ReelRig
{
    explicit ReelRig (const juce::File& file)
    {
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (48000.0, 512);
        processor.stopTimer();   // ticked here
        loaded = processor.loadVideo (file.getFullPathName());
        editor.reset (static_cast<VideoVstEditor*> (processor.createEditor()));

        // Natural-size pictures, as the reels were burned; the editor asks only when resized.
        // A picture of another frame comes at that size.
        pictures().setRequestedSize (0, 0);
        stopAt (3, processor.engine->frameRate());
    }

    ~ReelRig()
    {
        editor.reset();
        processor.setPlayHead (nullptr);
    }

    PictureSource& pictures()
    {
        auto& engine = dynamic_cast<PlayerVideoEngine&> (*processor.engine);
        return dynamic_cast<FFmpegPlayer&> (engine.player()).pictureSource();
    }

    /** One host block at the host's position, then the processor's tick. */
    void block (double hostSeconds, bool playing)
    {
        playHead.seconds = hostSeconds;
        playHead.playing = playing;
        processor.processBlock (buffer, midi);
        processor.timerCallback();
    }

    /** Stops the host in the middle of picture n and waits for that picture. */
    bool stopAt (int n, double fps)
    {
        block ((n + 0.4) / fps, false);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (5);

        while (std::chrono::steady_clock::now() < until)
        {
            if (const auto shown = pictures().currentTime(); shown && std::abs (*shown * fps - n) < 0.25
                                                              && pictures().current().image.getWidth() == 320)
                return true;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        return false;
    }

    VideoVstProcessor processor;
    TestPlayHead playHead;
    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer midi;
    std::unique_ptr<VideoVstEditor> editor;
    bool loaded = false;
};
} // namespace

TEST (TimecodeBurnIn, AStoppedReelsHeaderReadsAsItsBurnedInTimecode)
{
    struct Position
    {
        const Reel* reel;
        int frame;
    };

    // Around the drop-frame reel's first minute (00:59;29 is followed by 01:00;02), the first
    // and last pictures, and pictures of the film and PAL reels.
    const Position positions[] = {
        { &dropFrameReel, 0 }, { &dropFrameReel, 29 }, { &dropFrameReel, 30 }, { &dropFrameReel, 1798 },
        { &dropFrameReel, 1799 }, { &dropFrameReel, 1800 }, { &dropFrameReel, 1801 }, { &dropFrameReel, 1826 },
        { &filmReel, 0 }, { &filmReel, 47 }, { &filmReel, 48 }, { &filmReel, 95 },
        { &palReel, 0 }, { &palReel, 24 }, { &palReel, 26 }, { &palReel, 99 },
    };

    const Reel* current = nullptr;
    std::unique_ptr<ReelRig> rig;

    for (const auto& p : positions)
    {
        if (p.reel != current)
        {
            current = p.reel;
            const auto file = make (*current);
            ASSERT_TRUE (file.existsAsFile()) << current->name;
            rig = std::make_unique<ReelRig> (file);
            ASSERT_TRUE (rig->loaded) << current->name;
        }

        SCOPED_TRACE (juce::String (current->name) + " picture " + juce::String (p.frame));
        ASSERT_TRUE (rig->stopAt (p.frame, current->fps()));
        rig->editor->timerCallback();

        const auto header = rig->editor->headerBar().getTimecode();
        const auto picture = rig->pictures().current().image;
        EXPECT_LT (burnInDistance (picture, header), sameText) << header.toStdString();
    }

    // The comparison tells neighbouring labels apart.
    ASSERT_TRUE (rig->stopAt (26, palReel.fps()));
    const auto picture = rig->pictures().current().image;
    EXPECT_LT (burnInDistance (picture, "10:00:01:01"), sameText);
    EXPECT_GT (burnInDistance (picture, "10:00:01:00"), 2.0 * sameText);
    EXPECT_GT (burnInDistance (picture, "10:00:01:02"), 2.0 * sameText);
}

TEST (TimecodeBurnIn, APlayingDropFrameReelsHeaderReadsAsEachPictureItShows)
{
    const auto file = make (dropFrameReel);
    ASSERT_TRUE (file.existsAsFile());
    ReelRig rig (file);
    ASSERT_TRUE (rig.loaded);

    // Played in real time over the first minute's end, where drop-frame skips two labels. A
    // sample counts when the picture stayed the same across the tick that wrote the header.
    struct Sample
    {
        juce::String header;
        juce::Image picture;
    };

    std::vector<Sample> samples;
    const auto from = 58.5;
    const auto start = std::chrono::steady_clock::now();

    for (int block = 0; block < 250; ++block)   // about 2.7 seconds
    {
        std::this_thread::sleep_until (start + std::chrono::microseconds (block * 10667));
        rig.block (from + block * 512 / 48000.0, true);

        if (block % 4 != 3)
            continue;

        const auto before = rig.pictures().serial();
        rig.editor->timerCallback();
        auto shown = rig.pictures().current();

        if (shown.serial == before)
            samples.push_back ({ rig.editor->headerBar().getTimecode(), shown.image });
    }

    rig.block (from, false);
    ASSERT_GE (samples.size(), 20u) << "the picture never held still over a tick";

    bool beforeMinute = false, afterMinute = false;

    for (const auto& s : samples)
    {
        SCOPED_TRACE (s.header);
        EXPECT_LT (burnInDistance (s.picture, s.header), sameText);
        beforeMinute = beforeMinute || s.header.startsWith ("01:00:59;");
        afterMinute = afterMinute || s.header.startsWith ("01:01:00;");
    }

    EXPECT_TRUE (beforeMinute && afterMinute) << "the samples did not cross the minute";
}

TEST (TimecodeBurnIn, SpottingPutsTheFirstPictureAtTheHostTimeOfItsOwnTimecode)
{
    struct SpotCase
    {
        const Reel* reel;
        double hostSeconds;
    };

    const SpotCase cases[] = {
        { &dropFrameReel, 107892.0 * 1001.0 / 30000.0 },   // 3599.9964 s
        { &filmReel, 86352.0 * 1001.0 / 24000.0 },
        { &palReel, 36000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reel->name);
        const auto file = make (*c.reel);
        ASSERT_TRUE (file.existsAsFile());
        ReelRig rig (file);
        ASSERT_TRUE (rig.loaded);

        rig.editor->spotToTimecode();
        {
            const juce::ScopedLock lock (rig.processor.stateLock);
            EXPECT_NEAR (rig.processor.persistent.anchor.hostTime, c.hostSeconds, 1.0e-9);
            EXPECT_EQ (rig.processor.persistent.anchor.videoTime, 0.0);
        }

        // The START field reads the reel's own timecode.
        EXPECT_EQ (rig.editor->startValue().getText(), juce::String (c.reel->timecode));

        // At that host time the first picture shows; one frame earlier is before the video.
        const auto fps = c.reel->fps();
        rig.block (c.hostSeconds, false);
        EXPECT_FALSE (rig.processor.outOfRange.load());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (5);

        while (std::chrono::steady_clock::now() < until && rig.pictures().currentTime().value_or (1.0) > 0.25 / fps)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        rig.editor->timerCallback();
        EXPECT_EQ (rig.editor->headerBar().getTimecode(), juce::String (c.reel->timecode));
        EXPECT_LT (burnInDistance (rig.pictures().current().image, c.reel->timecode), sameText);

        rig.block (c.hostSeconds - 1.0 / fps, false);
        EXPECT_TRUE (rig.processor.outOfRange.load());
    }
}
