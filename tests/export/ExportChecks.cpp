/*
 * Helpers for export tests that run the ffmpeg and ffprobe command-line tools as child processes.
 * They make a stereo click-track bounce and cache it in a temporary folder under a name hashed
 * from its arguments. They then read back a movie's picture MD5, a sound track's raw samples, the
 * times of its clicks and the durations of streams or files. Every helper goes through runCommand.
 * Any failure gives an empty result, or 0.0 for a duration.
 */
#include "ExportChecks.h"

#include <cmath>
#include <cstring>

namespace ExportChecks
{
namespace
{
// Made if missing and left in place, so bounces stay cached from one run to the next.
juce::File fixtureFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessarine-export-fixtures");
    folder.createDirectory();
    return folder;
}

// Gives, in seconds, each sample louder than 0.45 that comes at least 0.1 s after the last loud
// sample. A click of many loud samples therefore counts once. At 48000 Hz the gap is 4800 samples.
// lastLoud starts that far back, so a loud sample 0 counts.
std::vector<double> onsets (const float* samples, size_t count, double rate)
{
    std::vector<double> found;
    const auto quiet = (long) (0.1 * rate);
    long lastLoud = -quiet;

    for (size_t i = 0; i < count; ++i)
    {
        if (std::abs (samples[i]) > 0.45f)
        {
            if ((long) i - lastLoud >= quiet)
                found.push_back ((double) i / rate);

            lastLoud = (long) i;
        }
    }

    return found;
}
} // namespace

bool runCommand (const juce::StringArray& command, juce::MemoryBlock& output)
{
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return false;

    // Output is drained in 64 KiB chunks until a read returns nothing.
    char buffer[65536];

    for (;;)
    {
        const auto got = process.readProcessOutput (buffer, (int) sizeof (buffer));

        if (got <= 0)
            break;

        output.append (buffer, (size_t) got);
    }

    // Succeeds only if the process ends within 120 s with exit code 0. Output read before a
    // failure stays in output.
    return process.waitForProcessToFinish (120000) && process.getExitCode() == 0;
}

std::vector<double> clickTimes (double seconds)
{
    std::vector<double> times;

    for (double t = 0.1; t < seconds - 0.01; t += 0.7)
        times.push_back (t);

    return times;
}

juce::File makeBounce (const Bounce& bounce)
{
    juce::StringArray arguments { "-f", "lavfi", "-i",
                                  "aevalsrc='0.9*sin(2*PI*3000*t)*lt(mod(t+0.6,0.7),0.002)':s=" + juce::String (bounce.sampleRate)
                                      + ":d=" + juce::String (bounce.seconds) + ":c=stereo",
                                  "-c:a", bounce.codec };

    // Written in samples: 3600 s at 48000 Hz becomes 172800000. A negative time writes none.
    if (bounce.timeReference >= 0.0)
        arguments.addArray ({ "-write_bext", "1", "-metadata",
                              "time_reference=" + juce::String (std::llround (bounce.timeReference * bounce.sampleRate)) });

    // Identical arguments hash to the same name, so the bounce is made only once.
    const auto key = arguments.joinIntoString ("|");
    const auto file = fixtureFolder().getChildFile ("bounce-" + juce::String::toHexString (key.hashCode64()) + bounce.extension);

    if (file.existsAsFile())
        return file;

    // Made under a private name, so that a file that exists is complete.
    const auto partial = file.getSiblingFile (juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + bounce.extension);
    juce::StringArray command { "ffmpeg", "-nostdin", "-v", "error", "-y" };
    command.addArray (arguments);
    command.add (partial.getFullPathName());
    juce::MemoryBlock ignored;

    // On failure the partial file is removed and an empty File is returned.
    if (! runCommand (command, ignored) || ! partial.moveFileTo (file))
    {
        partial.deleteFile();
        return {};
    }

    return file;
}

juce::String pictureMd5 (const juce::File& movie)
{
    juce::MemoryBlock output;

    // Copies the video stream without re-encoding, and the md5 muxer prints one hash of its
    // packets to standard output.
    if (! runCommand ({ "ffmpeg", "-nostdin", "-v", "error", "-i", movie.getFullPathName(), "-map", "0:v", "-c", "copy", "-f", "md5", "-" },
                      output))
        return {};

    return output.toString().trim();
}

std::vector<int32_t> soundSamples (const juce::File& file, int soundTrack, int& channels, int& rate)
{
    juce::MemoryBlock info;
    const auto stream = "a:" + juce::String (soundTrack);

    if (! runCommand ({ "ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "stream=channels,sample_rate",
                        "-of", "csv=p=0", file.getFullPathName() },
                      info))
        return {};

    // The first field is read as the rate and the second as the channel count.
    const auto fields = juce::StringArray::fromTokens (info.toString().trim(), ",", "");
    rate = fields[0].getIntValue();
    channels = fields[1].getIntValue();

    juce::MemoryBlock raw;

    if (! runCommand ({ "ffmpeg", "-nostdin", "-v", "error", "-i", file.getFullPathName(), "-map", "0:" + stream, "-c:a", "pcm_s32le",
                        "-f", "s32le", "-" },
                      raw))
        return {};

    // Interleaved 32-bit samples; bytes left over after the last whole sample are dropped.
    std::vector<int32_t> samples (raw.getSize() / sizeof (int32_t));
    std::memcpy (samples.data(), raw.getData(), samples.size() * sizeof (int32_t));
    return samples;
}

std::vector<double> clicksIn (const juce::File& file, int soundTrack, int rate)
{
    juce::MemoryBlock raw;

    // The track is mixed down to mono floats at the given rate before its onsets are found.
    if (! runCommand ({ "ffmpeg", "-nostdin", "-v", "error", "-i", file.getFullPathName(), "-map", "0:a:" + juce::String (soundTrack),
                        "-ac", "1", "-ar", juce::String (rate), "-f", "f32le", "-" },
                      raw))
        return {};

    return onsets (static_cast<const float*> (raw.getData()), raw.getSize() / sizeof (float), (double) rate);
}

double secondsOf (const juce::File& file, const juce::String& stream)
{
    juce::MemoryBlock output;
    juce::StringArray command { "ffprobe", "-v", "error" };

    // With a stream given, for example "a:0", reads that stream's duration; with none, reads the
    // file's.
    if (stream.isNotEmpty())
        command.addArray ({ "-select_streams", stream, "-show_entries", "stream=duration" });
    else
        command.addArray ({ "-show_entries", "format=duration" });

    command.addArray ({ "-of", "csv=p=0", file.getFullPathName() });
    return runCommand (command, output) ? output.toString().trim().getDoubleValue() : 0.0;
}
} // namespace ExportChecks
