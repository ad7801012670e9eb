#include "MediaFixtures.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace MediaFixtures
{
juce::File folder()
{
    auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessarine-player-fixtures");
    dir.createDirectory();
    return dir;
}

bool runFfmpeg (const juce::StringArray& arguments, const juce::File& output)
{
    // Written under a private name first, so a file that exists is always complete.
    const auto partial = output.getSiblingFile (output.getFileNameWithoutExtension() + "-"
                                                + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())
                                                + output.getFileExtension());
    juce::StringArray command { "ffmpeg", "-nostdin", "-v", "error", "-y" };
    command.addArray (arguments);
    command.add (partial.getFullPathName());

    juce::ChildProcess process;

    if (! process.start (command, 0))
        return false;

    const auto finished = process.waitForProcessToFinish (180000);
    const auto ok = finished && process.getExitCode() == 0 && partial.existsAsFile();

    if (! finished)
        process.kill();

    if (! ok)
    {
        partial.deleteFile();
        return false;
    }

    return partial.moveFileTo (output);
}

juce::File make (const Video& video, Sound sound)
{
    const auto rate = juce::String (video.rateNum) + "/" + juce::String (video.rateDen);
    const auto seconds = juce::String (video.seconds);
    juce::StringArray arguments {
        "-f", "lavfi", "-i",
        "color=c=gray:s=320x180:r=" + rate + ":d=" + seconds
            + ",geq=lum='if(lt(X,240),if(mod(floor(N/pow(2,floor(X/20))),2),235,16),128)':cb=128:cr=128"
    };

    const juce::String soundCodec (video.sound);

    if (soundCodec.isNotEmpty())
    {
        const auto expression = sound == Sound::clicks
                                    ? juce::String ("0.9*sin(2*PI*3000*t)*lt(mod(t+0.25,0.5),0.002)")
                                    : juce::String ("0.5*sin(2*PI*1000*t)");
        arguments.addArray ({ "-f", "lavfi", "-i",
                              "aevalsrc='" + expression + "':s=" + juce::String (video.sampleRate) + ":d=" + seconds
                                  + ":c=stereo" });
    }

    arguments.addArray (juce::StringArray::fromTokens (video.videoCodec, " ", ""));

    if (soundCodec == "aac")
        arguments.addArray ({ "-c:a", "aac", "-b:a", "192k" });
    else if (soundCodec == "pcm")
        arguments.addArray ({ "-c:a", "pcm_s16le" });
    else
        arguments.add ("-an");

    arguments.addArray ({ "-f", juce::String (video.extension) == ".mov" ? "mov" : "mp4" });

    const auto key = arguments.joinIntoString ("|");
    const auto output = folder().getChildFile (juce::String (video.name) + "-"
                                               + juce::String::toHexString (key.hashCode64()) + video.extension);

    if (output.existsAsFile() || runFfmpeg (arguments, output))
        return output;

    return {};
}

std::vector<juce::File> hostileTimestamps (const juce::File& source, const juce::File& folder)
{
    std::vector<juce::File> files;

    // Fragmented, then every fragment's decode time (a 64-bit field) overwritten.
    const auto fragmented = folder.getChildFile ("fragmented.mp4");

    if (runFfmpeg ({ "-i", source.getFullPathName(), "-c", "copy", "-movflags",
                     "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4" },
                   fragmented))
    {
        const std::pair<const char*, uint64_t> decodeTimes[] = {
            { "near-positive-limit.mp4", (uint64_t) std::numeric_limits<int64_t>::max() - 20000 },
            { "beyond-2-to-the-62.mp4", (uint64_t) 1 << 62 },
            { "negative-limit.mp4", (uint64_t) std::numeric_limits<int64_t>::min() + 20000 },
        };

        for (const auto& [name, decodeTime] : decodeTimes)
        {
            juce::MemoryBlock bytes;
            fragmented.loadFileAsData (bytes);
            auto* data = static_cast<uint8_t*> (bytes.getData());

            for (size_t i = 4; i + 16 <= bytes.getSize(); ++i)
            {
                // 'tfdt', version 1: four bytes of version and flags, then the time.
                if (std::memcmp (data + i, "tfdt", 4) != 0 || data[i + 4] != 1)
                    continue;

                for (int b = 0; b < 8; ++b)
                    data[i + 8 + (size_t) b] = (uint8_t) (decodeTime >> (56 - 8 * b));
            }

            const auto file = folder.getChildFile (name);

            if (file.replaceWithData (bytes.getData(), bytes.getSize()))
                files.push_back (file);
        }
    }

    for (const auto* timescale : { "1", "2147483647" })
    {
        const auto file = folder.getChildFile (juce::String ("timescale-") + timescale + ".mp4");

        if (runFfmpeg ({ "-i", source.getFullPathName(), "-c", "copy", "-video_track_timescale", timescale, "-f", "mp4" }, file))
            files.push_back (file);
    }

    return files;
}

int frameNumberIn (const juce::Image& image)
{
    int number = 0;

    for (int bit = 0; bit < 12; ++bit)
    {
        const auto x = (20 * bit + 10) * image.getWidth() / 320;

        if (image.getPixelAt (x, image.getHeight() / 2).getBrightness() > 0.5f)
            number |= 1 << bit;
    }

    return number;
}

std::vector<double> clickOnsets (const float* samples, int count, double sampleRate)
{
    std::vector<double> onsets;
    const auto quiet = (int) (0.1 * sampleRate);
    int lastLoud = -quiet;

    for (int i = 0; i < count; ++i)
    {
        if (std::abs (samples[i]) > 0.45f)
        {
            // A click already sounding when the stretch begins has no onset in it.
            if (i - lastLoud >= quiet && i >= (int) (0.003 * sampleRate))
                onsets.push_back (i / sampleRate);

            lastLoud = i;
        }
    }

    return onsets;
}
} // namespace MediaFixtures
