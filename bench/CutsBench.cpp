// How long finding the cuts takes against FFmpeg's own scene detection in the same run:
//
//   tessarine_cuts_bench [minutes [rounds]]     (default 60 minutes of video, 1 round)
//
// The video is 1080p25 H.264 from x264's veryfast preset (B-frames, the loop filter on): two
// minutes of twelve 10 s shots of different content, copied end to end to the length asked
// for, so that a long file costs only the two minutes' encode. Each round runs
// `nice -n 19 ffmpeg -i FILE -vf scdet -f null -` in a child process (its CPU from wait4), then
// the scan in this process on a thread of its own (which it lowers to the same priority), and
// prints wall and CPU seconds, their ratios and how many cuts each found.

#include "analysis/ffmpeg/CutScanner.h"

#include "ChildCost.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace
{
using bench::Cost;
using bench::runChild;

const char* const shots[] = {
    "testsrc2=s=1920x1080:r=25:d=10",
    "life=s=1920x1080:r=25:mold=10:ratio=0.3:death_color=#202040:life_color=#c0a060,trim=duration=10",
    "smptehdbars=s=1920x1080:r=25:d=10,hue=H=2*PI*t/10",
    "cellauto=s=1920x1080:r=25:rule=110,trim=duration=10",
    "gradients=s=1920x1080:r=25:speed=0.05:d=10",
    "testsrc=s=1920x1080:r=25:d=10,negate",
    "testsrc2=s=1920x1080:r=25:d=10,hflip,eq=gamma=1.6",
    "smptebars=s=1920x1080:r=25:d=10,rotate=a=t/3",
    "life=s=1920x1080:r=25:ratio=0.6:life_color=#40ff80,trim=duration=10",
    "gradients=s=1920x1080:r=25:speed=0.2:c0=#ff0000:c1=#0000ff:d=10",
    "cellauto=s=1920x1080:r=25:rule=30,trim=duration=10,negate",
    "testsrc=s=1920x1080:r=25:d=10,vflip,hue=s=0",
};

constexpr int shotCount = (int) (sizeof (shots) / sizeof (shots[0]));

bool makeVideo (const juce::File& folder, const juce::File& video, int minutes)
{
    if (video.existsAsFile())
        return true;

    const auto piece = folder.getChildFile ("two-minutes.mp4");

    if (! piece.existsAsFile())
    {
        juce::StringArray command { "ffmpeg", "-nostdin", "-v", "error", "-y" };
        juce::String inputs;

        for (int i = 0; i < shotCount; ++i)
        {
            command.addArray ({ "-f", "lavfi", "-i", shots[i] });
            inputs << "[" << i << "]";
        }

        command.addArray ({ "-filter_complex", inputs + "concat=n=" + juce::String (shotCount) + ":v=1:a=0,format=yuv420p[v]",
                            "-map", "[v]", "-c:v", "libx264", "-preset", "veryfast", "-g", "250", piece.getFullPathName() });

        if (runChild (command).wall < 0.0)
            return false;
    }

    const auto list = folder.getChildFile ("pieces.txt");
    juce::String lines;

    for (int i = 0; i < std::max (1, minutes / 2); ++i)
        lines << "file '" << piece.getFullPathName() << "'\n";

    return list.replaceWithText (lines)
        && runChild ({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                       list.getFullPathName(), "-c", "copy", video.getFullPathName() })
                   .wall >= 0.0;
}

int countScdetCuts (const juce::File& log)
{
    juce::StringArray lines;
    lines.addLines (log.loadFileAsString());
    int count = 0;

    for (const auto& line : lines)
        count += line.contains ("lavfi.scd.time") ? 1 : 0;

    return count;
}
} // namespace

int main (int argc, char* argv[])
{
    const auto minutes = argc > 1 ? std::max (2, juce::String (argv[1]).getIntValue()) : 60;
    const auto rounds = argc > 2 ? std::max (1, juce::String (argv[2]).getIntValue()) : 1;

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessarine-cuts-bench");
    folder.createDirectory();
    const auto video = folder.getChildFile ("1080p25-" + juce::String (minutes) + "min.mp4");

    std::printf ("making %d minutes of 1080p25 H.264 in 10 s shots...\n", minutes);

    if (! makeVideo (folder, video, minutes))
    {
        std::printf ("ffmpeg could not make the video\n");
        return 1;
    }

    std::printf ("%s, %.1f MB, %d round(s), each command in turn\n\n", video.getFileName().toRawUTF8(),
                 (double) video.getSize() / 1.0e6, rounds);
    std::printf ("%-28s %9s %9s %10s %10s %6s\n", "", "wall s", "CPU s", "wall ratio", "CPU ratio", "cuts");

    const auto log = folder.getChildFile ("scdet.log");

    for (int r = 0; r < rounds; ++r)
    {
        // At the idle priority the scan takes, so that other work on the machine weighs on both.
        const auto theirs = runChild ({ "nice", "-n", "19", "ffmpeg", "-nostdin", "-nostats", "-v", "info", "-i", video.getFullPathName(), "-vf",
                                        "scdet", "-f", "null", "-" },
                                      log);

        CutScanner::Result result;
        const auto ours = bench::measureHere ([&]
        {
            std::thread scan ([&]
            {
                CutScanner::Progress progress;
                result = CutScanner::scan (video.getFullPathName(), progress);
            });

            scan.join();
            return result.finished;
        });

        const auto line = [&theirs] (const char* what, const Cost& cost, int cuts)
        {
            std::printf ("%-28s %9.2f %9.2f %10.3f %10.3f %6d\n", what, cost.wall, cost.cpu, cost.wall / theirs.wall,
                         cost.cpu / theirs.cpu, cuts);
        };

        line ("ffmpeg -vf scdet -f null", theirs, countScdetCuts (log));
        line ("finding cuts", ours, (int) result.cuts.size());

        if (! result.finished)
            std::printf ("the scan did not finish: %s\n", result.error.toRawUTF8());
    }

    return 0;
}
