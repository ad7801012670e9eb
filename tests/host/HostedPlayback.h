#pragma once

#include "hosting/PluginHosting.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <thread>

/**
    What a DAW does around a hosted Tessarine VST, for the hosted-editor test and the display
    bench, beside what PluginHosting does: shows the editor in a window of the host's, plays the
    host's transport in real time on an audio thread of its own, makes the videos (with the
    ffmpeg command) and grabs the X screen (with ffmpeg's x11grab).

    Thread rules: the free functions may be called on any thread. Transport states its own.
*/
namespace HostedPlayback
{
/** The host's window around the plug-in's editor (which it owns), as a DAW shows it. */
class HostWindow final : public juce::DocumentWindow
{
public:
    HostWindow (juce::AudioProcessorEditor* editor, juce::Point<int> topLeft)
        : juce::DocumentWindow ("Tessarine VST", juce::Colours::darkgrey, 0, true)
    {
        setUsingNativeTitleBar (false);
        setContentOwned (editor, true);
        setTopLeftPosition (topLeft);
        setVisible (true);
    }
};

struct Clip
{
    int width = 1280, height = 720;
    int rateNum = 25, rateDen = 1;
    double seconds = 4.0;
    bool frameNumbers = false;   // the frame number burned into the middle of each picture

    double fps() const { return (double) rateNum / rateDen; }
};

/** An H.264 (yuv420p) + AAC .mp4 of ffmpeg's moving testsrc2 pattern with a 440 Hz sine
    soundtrack, made in folder, or found there when an earlier run made it; an empty File with
    error set when ffmpeg fails. */
juce::File makeClip (const juce::File& folder, const Clip& clip, juce::String& error);

/** Writes the whole X screen of $DISPLAY to png with ffmpeg's x11grab; false with error set
    when that fails. */
bool grabScreen (const juce::File& png, juce::String& error);

/** The X screen's size in physical pixels. */
juce::Rectangle<int> physicalScreenArea();

/** A component's area on the X screen in physical pixels. */
juce::Rectangle<int> physicalScreenBoundsOf (const juce::Component& component);

/** The share of an area's pixels that are clearly not black (the window's own greys count as
    black). */
double litShare (const juce::Image& shot, juce::Rectangle<int> area);

/**
    A user's hand on the X server: moves the pointer and clicks through the XTEST extension,
    on a connection of its own. Message thread only: the host's message loop runs between the
    steps of a click, as time passes for a hand.
*/
class Pointer
{
public:
    Pointer();
    ~Pointer();

    /** Whether there is an X server with the XTEST extension to click on. */
    bool canClick() const { return testExtension; }

    /** Moves to a point of the screen in physical pixels and clicks the left button there. */
    void click (juce::Point<int> at);

private:
    void* display = nullptr;   // Xlib's Display, kept out of this header
    bool testExtension = false;

    JUCE_DECLARE_NON_COPYABLE (Pointer)
};

/**
    A host transport that plays from 0 at 1×: an audio thread of its own calls the plug-in's
    processBlock one block after the other, paced by the steady clock to real time, and tells
    it a playing position that advances by the block's samples (cycling back to 0 at
    loopSeconds when that is above 0, as a DAW's cycle does).

    Thread rules: construct, start, stop and destroy on one thread. getPosition runs on the
    audio thread, inside processBlock. seconds, heardSound and failed read atomics and may be
    called on any thread. The plug-in must be prepared for sampleRate and blockSize before
    start and must outlive stop (the destructor stops; a stopped transport no longer touches
    it). Nothing thrown on the audio thread leaves it: it ends the thread and shows in
    failed().
*/
class Transport final : public juce::AudioPlayHead
{
public:
    Transport (juce::AudioProcessor& plugin, double sampleRate, int blockSize, double loopSeconds = 0.0);
    ~Transport() override;

    void start();
    void stop();

    juce::Optional<PositionInfo> getPosition() const override;

    /** The host position of the block played last, in seconds. */
    double seconds() const;

    /** Seconds of transport played since start, cycles included. */
    double secondsPlayed() const;

    /** Whether any block came back from the plug-in with sound in it. */
    bool heardSound() const { return sound.load(); }

    bool failed() const { return failure.load(); }

private:
    void run();
    juce::int64 positionOf (juce::int64 samplesPlayed) const;

    juce::AudioProcessor& plugin;
    const double sampleRate;
    const int blockSize;
    const juce::int64 loopSamples;

    std::atomic<juce::int64> played { 0 };   // samples handed to the plug-in so far
    std::atomic<bool> running { false };
    std::atomic<bool> sound { false };
    std::atomic<bool> failure { false };
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (Transport)
};
} // namespace HostedPlayback
