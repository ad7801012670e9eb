#include "engine/ffmpeg/MediaFixtures.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/TestPlayHead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool timingChecked = false;
#else
constexpr bool timingChecked = true;
#endif

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/**
    A reel with four sound tracks, made by the ffmpeg command: clicks every half second from
    0.25 s (titled), a steady 1 kHz tone (English), a 5.1 track with another tone on every
    channel, and a mono 440 Hz track.
*/
juce::File fourTrackReel()
{
    const auto track = [] (const juce::String& expressions, const char* layout)
    {
        return juce::StringArray { "-f", "lavfi", "-i",
                                   "aevalsrc=exprs='" + expressions + "':s=48000:d=6:c=" + layout };
    };

    juce::StringArray arguments { "-f", "lavfi", "-i", "color=c=gray:s=160x90:r=25:d=6" };
    arguments.addArray (track ("0.9*sin(2*PI*3000*t)*lt(mod(t+0.25\\,0.5)\\,0.002)|0.9*sin(2*PI*3000*t)*lt(mod(t+0.25\\,0.5)\\,0.002)", "stereo"));
    arguments.addArray (track ("0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t)", "stereo"));
    arguments.addArray (track ("0.3*sin(2*PI*300*t)|0.3*sin(2*PI*500*t)|0.3*sin(2*PI*700*t)|0.3*sin(2*PI*60*t)"
                               "|0.3*sin(2*PI*900*t)|0.3*sin(2*PI*1100*t)", "5.1"));
    arguments.addArray (track ("0.5*sin(2*PI*440*t)", "mono"));
    arguments.addArray ({ "-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:a", "-map", "4:a",
                          "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le",
                          "-metadata:s:a:0", "handler_name=Ticks", "-metadata:s:a:1", "language=eng", "-f", "mov" });

    const auto output = MediaFixtures::folder().getChildFile (
        "four-tracks-" + juce::String::toHexString (arguments.joinIntoString ("|").hashCode64()) + ".mov");
    return output.existsAsFile() || MediaFixtures::runFfmpeg (arguments, output) ? output : juce::File();
}

/** The amplitude of one frequency in a stretch of samples. */
double amplitudeOf (const float* samples, int count, double frequency)
{
    double re = 0.0, im = 0.0;

    for (int i = 0; i < count; ++i)
    {
        const auto phase = 2.0 * juce::MathConstants<double>::pi * frequency * i / rate;
        re += samples[i] * std::cos (phase);
        im += samples[i] * std::sin (phase);
    }

    return 2.0 * std::sqrt (re * re + im * im) / count;
}

/** The plug-in playing the reel in real time from host time from, its output recorded. */
struct Playback
{
    explicit Playback (const juce::File& reel, int track)
    {
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (rate, blockSize);
        processor.stopTimer();   // ticked here
        loaded = processor.loadVideo (reel.getFullPathName());
        processor.setSoundTrack (track);
    }

    ~Playback() { processor.setPlayHead (nullptr); }

    /** Plays blocks in real time; before each block, whatBefore (block index) may act. */
    void play (double from, int blocks, const std::function<void (int)>& whatBefore = {})
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto start = std::chrono::steady_clock::now();
        playHead.playing = true;
        startHost = from;

        for (int b = 0; b < blocks; ++b)
        {
            std::this_thread::sleep_until (start + std::chrono::microseconds ((int64_t) (b * blockSize * 1.0e6 / rate)));

            if (whatBefore)
                whatBefore (b);

            playHead.seconds = from + b * blockSize / rate;
            processor.processBlock (buffer, midi);

            if (b % 2 == 0)
                processor.timerCallback();

            left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
            right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + blockSize);
        }

        playHead.playing = false;
    }

    /** Samples from host time t on. */
    int at (double hostSeconds) const { return (int) std::llround ((hostSeconds - startHost) * rate); }

    VideoVstProcessor processor;
    TestPlayHead playHead;
    bool loaded = false;
    double startHost = 0.0;
    std::vector<float> left, right;
};
} // namespace

TEST (SoundTracks, EachTrackChosenIsWhatTheHostHearsAtItsPosition)
{
    const auto reel = fourTrackReel();
    ASSERT_TRUE (reel.existsAsFile());

    {
        Playback listing (reel, 0);
        ASSERT_TRUE (listing.loaded);
        const auto tracks = listing.processor.engine->soundTracks();
        ASSERT_EQ (tracks.size(), 4u);
        EXPECT_EQ (tracks[0].describe (1), "1: Ticks - stereo - pcm_s16le");
        EXPECT_EQ (tracks[1].describe (2), "2: (eng) - stereo - pcm_s16le");
        EXPECT_EQ (tracks[2].describe (3), "3: 5.1 - pcm_s16le");
        EXPECT_EQ (tracks[3].describe (4), "4: mono - pcm_s16le");
    }

    // The clicks: every one where the host's timeline puts it (the video starts at host 0).
    {
        Playback p (reel, 0);
        p.play (1.0, 200);   // 1.0 s to 3.13 s
        const auto from = p.at (1.2);
        const auto onsets = MediaFixtures::clickOnsets (p.left.data() + from, (int) p.left.size() - from, rate);
        ASSERT_EQ (onsets.size(), 4u);

        for (size_t i = 0; i < onsets.size(); ++i)
            EXPECT_NEAR (1.2 + onsets[i], 1.25 + 0.5 * (double) i, 0.001);
    }

    struct LevelCase
    {
        int track;
        double frequency;
        double left, right;   // expected amplitudes
    };

    // The tone; the 5.1 mix (centre and surrounds 3 dB down, the LFE left out, relative to the
    // front channels); mono on both sides. Levels are relative to the loudest front channel.
    const double front = 0.3;
    const double down3 = front * std::sqrt (0.5);
    const LevelCase levels[] = {
        { 1, 1000.0, 0.5, 0.5 },
        { 2, 300.0, front, 0.0 }, { 2, 500.0, 0.0, front }, { 2, 700.0, down3, down3 },
        { 2, 60.0, 0.0, 0.0 }, { 2, 900.0, down3, 0.0 }, { 2, 1100.0, 0.0, down3 },
        { 3, 440.0, 0.5, 0.5 },
    };

    for (int track = 1; track <= 3; ++track)
    {
        SCOPED_TRACE ("track " + juce::String (track + 1));
        Playback p (reel, track);
        p.play (1.0, 120);

        const auto from = p.at (1.5);
        const auto count = (int) (0.5 * rate);
        const auto scale = track == 2 ? front / amplitudeOf (p.left.data() + from, count, 300.0) : 1.0;

        for (const auto& c : levels)
        {
            if (c.track != track)
                continue;

            SCOPED_TRACE (juce::String (c.frequency) + " Hz");
            EXPECT_NEAR (scale * amplitudeOf (p.left.data() + from, count, c.frequency), c.left, 0.02);
            EXPECT_NEAR (scale * amplitudeOf (p.right.data() + from, count, c.frequency), c.right, 0.02);
        }

        // No click of the first track.
        EXPECT_LT (amplitudeOf (p.left.data() + from, count, 3000.0), 0.01);
    }
}

TEST (SoundTracks, SwitchingWhilePlayingBringsTheNewTrackAtTheHostsPositionWithNothingOfTheOld)
{
    const auto reel = fourTrackReel();
    ASSERT_TRUE (reel.existsAsFile());

    // Clicks, then at host 1.9 s the tone, then none, while the host plays on.
    Playback p (reel, 0);
    ASSERT_TRUE (p.loaded);
    const auto switchToTone = (int) std::ceil ((1.9 - 1.0) * rate / blockSize);
    const auto switchToNone = (int) std::ceil ((2.9 - 1.0) * rate / blockSize);

    p.play (1.0, 300, [&] (int block)
    {
        if (block == switchToTone)
            p.processor.setSoundTrack (1);
        else if (block == switchToNone)
            p.processor.setSoundTrack (-1);
    });

    // Before: the clicks at 1.25, 1.75; after the switch's block, nothing of them (the click
    // due at 2.25 s would be there) and the tone from the next block on.
    const auto switched = switchToTone * blockSize;
    const auto beforeSwitch = MediaFixtures::clickOnsets (p.left.data() + p.at (1.1), switched - p.at (1.1), rate);
    EXPECT_EQ (beforeSwitch.size(), 2u);

    const auto toneFrom = switched + blockSize;
    const auto toneCount = switchToNone * blockSize - toneFrom;
    EXPECT_NEAR (amplitudeOf (p.left.data() + toneFrom, toneCount, 1000.0), 0.5, 0.02);

    // A stale click in a block would put about 0.17 of 3 kHz into it.
    for (int i = switched; i < toneFrom + toneCount; i += blockSize)
    {
        EXPECT_LT (amplitudeOf (p.left.data() + i, blockSize, 3000.0), 0.03) << "block at " << i;

        // The sanitizers slow the new track's thread too much for its first block to be due.
        if (timingChecked && i >= toneFrom)
        {
            EXPECT_GT (amplitudeOf (p.left.data() + i, blockSize, 1000.0), 0.3) << "block at " << i;
        }
    }

    // None: silence from the block after the switch.
    const auto silentFrom = (switchToNone + 1) * blockSize;
    float loudest = 0.0f;

    for (auto i = (size_t) silentFrom; i < p.left.size(); ++i)
        loudest = std::max (loudest, std::abs (p.left[i]));

    EXPECT_EQ (loudest, 0.0f);
    const juce::ScopedLock lock (p.processor.stateLock);
    EXPECT_EQ (p.processor.persistent.soundTrack, -1);
}

TEST (SoundTracks, AProjectsTrackTheVideoLacksFallsBackToTheFirstWithANotice)
{
    const auto reel = fourTrackReel();
    ASSERT_TRUE (reel.existsAsFile());

    VideoVstProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    processor.stopTimer();

    {
        const juce::ScopedLock lock (processor.stateLock);
        processor.persistent.soundTrack = 9;   // track 10 of a project
    }

    ASSERT_TRUE (processor.loadVideo (reel.getFullPathName()));
    EXPECT_EQ (processor.engine->soundTrack(), 0);

    {
        const juce::ScopedLock lock (processor.stateLock);
        EXPECT_EQ (processor.persistent.soundTrack, 0);   // what plays is what is saved next
    }

    std::unique_ptr<VideoVstEditor> editor (static_cast<VideoVstEditor*> (processor.createEditor()));
    editor->timerCallback();
    EXPECT_TRUE (editor->passingNotice().isVisible());
    EXPECT_EQ (editor->passingNotice().getText(), "Sound track 10 is not in this video - playing track 1");
}
