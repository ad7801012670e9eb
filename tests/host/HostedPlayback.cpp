/*
 * Gives the hosted-plug-in tests their tools. It makes test clips with ffmpeg and caches them,
 * grabs the X screen into a PNG with ffmpeg's x11grab, fakes pointer clicks through XTEST, drives
 * a plug-in as a looping host transport from a real-time audio thread, and measures how much of a
 * screenshot area is lit. makeClip and grabScreen both go through runFfmpeg, which turns any
 * failure into an error string. Transport is the plug-in's play head only between start and stop;
 * its thread advances an atomic sample count that getPosition and seconds read from other threads.
 * Screen areas are in physical pixels, scaled by the primary display's scale.
 */
#include "HostedPlayback.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

// Xlib last: its macros (None, Bool, Status, True, False...) would break JUCE's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace HostedPlayback
{
namespace
{
// Returns false with a reason in error when ffmpeg cannot start, runs longer than ten minutes, or
// exits non-zero.
bool runFfmpeg (const juce::StringArray& arguments, juce::String& error)
{
    // Quiet apart from errors, and -y overwrites the output, so a leftover file never stops a run.
    juce::StringArray command { "ffmpeg", "-nostdin", "-v", "error", "-y" };
    command.addArray (arguments);

    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdErr))
    {
        error = "could not start ffmpeg";
        return false;
    }

    // Only stderr is captured, so its text is available to explain a non-zero exit.
    const auto messages = process.readAllProcessOutput();

    if (! process.waitForProcessToFinish (600000))
    {
        process.kill();
        error = "ffmpeg did not finish";
        return false;
    }

    if (process.getExitCode() != 0)
    {
        error = "ffmpeg failed: " + messages.trim();
        return false;
    }

    return true;
}
} // namespace

// Returns the clip's file, or an empty File with error set. The file name holds a hash of every
// ffmpeg argument except the output path, so the same settings reuse one file and any changed
// setting gives a new one.
juce::File makeClip (const juce::File& folder, const Clip& clip, juce::String& error)
{
    const auto rate = juce::String (clip.rateNum) + "/" + juce::String (clip.rateDen);
    const auto seconds = juce::String (clip.seconds);
    auto picture = "testsrc2=s=" + juce::String (clip.width) + "x" + juce::String (clip.height) + ":r=" + rate + ":d=" + seconds;

    // Burns in the frame number, a sixth of the picture's height, white on a black box, centred.
    if (clip.frameNumbers)
        picture << ",drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:text='%{frame_num}'"
                << ":fontsize=" << juce::String (clip.height / 6) << ":fontcolor=white:box=1:boxcolor=black"
                << ":boxborderw=12:x=(w-tw)/2:y=(h-th)/2";

    // The video and a 440 Hz tone are both d seconds long. -g puts a keyframe every two seconds of
    // picture, for example 50 at 25 fps.
    juce::StringArray arguments { "-f", "lavfi", "-i", picture,
                                  "-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + seconds,
                                  "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                  "-g", juce::String (juce::roundToInt (clip.fps() * 2.0)),
                                  "-c:a", "aac", "-b:a", "192k", "-shortest", "-f", "mp4" };

    // The key is taken before the output path is added, so the hash depends only on the settings.
    const auto key = arguments.joinIntoString ("|");
    const auto name = juce::String (clip.width) + "x" + juce::String (clip.height) + "-"
                      + juce::String (clip.fps(), 2) + "fps-" + seconds + "s-"
                      + juce::String::toHexString (key.hashCode64()) + ".mp4";

    if (! folder.createDirectory())
    {
        error = "could not make " + folder.getFullPathName();
        return {};
    }

    const auto output = folder.getChildFile (name);

    // Files appear under this name only through the move below, so an existing one is taken as
    // finished.
    if (output.existsAsFile())
        return output;

    // Written under a private name first, so that a file there is always complete.
    const auto partial = output.getSiblingFile (output.getFileNameWithoutExtension() + "-"
                                                + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())
                                                + ".mp4");
    // The output path goes last, after all the options, as ffmpeg expects.
    arguments.add (partial.getFullPathName());

    if (! runFfmpeg (arguments, error))
    {
        partial.deleteFile();
        return {};
    }

    if (! partial.moveFileTo (output))
    {
        error = "could not move " + partial.getFullPathName();
        return {};
    }

    return output;
}

juce::Rectangle<int> physicalScreenArea()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();

    // With no display known, a 1920 × 1080 screen is assumed.
    if (display == nullptr)
        return { 1920, 1080 };

    // totalArea is in logical units; scaling it gives the physical size that x11grab needs.
    return (display->totalArea.toDouble() * display->scale).toNearestInt();
}

juce::Rectangle<int> physicalScreenBoundsOf (const juce::Component& component)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto scale = display != nullptr ? display->scale : 1.0;
    return (component.getScreenBounds().toDouble() * scale).toNearestInt();
}

bool grabScreen (const juce::File& png, juce::String& error)
{
    const juce::String screen (std::getenv ("DISPLAY"));

    if (screen.isEmpty())
    {
        error = "no X display ($DISPLAY is not set)";
        return false;
    }

    const auto area = physicalScreenArea();
    // Captures a single frame of the whole screen, starting at its origin, into png.
    return runFfmpeg ({ "-f", "x11grab", "-video_size", juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()),
                        "-i", screen, "-frames:v", "1", png.getFullPathName() },
                      error);
}

//==============================================================================
Pointer::Pointer() : display (XOpenDisplay (nullptr))
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Without XTEST, click does nothing.
    testExtension = display != nullptr && XTestQueryExtension (static_cast<Display*> (display), &eventBase, &errorBase, &major, &minor);
}

Pointer::~Pointer()
{
    if (display != nullptr)
        XCloseDisplay (static_cast<Display*> (display));
}

void Pointer::click (juce::Point<int> at)
{
    if (! testExtension)
        return;

    auto* d = static_cast<Display*> (display);
    // Each step flushes the faked event to the server and runs the host's message loop for 100 ms.
    // This lets the editor receive and handle one event before the next is sent.
    const auto step = [d]
    {
        XFlush (d);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    };

    // Screen -1 means the current screen. The pointer moves first, then button 1 is pressed and
    // released where it stands.
    XTestFakeMotionEvent (d, -1, at.x, at.y, CurrentTime);
    step();
    XTestFakeButtonEvent (d, 1, True, CurrentTime);
    step();
    XTestFakeButtonEvent (d, 1, False, CurrentTime);
    step();
}

//==============================================================================
Transport::Transport (juce::AudioProcessor& p, double rate, int samplesPerBlock, double loopSeconds)
    : plugin (p),
      sampleRate (rate),
      blockSize (samplesPerBlock),
      loopSamples (loopSeconds > 0.0 ? (juce::int64) (loopSeconds * rate) : 0)
{
}

Transport::~Transport()
{
    stop();
}

void Transport::start()
{
    if (thread.joinable())
        return;

    plugin.setPlayHead (this);
    running = true;
    thread = std::thread ([this] { run(); });
}

void Transport::stop()
{
    if (! thread.joinable())
        return;

    running = false;
    thread.join();
    plugin.setPlayHead (nullptr);
}

juce::int64 Transport::positionOf (juce::int64 samplesPlayed) const
{
    // Wraps at the loop length. For example, a 3 s loop at 48 kHz is 144000 samples, so 150000
    // played samples give 6000 (0.125 s).
    return loopSamples > 0 ? samplesPlayed % loopSamples : samplesPlayed;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> Transport::getPosition() const
{
    const auto samples = positionOf (played.load());
    const auto secondsNow = (double) samples / sampleRate;
    constexpr double bpm = 120.0;

    PositionInfo info;
    info.setTimeInSamples (samples);
    info.setTimeInSeconds (secondsNow);
    info.setBpm (bpm);
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setPpqPosition (secondsNow * bpm / 60.0);
    // The quarter-note position is floored to a multiple of four beats. At 2.5 s and 120 bpm that
    // is 5 quarters, so the bar starts at 4.
    info.setPpqPositionOfLastBarStart (std::floor (secondsNow * bpm / 60.0 / 4.0) * 4.0);
    info.setIsPlaying (true);

    if (loopSamples > 0)
    {
        info.setIsLooping (true);
        // The loop end is given in quarter notes: a 3 s loop at 120 bpm ends at 6.
        info.setLoopPoints (LoopPoints { 0.0, (double) loopSamples / sampleRate * bpm / 60.0 });
    }

    return info;
}

double Transport::seconds() const
{
    return (double) positionOf (played.load()) / sampleRate;
}

double Transport::secondsPlayed() const
{
    // Counts every sample played, without the loop's wrap.
    return (double) played.load() / sampleRate;
}

void Transport::run()
{
    try
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto blockDuration = std::chrono::duration<double> ((double) blockSize / sampleRate);
        const auto startTime = std::chrono::steady_clock::now();
        juce::int64 blocks = 0;

        while (running.load())
        {
            // The buffer is cleared before each block, so the sound check looks only at what this
            // block produced.
            buffer.clear();
            plugin.processBlock (buffer, midi);
            midi.clear();

            // Latches once any block peaks above 0.01 and never resets.
            if (! sound.load() && buffer.getMagnitude (0, blockSize) > 0.01f)
                sound = true;

            played += blockSize;
            ++blocks;

            // Paced by the clock, not by the time a block took: a late block is followed at once.
            std::this_thread::sleep_until (startTime + std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration * (double) blocks));
        }
    }
    catch (...)
    {
        // An exception is recorded rather than let out of the thread, where it would end the whole
        // test run.
        failure = true;
    }
}

// Returns the fraction of the area's pixels, clipped to the shot, whose brightest channel is at
// least 40 of 255; an empty area gives 0.
double litShare (const juce::Image& shot, juce::Rectangle<int> area)
{
    area = area.getIntersection (shot.getBounds());

    if (area.isEmpty())
        return 0.0;

    const juce::Image::BitmapData pixels (shot, juce::Image::BitmapData::readOnly);
    juce::int64 lit = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = pixels.getPixelColour (x, y);

            if (juce::jmax (c.getRed(), c.getGreen(), c.getBlue()) >= 40)
                ++lit;
        }
    }

    return (double) lit / ((double) area.getWidth() * area.getHeight());
}
} // namespace HostedPlayback
