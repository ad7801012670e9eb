/*
 * Builds test clips with ffmpeg on demand and keeps them in a temporary folder that is created
 * with the cache and deleted with everything in it when the cache is destroyed. get makes a file
 * name from every parameter that shapes the clip and returns an existing file at once. Otherwise
 * it runs ffmpeg with a generated picture and the click soundtrack, under a timeout. On failure it
 * sets error, deletes any partial output and returns an empty File, so a later request for the
 * same clip tries again.
 */
#include "support/SyncClipCache.h"

namespace SyncHarness
{
// getNonexistentChildFile picks a name not yet on disk, and the folder is created straight away,
// so a cache made after another gets a folder of its own.
ClipCache::ClipCache()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("tessarine-sync-clips", {}, false))
{
    folder.createDirectory();
}

ClipCache::~ClipCache()
{
    folder.deleteRecursively();
}

juce::File ClipCache::get (double seconds, int width, int height, juce::String& error, int keyframeInterval,
                           const juce::String& timecode)
{
    // Example: 7 s, 1920x1080, interval 50 and timecode "10:00:00:00" give
    // "clicks-7.0s-1920x1080-g50-tc10000000.mp4". seconds is written with one decimal place.
    const auto file = folder.getChildFile ("clicks-" + juce::String (seconds, 1) + "s-" + juce::String (width)
                                           + "x" + juce::String (height) + "-g" + juce::String (keyframeInterval)
                                           + (timecode.isEmpty() ? juce::String() : "-tc" + timecode.retainCharacters ("0123456789"))
                                           + ".mp4");

    if (file.existsAsFile())
        return file;

    // A 2 ms burst of 3 kHz at every multiple of the click interval, over a tone too quiet to
    // be taken for a click, so that any silence inside the sound shows.
    const auto clicks = juce::String ("aevalsrc='if(lt(mod(t\\,") + juce::String (clickInterval)
                        + ")\\,0.002)\\,0.8*sin(2*PI*3000*t)\\,0.05*sin(2*PI*440*t))':s=48000:c=stereo";

    // The two lavfi inputs are the 25 fps test picture and the click expression, and -t cuts both
    // to seconds. Equal -g and -keyint_min with -sc_threshold 0 put keyframes exactly every
    // keyframeInterval frames, with none added at scene changes.
    juce::StringArray args { "ffmpeg", "-v", "error", "-y",
                             "-f", "lavfi", "-i", "testsrc2=size=" + juce::String (width) + "x" + juce::String (height) + ":rate=25",
                             "-f", "lavfi", "-i", clicks,
                             "-t", juce::String (seconds),
                             "-c:v", "libx264", "-preset", "veryfast", "-g", juce::String (keyframeInterval),
                             "-keyint_min", juce::String (keyframeInterval), "-sc_threshold", "0", "-pix_fmt", "yuv420p",
                             "-c:a", "aac", "-b:a", "192k" };

    if (timecode.isNotEmpty())
        args.addArray ({ "-timecode", timecode });

    args.add (file.getFullPathName());

    // Long clips take a while to encode; a stuck ffmpeg does not hold the run forever.
    const auto timeoutMs = (juce::uint32) (60000.0 + seconds * 1000.0);
    juce::ChildProcess ffmpeg;

    if (! ffmpeg.start (args))
    {
        error = "cannot start ffmpeg";
        return {};
    }

    if (! ffmpeg.waitForProcessToFinish ((int) timeoutMs))
    {
        // The partial output is removed so that the existsAsFile check of a later call does not
        // return it as a finished clip.
        ffmpeg.kill();
        error = "ffmpeg took too long over " + file.getFileName();
        file.deleteFile();
        return {};
    }

    // A zero exit code is not enough on its own; the file must also exist. With "-v error" the
    // output read back holds only ffmpeg's errors.
    if (ffmpeg.getExitCode() != 0 || ! file.existsAsFile())
    {
        error = "ffmpeg could not make " + file.getFileName() + ": " + ffmpeg.readAllProcessOutput().trim();
        file.deleteFile();
        return {};
    }

    return file;
}
} // namespace SyncHarness
