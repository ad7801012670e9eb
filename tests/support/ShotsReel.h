#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/**
    A reel of shots for finding cuts, made by the ffmpeg command: shots of different content
    joined at known frames (25 fps, 400 frames, 320 × 180), hard cuts at 50, 100, 225, 275 and
    350; between them what is no hard cut: a one-second cross-fade (150–174), a fade to black
    (250–262), a fast pan (from 275) and a camera flash of one frame (375).
*/
namespace ShotsReel
{
inline const std::vector<int64_t> hardCuts { 50, 100, 225, 275, 350 };

/** The ffmpeg arguments that make it, up to the output file. */
inline juce::StringArray arguments()
{
    const juce::String shots =
        "testsrc2=s=320x180:r=25:d=2,format=yuv420p[a];"
        "smptebars=s=320x180:r=25:d=2,format=yuv420p[b];"
        "mandelbrot=s=320x180:r=25,trim=duration=3,format=yuv420p,setpts=PTS-STARTPTS[c0];"
        "cellauto=s=320x180:r=25:rule=110,trim=duration=3,format=yuv420p,setpts=PTS-STARTPTS[d0];"
        "[c0][d0]xfade=transition=fade:duration=1:offset=2[c];"
        "rgbtestsrc=s=320x180:r=25:d=2,format=yuv420p,fade=t=out:st=1:d=0.5[e];"
        "testsrc=s=1280x180:r=25:d=3,crop=320:180:x='min(960\\,t*1000)':y=0,format=yuv420p,trim=duration=3[f];"
        "smptehdbars=s=320x180:r=25:d=2,format=yuv420p,drawbox=c=white:t=fill:enable='eq(n\\,25)'[g];"
        "[a][b][c][e][f][g]concat=n=6:v=1:a=0,trim=end_frame=400,setsar=1[out]";

    return { "-filter_complex", shots, "-map", "[out]", "-c:v", "libx264", "-preset", "veryfast",
             "-crf", "18", "-g", "50", "-pix_fmt", "yuv420p", "-an", "-f", "mp4" };
}

/** Makes it in folder (once); File() when ffmpeg fails. */
inline juce::File make (const juce::File& folder)
{
    const auto args = arguments();
    const auto output = folder.getChildFile ("shots-" + juce::String::toHexString (args.joinIntoString ("|").hashCode64()) + ".mp4");

    if (output.existsAsFile())
        return output;

    folder.createDirectory();
    juce::StringArray command { "ffmpeg", "-nostdin", "-v", "error", "-y" };
    command.addArray (args);
    command.add (output.getFullPathName());

    juce::ChildProcess ffmpeg;

    if (! ffmpeg.start (command, 0) || ! ffmpeg.waitForProcessToFinish (120000) || ffmpeg.getExitCode() != 0)
    {
        output.deleteFile();
        return {};
    }

    return output;
}
} // namespace ShotsReel
