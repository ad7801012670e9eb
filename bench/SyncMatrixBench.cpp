// Where the video's sound and picture land against the host's timeline, over a matrix of host
// set-ups: sample rates, block sizes, host clocks running fast or slow, offline bounces, and
// transport moves (start from a stop, locate while playing, scrubbing while stopped, mute, out of
// the video's range and back, a new sample rate while playing).
//
//   tessarine_sync_matrix_bench [--quick] [--long-minutes N] [--filter TEXT] [--repeat K]
//
//   --quick           one short row of each kind, to try the harness out
//   --long-minutes N  adds a run of N minutes at 48 kHz / 512 with a host clock 0.05 % fast, and
//                     runs of N minutes at host clocks 0.5 % slow and fast on a 720p25 clip with
//                     a keyframe every second, scored for the worst lag at each keyframe
//   --filter TEXT     only the rows whose name, or rate/blocks ("48000/512"), holds TEXT
//   --repeat K        every row K times in a row (a fault that shows in one run of several)
//
// Each row is one run of the real processor and FFmpeg engine on a click video (see
// tests/support/SyncHarness.h), printed as a markdown table row as soon as it finishes. The
// sound's error is the onset of each click against where the host's timeline puts it (positive:
// late); a click not found within ±100 ms is missing. The picture column is the share of the
// timer's ticks on which the shown frame is the frame that holds the host's position. A run's
// details (every click, late audio blocks) go to stderr.

#include "support/SyncHarness.h"
#include "support/SyncScenarios.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

namespace
{
using SyncHarness::Scenario;
using namespace SyncScenarios;

constexpr double clipSeconds = 40.0;
constexpr int clipWidth = 320;
constexpr int clipHeight = 180;

// The keyframe rows' clip: large enough that a keyframe takes a while to decode.
constexpr int keyframeClipWidth = 1280;
constexpr int keyframeClipHeight = 720;

std::vector<Scenario> quickMatrix()
{
    return { startFromStop (48000.0, { 512 }, 1.0, 0.5, 3.0),
             startFromStop (48000.0, { 512 }, 1.005, 0.5, 4.0),
             locateWhilePlaying (48000.0, 512, 0.5, 2.0, 2.5),
             scrubWhileStopped (5, { 25.0, 3.0 }),
             muteThenUnmute (0.5, 1.5, 2.5),
             outOfRangeThenIn (0.5, 4.0),
             rePrepare (0.5, 2.0, 2.5),
             offlineBounce ({ 512 }, 4.0) };
}

std::vector<Scenario> fullMatrix()
{
    std::vector<Scenario> rows;

    for (const auto rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        for (const auto block : { 32, 64, 333, 512, 2048, 4096, 8192, 16384 })
            rows.push_back (startFromStop (rate, { block }, 1.0, 1.0, 6.0));

        rows.push_back (startFromStop (rate, varyingBlocks, 1.0, 1.0, 6.0));
    }

    for (const auto ratio : { 0.99, 0.995, 1.0005, 1.005, 1.01 })
        rows.push_back (startFromStop (48000.0, { 512 }, ratio, 1.0, 12.0));

    rows.push_back (locateWhilePlaying (48000.0, 512, 1.0, 3.0, 4.0));
    rows.push_back (locateWhilePlaying (44100.0, 2048, 1.0, 3.0, 4.0));
    rows.push_back (locateWhilePlaying (96000.0, 64, 1.0, 3.0, 4.0));
    rows.push_back (scrubWhileStopped (20, { 25.0, 3.0, 17.48, 31.0 }));
    rows.push_back (muteThenUnmute (1.0, 3.0, 4.0));
    rows.push_back (outOfRangeThenIn (1.0, 7.0));
    rows.push_back (rePrepare (1.0, 3.0, 4.0));
    rows.push_back (offlineBounce ({ 512 }, 8.0));
    rows.push_back (offlineBounce ({ 1 }, 8.0));
    rows.push_back (offlineBounce (varyingBlocks, 8.0));

    for (const auto rate : { 44100.0, 48000.0 })
        for (const auto block : { 8192, 16384, 32768, 65536 })
        {
            auto bounce = offlineBounce ({ block }, 8.0);
            bounce.sampleRate = rate;
            rows.push_back (bounce);
        }

    return rows;
}

juce::String rateLabel (const Scenario& s)
{
    auto text = juce::String ((int) s.sampleRate);

    for (const auto& e : s.script)
        if (e.kind == Kind::prepare)
            text << " to " << juce::String ((int) e.value);

    return text;
}

bool passes (const Scenario& s, const juce::String& filter)
{
    return filter.isEmpty() || s.name.contains (filter)
           || (juce::String ((int) s.sampleRate) + "/" + s.blocksLabel()).contains (filter);
}

juce::String row (const Scenario& s, const SyncHarness::Result& r)
{
    const auto cells = [] (const juce::StringArray& items) { return "| " + items.joinIntoString (" | ") + " |"; };

    if (! r.completed)
        return cells ({ s.name, rateLabel (s), s.blocksLabel(), s.clockLabel(), "failed: " + r.failure, "", "", "", "", "", "", "" });

    const auto ms = [] (double v, bool sign) { return (sign && v >= 0.0 ? "+" : "") + juce::String (v, 1); };
    const auto found = r.found > 0;
    const auto atZero = r.pictureAtZeroPercent();

    return cells ({ s.name, rateLabel (s), s.blocksLabel(), s.clockLabel(),
                    found ? ms (r.errorMedianMs, true) : "n/a",
                    found ? ms (r.errorMaxAbsMs, false) : "n/a",
                    juce::String ((int) r.clicks.size()), juce::String (r.missing),
                    juce::String (r.gaps) + (r.gaps > 0 ? " (" + juce::String (r.longestGapMs, 1) + " ms)" : juce::String()),
                    std::isnan (atZero) ? "n/a" : juce::String (atZero, 1),
                    r.pictureTicks > r.pictureBlank ? juce::String (r.pictureMaxOff) : "n/a",
                    s.keyframeInterval != Scenario().keyframeInterval
                        ? juce::String (r.keyframesLate) + " (" + juce::String (r.keyframeLagWorst) + ")"
                        : juce::String() });
}

void details (const Scenario& s, const SyncHarness::Result& r)
{
    juce::String text;
    text << s.name << " " << rateLabel (s) << "/" << s.blocksLabel() << " clock " << s.clockLabel() << ": "
         << r.blocks << " blocks, " << r.lateBlocks << " late by more than their length (worst "
         << juce::String (r.maxLatenessMs, 2) << " ms), " << r.ticks << " ticks, " << r.pictureTicks
         << " scored for the picture (" << r.pictureAhead << " ahead, " << r.pictureBehind << " behind, "
         << r.pictureBlank << " blank), " << juce::String (r.wallSeconds, 1) << " s\n  clicks (ms):";

    for (const auto& click : r.clicks)
        text << " " << (click.found ? juce::String (click.errorMs, 1) : juce::String ("--"));

    std::fprintf (stderr, "%s\n", text.toRawUTF8());
    std::fflush (stderr);
}

int usage()
{
    std::fprintf (stderr, "usage: tessarine_sync_matrix_bench [--quick] [--long-minutes N] [--filter TEXT] [--repeat K]\n");
    return 2;
}

int runMatrix (int argc, char** argv)
{
    bool quick = false;
    double longMinutes = 0.0;
    int repeat = 1;
    juce::String filter;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--quick")
            quick = true;
        else if (arg == "--long-minutes" && i + 1 < argc)
            longMinutes = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--filter" && i + 1 < argc)
            filter = argv[++i];
        else if (arg == "--repeat" && i + 1 < argc)
            repeat = juce::jmax (1, juce::String (argv[++i]).getIntValue());
        else
            return usage();
    }

    auto scenarios = quick ? quickMatrix() : fullMatrix();

    if (longMinutes > 0.0)
    {
        scenarios.push_back (longRun (longMinutes));

        for (const auto ratio : { 0.995, 1.005 })
            scenarios.push_back (keyframesAtClock (ratio, longMinutes * 60.0));
    }

    std::vector<Scenario> chosen;

    for (auto& s : scenarios)
        if (passes (s, filter))
            chosen.push_back (std::move (s));

    if (chosen.empty())
    {
        std::fprintf (stderr, "no row matches \"%s\"\n", filter.toRawUTF8());
        return 1;
    }

    SyncHarness::ClipCache clips;
    std::printf ("| Run | Rate (Hz) | Blocks | Host clock | Error median (ms) | Error max (ms) | Clicks | Missing | Gaps | Picture at 0 (%%) | Picture max off | Keyframes late (worst lag) |\n");
    std::printf ("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::fflush (stdout);

    for (const auto& s : chosen)
    {
        // The long run needs a clip as long as itself, with a minute to spare; everything else
        // shares the short one.
        auto furthest = 0.0;

        for (const auto& e : s.script)
            if (e.kind == Kind::start || e.kind == Kind::locate)
                furthest = juce::jmax (furthest, e.value + s.seconds);

        const auto seconds = furthest < clipSeconds - 5.0 ? clipSeconds : std::ceil (furthest + 60.0);

        // Rows scored at keyframes play a larger clip with keyframes of their own spacing.
        const auto atKeyframes = s.keyframeInterval != Scenario().keyframeInterval;
        juce::String error;
        const auto video = atKeyframes ? clips.get (seconds, keyframeClipWidth, keyframeClipHeight, error, s.keyframeInterval)
                                       : clips.get (seconds, clipWidth, clipHeight, error);

        if (video == juce::File())
        {
            std::fprintf (stderr, "%s\n", error.toRawUTF8());
            return 1;
        }

        for (int i = 0; i < repeat; ++i)
        {
            const auto result = SyncHarness::run (s, video);
            std::printf ("%s\n", row (s, result).toRawUTF8());
            std::fflush (stdout);
            details (s, result);
        }
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    try
    {
        juce::ScopedJuceInitialiser_GUI juce;
        return runMatrix (argc, argv);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "failed: %s\n", e.what());
    }
    catch (...)
    {
        std::fprintf (stderr, "failed: unknown exception\n");
    }

    return 1;
}
