// How long EXPORT MOVIE takes against the ffmpeg command doing the same mux in one command, as
// ratios measured in one run on a 1080p25 H.264 + AAC clip and a 24-bit 48 kHz stereo bounce
// that it makes with the ffmpeg command:
//
//   tessarine_export_bench [seconds [runs]]     (default 60 s of clip, 3 runs of each)
//
// For .mov (24-bit PCM) and .mp4 (AAC 320 kb/s): wall and CPU seconds of MovieExport::run in
// this process, against `ffmpeg -i CLIP -i BOUNCE -map 0:v -map 1:a -c:v copy -c:a ... OUT`
// in a child process (its CPU from wait4), and the same command with the sound copied as PCM
// to .mov or not encoded at all (-an), to show where the time goes. Medians of the runs.

#include "export/MovieExport.h"

#include "ChildCost.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
using bench::Cost;
using bench::runChild;

Cost runExport (const MovieExport::Request& request)
{
    return bench::measureHere ([&request]
    {
        MovieExport::Control control;
        const auto outcome = MovieExport::run (request, control);

        if (outcome.status != MovieExport::Status::written)
            std::printf ("export failed: %s\n", outcome.message.toRawUTF8());

        return outcome.status == MovieExport::Status::written;
    });
}

Cost median (std::vector<Cost> costs)
{
    std::sort (costs.begin(), costs.end(), [] (const Cost& a, const Cost& b) { return a.wall < b.wall; });
    return costs[costs.size() / 2];
}

bool make (const juce::File& file, const juce::StringArray& arguments)
{
    if (file.existsAsFile())
        return true;

    juce::StringArray command { "ffmpeg", "-nostdin", "-v", "error", "-y" };
    command.addArray (arguments);
    command.add (file.getFullPathName());
    return runChild (command).wall >= 0.0;
}
} // namespace

int main (int argc, char* argv[])
{
    const auto seconds = argc > 1 ? juce::String (argv[1]).getIntValue() : 60;
    const auto runs = argc > 2 ? std::max (1, juce::String (argv[2]).getIntValue()) : 3;

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessarine-export-bench");
    folder.createDirectory();
    const auto clip = folder.getChildFile ("clip-1080p25-" + juce::String (seconds) + "s.mov");
    const auto bounce = folder.getChildFile ("bounce-" + juce::String (seconds) + "s.wav");
    const auto length = juce::String (seconds);

    std::printf ("making a %d s 1080p25 H.264 + AAC clip and a 24-bit bounce...\n", seconds);

    if (! make (clip, { "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=" + length, "-f", "lavfi", "-i",
                        "sine=f=440:r=48000:d=" + length, "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", "-b:a", "192k" })
        || ! make (bounce, { "-f", "lavfi", "-i", "sine=f=1000:r=48000:d=" + length, "-ac", "2", "-c:a", "pcm_s24le" }))
    {
        std::printf ("ffmpeg could not make the files\n");
        return 1;
    }

    std::printf ("clip %.1f MB, %d runs of each, medians\n\n", (double) clip.getSize() / 1.0e6, runs);
    std::printf ("%-44s %8s %8s %10s %10s\n", "", "wall s", "CPU s", "wall ratio", "CPU ratio");

    struct Kind
    {
        const char* extension;
        juce::StringArray soundArguments;
    };

    for (const Kind& kind : { Kind { ".mov", { "-c:a", "pcm_s24le" } }, Kind { ".mp4", { "-c:a", "aac", "-b:a", "320k" } } })
    {
        const auto ours = folder.getChildFile (juce::String ("ours") + kind.extension);
        const auto theirs = folder.getChildFile (juce::String ("ffmpeg") + kind.extension);
        const auto pictureOnly = folder.getChildFile (juce::String ("picture-only") + kind.extension);

        MovieExport::Request request;
        request.video = clip;
        request.score = bounce;
        request.destination = ours;

        juce::StringArray command { "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip.getFullPathName(), "-i",
                                    bounce.getFullPathName(), "-map", "0:v", "-map", "1:a", "-c:v", "copy" };
        command.addArray (kind.soundArguments);
        command.add (theirs.getFullPathName());

        const juce::StringArray copyOnly { "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip.getFullPathName(), "-map", "0:v",
                                           "-c:v", "copy", "-an", pictureOnly.getFullPathName() };

        std::vector<Cost> exportCosts, ffmpegCosts, copyCosts;

        // Taken in turn, so that a busy moment of the machine falls on both.
        for (int r = 0; r < runs; ++r)
        {
            exportCosts.push_back (runExport (request));
            ffmpegCosts.push_back (runChild (command));
            copyCosts.push_back (runChild (copyOnly));
        }

        const auto e = median (exportCosts), f = median (ffmpegCosts), c = median (copyCosts);
        const auto line = [&f] (const juce::String& what, const Cost& cost)
        {
            std::printf ("%-44s %8.2f %8.2f %10.2f %10.2f\n", what.toRawUTF8(), cost.wall, cost.cpu, cost.wall / f.wall, cost.cpu / f.cpu);
        };

        line (juce::String ("EXPORT MOVIE to ") + kind.extension, e);
        line (juce::String ("ffmpeg, the same mux, to ") + kind.extension, f);
        line ("ffmpeg, picture copied, no sound", c);
        std::printf ("\n");

        ours.deleteFile();
        theirs.deleteFile();
        pictureOnly.deleteFile();
    }

    return 0;
}
