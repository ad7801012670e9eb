// Where does the video's sound come out, measured against the host's timeline?
//
// Plays a video whose soundtrack holds a click every half second through the real processor and
// engine, with a simulated host that calls processBlock in real time (48 kHz, 512-sample blocks)
// from its own audio thread while this thread runs the processor's 60 Hz timer. Every click found
// in the plug-in's output is compared with the host time at which the video says it happens.
//
//   tessarine_sync_bench [seconds]
//
// Prints the median and 95th percentile of the offset (positive: the sound comes late) for a host
// that jumps to a new position while playing, and for one that starts playing from a stop.

#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double clickInterval = 0.5;

class BenchPlayHead final : public juce::AudioPlayHead
{
public:
    double seconds = 0.0;
    bool playing = false;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSeconds (seconds);
        info.setIsPlaying (playing);
        return info;
    }
};

bool makeClickVideo (const juce::File& file, double seconds)
{
    // A 2 ms burst of 3 kHz at every multiple of the click interval.
    const auto clicks = juce::String ("aevalsrc='if(lt(mod(t\\,") + juce::String (clickInterval)
                        + ")\\,0.002)\\,0.8*sin(2*PI*3000*t)\\,0)':s=48000:c=stereo";

    juce::StringArray args { "ffmpeg", "-v", "error", "-y",
                             "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25",
                             "-f", "lavfi", "-i", clicks,
                             "-t", juce::String (seconds),
                             "-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-pix_fmt", "yuv420p",
                             "-c:a", "aac", "-b:a", "192k",
                             file.getFullPathName() };

    juce::ChildProcess ffmpeg;
    return ffmpeg.start (args) && ffmpeg.waitForProcessToFinish (120000) && ffmpeg.getExitCode() == 0
           && file.existsAsFile();
}

struct Run
{
    std::vector<double> offsets;
    std::vector<double> clockOffsets;   // host time minus the player's clock, while playing
    int missing = 0;
    juce::String timeline;   // each click's offset in order, "--" for a missing one
};

/** Plays the host from hostStart for the given time; when startStopped, the host first stands
    still at hostStart for a second. Returns the clicks' offsets. */
Run play (const juce::File& video, double hostStart, double seconds, bool startStopped)
{
    VideoVstProcessor processor;
    BenchPlayHead playHead;
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (sampleRate, blockSize);
    processor.stopTimer();   // this thread stands in for the message thread and ticks it itself

    if (! processor.loadVideo (video.getFullPathName()))
    {
        std::fprintf (stderr, "cannot load %s\n", video.getFullPathName().toRawUTF8());
        std::exit (1);
    }

    const double stillSeconds = startStopped ? 1.0 : 0.0;
    const auto totalBlocks = static_cast<int> ((stillSeconds + seconds) * sampleRate / blockSize);
    const auto stillBlocks = static_cast<int> (stillSeconds * sampleRate / blockSize);

    std::vector<float> left (static_cast<size_t> (totalBlocks) * blockSize);
    std::atomic<bool> done { false };
    std::atomic<bool> hostPlaying { false };
    std::atomic<double> hostNow { 0.0 };
    Run run;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto start = std::chrono::steady_clock::now();

        for (int k = 0; k < totalBlocks; ++k)
        {
            std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                                   std::chrono::duration<double> (k * blockSize / sampleRate)));
            playHead.playing = k >= stillBlocks;
            playHead.seconds = hostStart + std::max (0, k - stillBlocks) * blockSize / sampleRate;
            hostPlaying = playHead.playing;
            hostNow = playHead.seconds;
            processor.processBlock (buffer, midi);
            std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize,
                       left.begin() + static_cast<long> (k) * blockSize);
        }

        done = true;
    });

    const auto tick = std::chrono::duration<double> (1.0 / 60.0);
    auto next = std::chrono::steady_clock::now();
    const auto started = next;

    while (! done)
    {
        processor.timerCallback();

        // The host's block start is up to a block old here; its position now is the wall time.
        if (hostPlaying && next - started > std::chrono::seconds (2) + std::chrono::duration<double> (stillSeconds))
        {
            const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
            const auto hostAtWall = hostStart + wall - stillSeconds;
            run.clockOffsets.push_back ((hostAtWall - processor.engine->currentTime()) * 1000.0);
            juce::ignoreUnused (hostNow.load());
        }

        next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (tick);
        std::this_thread::sleep_until (next);
    }

    audio.join();
    processor.releaseResources();
    processor.setPlayHead (nullptr);

    // Sample i of the output sits at host time hostStart + (i - firstPlaying) / rate.
    const auto firstPlaying = static_cast<long> (stillBlocks) * blockSize;
    const auto window = static_cast<long> (0.1 * sampleRate);
    const auto settle = 1.0;   // the first second after the start or jump is not scored

    for (double t = std::ceil ((hostStart + settle) / clickInterval) * clickInterval;
         t < hostStart + seconds - 0.2; t += clickInterval)
    {
        const auto expected = firstPlaying + static_cast<long> (std::llround ((t - hostStart) * sampleRate));
        const auto from = std::max (firstPlaying, expected - window);
        const auto to = std::min (static_cast<long> (left.size()), expected + window);
        long onset = -1;

        for (auto i = from; i < to; ++i)
            if (std::abs (left[static_cast<size_t> (i)]) > 0.2f)
            {
                onset = i;
                break;
            }

        if (onset < 0)
            ++run.missing;
        else
            run.offsets.push_back (static_cast<double> (onset - expected) / sampleRate * 1000.0);

        run.timeline += onset < 0 ? juce::String (" --") : " " + juce::String (run.offsets.back(), 1);
    }

    return run;
}

void report (const char* name, Run run)
{
    if (! run.clockOffsets.empty())
    {
        std::sort (run.clockOffsets.begin(), run.clockOffsets.end());
        std::printf ("%-28s player clock behind the host by median %+6.2f ms\n", name,
                     run.clockOffsets[run.clockOffsets.size() / 2]);
    }

    if (run.offsets.empty())
    {
        std::printf ("%-28s no clicks found (%d missing)\n", name, run.missing);
        return;
    }

    if (run.missing > 0 || run.offsets.front() != run.offsets.back())
        std::printf ("%-28s clicks in order (ms):%s\n", name, run.timeline.toRawUTF8());

    std::sort (run.offsets.begin(), run.offsets.end());
    const auto at = [&] (double q) { return run.offsets[static_cast<size_t> (q * static_cast<double> (run.offsets.size() - 1))]; };
    std::printf ("%-28s clicks %3zu  missing %2d  median %+6.2f ms  p5 %+6.2f ms  p95 %+6.2f ms\n",
                 name, run.offsets.size(), run.missing, at (0.5), at (0.05), at (0.95));
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double seconds = argc > 1 ? std::atof (argv[1]) : 10.0;

    const auto folder = juce::File::createTempFile ("tessarine-sync");
    folder.createDirectory();
    const auto video = folder.getChildFile ("clicks.mp4");

    if (! makeClickVideo (video, 40.0))
    {
        std::fprintf (stderr, "ffmpeg could not make the click video\n");
        return 1;
    }

    report ("jump while playing", play (video, 12.0, seconds, false));
    report ("start from a stop", play (video, 4.0, seconds, true));

    folder.deleteRecursively();
    return 0;
}
