/*
 * Makes and reads back test media by running the ffmpeg command as a child process. runFfmpeg
 * writes every file that ffmpeg produces, first to a randomly named sibling, then moves it into
 * place. make builds a gray, bar-coded video with optional click or tone sound and caches it under
 * a name hashed from its arguments. hostileTimestamps and badFiles derive rewritten, cut or
 * misnamed files from a source. referenceFrames and referenceClicks decode with ffmpeg and read
 * back bar codes, times and click onsets, so a player's output can be compared with them.
 */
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
    // One fixed folder under the temporary directory, shared by every test process; it is returned
    // whether or not createDirectory succeeded.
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
    // -nostdin keeps ffmpeg off the test's standard input, -v error keeps its messages to errors,
    // and -y lets it overwrite the partial file.
    juce::StringArray command { "ffmpeg", "-nostdin", "-v", "error", "-y" };
    command.addArray (arguments);
    command.add (partial.getFullPathName());

    juce::ChildProcess process;

    if (! process.start (command, 0))
        return false;

    // Waits up to 180 s; a run that does not finish is killed and counted as a failure.
    const auto finished = process.waitForProcessToFinish (180000);
    // existsAsFile also rejects an exit code of 0 that left no output.
    const auto ok = finished && process.getExitCode() == 0 && partial.existsAsFile();

    if (! finished)
        process.kill();

    if (! ok)
    {
        partial.deleteFile();
        return false;
    }

    // Success is whether the move succeeds; a failed move returns false and leaves the partial
    // file where it is.
    return partial.moveFileTo (output);
}

juce::File make (const Video& video, Sound sound)
{
    // The rate is written as a fraction ffmpeg reads exactly, e.g. rateNum 30000 and rateDen 1001
    // give "30000/1001".
    const auto rate = juce::String (video.rateNum) + "/" + juce::String (video.rateDen);
    const auto seconds = juce::String (video.seconds);
    // For X below 240, band b = floor(X/20) is 235 when bit b of frame index N is set and 16
    // otherwise; from X 240 on the picture is 128, and chroma 128 keeps it gray. E.g. N = 5
    // (binary 101) makes bands 0 and 2 bright.
    juce::StringArray arguments {
        "-f", "lavfi", "-i",
        "color=c=gray:s=320x180:r=" + rate + ":d=" + seconds
            + ",geq=lum='if(lt(X,240),if(mod(floor(N/pow(2,floor(X/20))),2),235,16),128)':cb=128:cr=128"
    };

    const juce::String soundCodec (video.sound);

    if (soundCodec.isNotEmpty())
    {
        // The click gate is open while mod(t+0.25, 0.5) < 0.002, i.e. for 2 ms from t = 0.25,
        // 0.75, 1.25 … s, where t+0.25 reaches a multiple of 0.5.
        const auto expression = sound == Sound::clicks
                                    ? juce::String ("0.9*sin(2*PI*3000*t)*lt(mod(t+0.25,0.5),0.002)")
                                    : juce::String ("0.5*sin(2*PI*1000*t)");
        arguments.addArray ({ "-f", "lavfi", "-i",
                              "aevalsrc='" + expression + "':s=" + juce::String (video.sampleRate) + ":d=" + seconds
                                  + ":c=stereo" });
    }

    // The codec arguments are split on spaces, so no single argument may contain one.
    arguments.addArray (juce::StringArray::fromTokens (video.videoCodec, " ", ""));

    // Any sound value other than "aac" or "pcm", including "", gives -an and so no sound track.
    if (soundCodec == "aac")
        arguments.addArray ({ "-c:a", "aac", "-b:a", "192k" });
    else if (soundCodec == "pcm")
        arguments.addArray ({ "-c:a", "pcm_s16le" });
    else
        arguments.add ("-an");

    // .mov gives the mov muxer; .mp4 and .m4v both give mp4.
    arguments.addArray ({ "-f", juce::String (video.extension) == ".mov" ? "mov" : "mp4" });

    // Every argument goes into the key, so any change of setting gives a different file name
    // instead of reusing an old fixture.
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

    // -c copy remuxes without re-encoding, into fragments whose tfdt decode times the loop below
    // rewrites.
    if (runFfmpeg ({ "-i", source.getFullPathName(), "-c", "copy", "-movflags",
                     "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4" },
                   fragmented))
    {
        // Each time is written as its unsigned 64-bit pattern; the negative one is int64 min +
        // 20000 in two's complement.
        const std::pair<const char*, uint64_t> decodeTimes[] = {
            { "near-positive-limit.mp4", (uint64_t) std::numeric_limits<int64_t>::max() - 20000 },
            { "beyond-2-to-the-62.mp4", (uint64_t) 1 << 62 },
            { "negative-limit.mp4", (uint64_t) std::numeric_limits<int64_t>::min() + 20000 },
        };

        for (const auto& [name, decodeTime] : decodeTimes)
        {
            juce::MemoryBlock bytes;
            // Each variant starts again from the unaltered fragmented file.
            fragmented.loadFileAsData (bytes);
            auto* data = static_cast<uint8_t*> (bytes.getData());

            // Starting at 4 leaves room for the box's size field before the type; the i + 16 bound
            // keeps type, version and flags, and the 8-byte time inside the data.
            for (size_t i = 4; i + 16 <= bytes.getSize(); ++i)
            {
                // 'tfdt', version 1: four bytes of version and flags, then the time.
                if (std::memcmp (data + i, "tfdt", 4) != 0 || data[i + 4] != 1)
                    continue;

                // Big-endian: b = 0 writes the top byte (shift 56), b = 7 the lowest.
                for (int b = 0; b < 8; ++b)
                    data[i + 8 + (size_t) b] = (uint8_t) (decodeTime >> (56 - 8 * b));
            }

            const auto file = folder.getChildFile (name);

            // Only variants that were written are returned.
            if (file.replaceWithData (bytes.getData(), bytes.getSize()))
                files.push_back (file);
        }
    }

    for (const auto* timescale : { "1", "2147483647" })
    {
        const auto file = folder.getChildFile (juce::String ("timescale-") + timescale + ".mp4");

        // -video_track_timescale sets the video track's ticks per second while copying the streams
        // unchanged.
        if (runFfmpeg ({ "-i", source.getFullPathName(), "-c", "copy", "-video_track_timescale", timescale, "-f", "mp4" }, file))
            files.push_back (file);
    }

    return files;
}

std::vector<ReferenceFrame> referenceFrames (const juce::File& file)
{
    // Every picture is scaled to this size in gray, one byte per pixel, which frameBytes below
    // relies on.
    constexpr int width = 320, height = 180;
    // Fresh names, so concurrent calls never share temporaries.
    const auto raw = folder().getNonexistentChildFile ("reference", ".gray", false);
    const auto times = folder().getNonexistentChildFile ("reference", ".txt", false);

    // One decoding, two outputs: the pictures, and their exact times in the stream's own time
    // base (framecrc's "#tb" header and pts column), in the same order.
    const auto ok = runFfmpeg ({ "-i", file.getFullPathName(), "-an", "-filter_complex",
                                 "[0:v]scale=320:180:flags=neighbor,format=gray,split[a][b]", "-map", "[b]",
                                 "-fps_mode", "passthrough", "-enc_time_base", "-1", "-f", "framecrc",
                                 times.getFullPathName(), "-map", "[a]", "-fps_mode", "passthrough", "-f",
                                 "rawvideo" },
                               raw);

    juce::MemoryBlock pixels;
    juce::StringArray lines;

    if (ok)
    {
        raw.loadFileAsData (pixels);
        lines.addLines (times.loadFileAsString());
    }

    // The temporaries are deleted whether or not ffmpeg succeeded.
    raw.deleteFile();
    times.deleteFile();

    double tick = 0.0;
    std::vector<double> starts;

    for (const auto& line : lines)
    {
        if (line.startsWith ("#tb 0:"))
        {
            const auto fraction = line.fromFirstOccurrenceOf (":", false, false).trim();
            // "#tb 0: num/den" gives stream 0's time base; tick is its length in seconds, e.g.
            // 1/25 gives 0.04.
            tick = fraction.upToFirstOccurrenceOf ("/", false, false).getDoubleValue()
                   / fraction.fromFirstOccurrenceOf ("/", false, false).getDoubleValue();
        }
        else if (line.startsWith ("0,"))
        {
            // Lines for stream 0 begin "0,"; field 2 is the pts, and times tick it gives seconds,
            // e.g. pts 12 at 1/25 gives 0.48 s.
            starts.push_back (juce::StringArray::fromTokens (line, ",", "")[2].trim().getLargeIntValue() * tick);
        }
    }

    const auto frameBytes = (size_t) (width * height);

    // Everything is rejected when no time base was read, no frame was listed, or the raw bytes are
    // not exactly one 320 × 180 picture per timed line.
    if (tick <= 0.0 || starts.empty() || pixels.getSize() != starts.size() * frameBytes)
        return {};

    std::vector<ReferenceFrame> frames;
    const auto* bytes = static_cast<const uint8_t*> (pixels.getData());

    for (size_t i = 0; i < starts.size(); ++i)
    {
        int number = 0;

        for (int bit = 0; bit < 12; ++bit)
            if (bytes[i * frameBytes + (size_t) (height / 2 * width + 20 * bit + 10)] > 128)
                number |= 1 << bit;

        // Times and pictures are paired by position, so both outputs of the split must come out in
        // the same order.
        frames.push_back ({ starts[i], number });
    }

    return frames;
}

std::vector<double> referenceClicks (const juce::File& file, int sampleRate)
{
    const auto raw = folder().getNonexistentChildFile ("reference", ".f32", false);

    // Downmixed to one channel at the requested rate and written as raw little-endian 32-bit
    // floats.
    if (! runFfmpeg ({ "-i", file.getFullPathName(), "-vn", "-ac", "1", "-ar", juce::String (sampleRate), "-f", "f32le" }, raw))
        return {};

    juce::MemoryBlock samples;
    raw.loadFileAsData (samples);
    raw.deleteFile();
    // The sample count is the byte count divided by four; a trailing partial sample is dropped.
    return clickOnsets (static_cast<const float*> (samples.getData()), (int) (samples.getSize() / sizeof (float)),
                        (double) sampleRate);
}

int frameNumberIn (const juce::Image& image)
{
    int number = 0;

    for (int bit = 0; bit < 12; ++bit)
    {
        // Band centres are scaled from the 320-pixel layout to the image's width: at width 640,
        // bit 3's centre 70 becomes x = 140.
        const auto x = (20 * bit + 10) * image.getWidth() / 320;

        // Brightness above 0.5 tells the 235 bands from the 16 ones.
        if (image.getPixelAt (x, image.getHeight() / 2).getBrightness() > 0.5f)
            number |= 1 << bit;
    }

    return number;
}

std::vector<double> clickOnsets (const float* samples, int count, double sampleRate)
{
    std::vector<double> onsets;
    // quiet is 0.1 s of samples: a loud sample starts a new onset only after that long since the
    // last loud one. At 48000 Hz that is 4800 samples, so the loud samples of one 2 ms click
    // (about 96) give one onset, and the next click, 24000 samples later, gives another.
    const auto quiet = (int) (0.1 * sampleRate);
    // Starting at -quiet lets a click early in the stretch count, subject to the 3 ms rule.
    int lastLoud = -quiet;

    for (int i = 0; i < count; ++i)
    {
        // A threshold of 0.45 on the absolute value catches both half-waves of the 0.9 click.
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

namespace
{
juce::File patchedHugeMjpeg (const juce::File& folder)
{
    // ffmpeg refuses to make a 16384 × 16384 picture, so a small one is relabelled.
    const auto small = folder.getChildFile ("small.mov");

    if (! runFfmpeg ({ "-f", "lavfi", "-i", "color=c=gray:s=64x64:r=25:d=0.2", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p",
                       "-f", "mov" },
                     small))
        return {};

    juce::MemoryBlock bytes;
    small.loadFileAsData (bytes);
    auto* data = static_cast<uint8_t*> (bytes.getData());
    const auto size = bytes.getSize();
    // Writes a 16-bit value big-endian, high byte first.
    const auto put16 = [&] (size_t at, int value)
    {
        data[at] = (uint8_t) (value >> 8);
        data[at + 1] = (uint8_t) value;
    };

    for (size_t i = 0; i + 80 < size; ++i)
    {
        // In a version 0 track header, offsets 76 and 80 after the type hold the integer parts of
        // its 16.16 width and height.
        if (std::memcmp (data + i, "tkhd", 4) == 0)
        {
            put16 (i + 4 + 76, 16384);
            put16 (i + 4 + 80, 16384);
        }
        else if (std::memcmp (data + i, "jpeg", 4) == 0 && i >= 4 && data[i - 1] != 0xff)
        {
            put16 (i + 28, 16384);
            put16 (i + 30, 16384);
        }
        else if (data[i] == 0xff && data[i + 1] == 0xc0)
        {
            put16 (i + 5, 16384);
            put16 (i + 7, 16384);
        }
    }

    const auto huge = folder.getChildFile ("huge.mov");
    huge.replaceWithData (bytes.getData(), bytes.getSize());
    return huge;
}

/** The source rewritten with its index at the end, then cut just past the index's start. */
juce::File truncatedCopy (const juce::File& source, const juce::File& folder)
{
    const auto whole = folder.getChildFile ("whole.mp4");

    // A plain mp4 remux with no faststart flag writes its moov index after the media data.
    if (! runFfmpeg ({ "-i", source.getFullPathName(), "-c", "copy", "-f", "mp4" }, whole))
        return {};

    juce::MemoryBlock bytes;
    whole.loadFileAsData (bytes);
    size_t moovAt = 0;

    // The last match wins; moovAt is the box's start, the size field 4 bytes before the type.
    for (size_t i = 4; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp (static_cast<const char*> (bytes.getData()) + i, "moov", 4) == 0)
            moovAt = i - 4;

    // A moov in the first half, or none found (moovAt stays 0), gives an empty File.
    if (moovAt <= bytes.getSize() / 2)
        return {};   // the index should come after the media data

    const auto truncated = folder.getChildFile ("truncated.mp4");
    // Keeps the media data and the first 100 bytes of the index box.
    truncated.replaceWithData (bytes.getData(), moovAt + 100);
    return truncated;
}
} // namespace

std::vector<juce::File> badFiles (const juce::File& source, const juce::File& folder)
{
    std::vector<juce::File> files;

    const auto zero = folder.getChildFile ("zero.mp4");
    zero.create();
    files.push_back (zero);

    files.push_back (truncatedCopy (source, folder));

    // Fixed seed 42, so the random file holds the same bytes on every run.
    juce::MemoryBlock noise (200000);
    juce::Random random (42);

    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    const auto randomBytes = folder.getChildFile ("random.mov");
    randomBytes.replaceWithData (noise.getData(), noise.getSize());
    files.push_back (randomBytes);

    const auto text = folder.getChildFile ("notes.m4v");
    text.replaceWithText ("These are not the frames you are looking for.\n");
    files.push_back (text);

    const auto folderMov = folder.getChildFile ("x.mov");
    folderMov.createDirectory();
    files.push_back (folderMov);

    const auto soundOnly = folder.getChildFile ("sound.m4v");
    // Every entry is pushed even when making it failed (as an empty File), so the list always has
    // the same twelve entries in the same order.
    files.push_back (runFfmpeg ({ "-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", "-f", "mp4" }, soundOnly) ? soundOnly
                                                                                                            : juce::File());

    const auto coverArt = folder.getChildFile ("cover.m4v");
    const auto cover = folder.getChildFile ("cover.png");
    // The cover file is only attempted once the still picture exists, since && stops at the first
    // failure; attached_pic marks the png stream as cover art.
    const auto madeCover = runFfmpeg ({ "-f", "lavfi", "-i", "color=red:s=64x64", "-frames:v", "1", "-f", "image2" }, cover)
                        && runFfmpeg ({ "-f", "lavfi", "-i", "sine=d=1", "-i", cover.getFullPathName(), "-map", "0", "-map",
                                        "1", "-c:a", "aac", "-c:v", "png", "-disposition:v:0", "attached_pic", "-f", "mp4" },
                                      coverArt);
    files.push_back (madeCover ? coverArt : juce::File());

    const auto wide = folder.getChildFile ("wide.mov");
    files.push_back (runFfmpeg ({ "-f", "lavfi", "-i", "color=c=gray:s=8200x16:r=25:d=0.2", "-c:v", "mjpeg", "-pix_fmt",
                                  "yuvj420p", "-f", "mov" },
                                wide)
                         ? wide
                         : juce::File());

    files.push_back (patchedHugeMjpeg (folder));

    // Playable media of other kinds under a video's name: a project's reference must not be
    // able to make the plug-in read a transport stream, or follow a playlist to other files.
    const auto transport = folder.getChildFile ("transport.mov");
    files.push_back (runFfmpeg ({ "-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=1", "-c:v", "libx264", "-f", "mpegts" },
                                transport)
                         ? transport
                         : juce::File());

    const auto playlist = folder.getChildFile ("playlist.m4v");
    // A playlist whose only entry is source's full path.
    playlist.replaceWithText ("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + source.getFullPathName()
                              + "\n#EXT-X-ENDLIST\n");
    files.push_back (playlist);

    // Not created here; it is always the last entry.
    files.push_back (folder.getChildFile ("missing.mov"));
    return files;
}
} // namespace MediaFixtures
