/*
 * Turns video and host times into the header's readouts and typed host times back into seconds.
 * Times become whole picture indices at the video's rate, and pictures are converted to timecode
 * frames when the file's counting base differs from the rate's base. Timecode labels then come
 * from Timecode::fromFrameNumber. Without a start timecode or a usable rate, every function falls
 * back to plain Timecode::format text or field parsing.
 */
#include "plugin/VideoTimecode.h"

#include <cmath>

namespace VideoTimecode
{
namespace
{
/** Far less than a frame, far more than the rounding of a time that lies on a frame's start. */
constexpr double onFrameTolerance = 1.0e-6;

/** Timecode frames per picture: 1 unless the file counts at another base than its rate. */
juce::int64 timecodeFrames (juce::int64 pictures, double fps, const Timecode::Start& start)
{
    const auto rateBase = Timecode::countingBase (fps);

    if (rateBase <= 0 || rateBase == start.base)
        return pictures;

    // Example: a 24 fps rate counted at base 48 turns 10 pictures into 20 frames; integer division
    // truncates when the bases do not divide evenly.
    return pictures * start.base / rateBase;
}

juce::int64 picturesFor (juce::int64 timecodeFrames, double fps, const Timecode::Start& start)
{
    const auto rateBase = Timecode::countingBase (fps);

    if (rateBase <= 0 || rateBase == start.base)
        return timecodeFrames;

    // Inverse of timecodeFrames: 20 frames at base 48 for a 24 fps rate give 10 pictures.
    return timecodeFrames * rateBase / start.base;
}

juce::int64 wholeFrames (double seconds, double fps)
{
    // The tolerance keeps a time that lies on a frame's start, but is rounded just below it, from
    // falling into the previous frame.
    const auto frames = std::floor (seconds * fps + onFrameTolerance);
    // Huge products are clamped before the integer conversion, and NaN or infinity gives frame 0.
    return std::isfinite (frames) ? (juce::int64) juce::jlimit (-1.0e15, 1.0e15, frames) : 0;
}

bool usable (double fps) { return fps > 0.0 && std::isfinite (fps); }
} // namespace

juce::int64 frameIndex (double videoSeconds, double fps)
{
    // Negative, zero and non-finite times all map to the first picture.
    if (! usable (fps) || ! std::isfinite (videoSeconds) || videoSeconds <= 0.0)
        return 0;

    return wholeFrames (videoSeconds, fps);
}

juce::String ofPicture (double videoSeconds, double fps, const Timecode::Start& start)
{
    if (! start.isPresent() || ! usable (fps))
        return Timecode::format (std::isfinite (videoSeconds) && videoSeconds > 0.0 ? videoSeconds : 0.0, fps);

    // The start frame is added after conversion, so the label counts on from the file's own first
    // label.
    const auto frame = start.frame + timecodeFrames (frameIndex (videoSeconds, fps), fps, start);
    return Timecode::fromFrameNumber (frame, start.base, start.dropFrame);
}

juce::String readout (Readout mode, double videoSeconds, double fps, const Timecode::Start& start)
{
    switch (mode)
    {
        case Readout::feetAndFrames:
        {
            const auto index = frameIndex (videoSeconds, fps);
            // Example: index 37 shows as "2+05", that is two 16-frame feet and five frames.
            return juce::String (index / 16) + "+" + juce::String (index % 16).paddedLeft ('0', 2);
        }

        case Readout::seconds:
            // Shown with three decimals, and non-positive or non-finite times show as 0.
            return juce::String (std::isfinite (videoSeconds) && videoSeconds > 0.0 ? videoSeconds : 0.0, 3);

        case Readout::timecode:
            break;
    }

    return ofPicture (videoSeconds, fps, start);
}

juce::String readoutCaption (Readout mode)
{
    switch (mode)
    {
        case Readout::feetAndFrames: return "FEET+FRAMES";
        case Readout::seconds:       return "SECONDS";
        case Readout::timecode:      break;
    }

    return "TIMECODE";
}

juce::String ofHostTime (double hostSeconds, double fps, const Timecode::Start& start)
{
    // The raw time is passed on, so Timecode::format turns a negative or non-finite time into 0.
    if (! start.isPresent() || ! usable (fps) || ! std::isfinite (hostSeconds))
        return Timecode::format (hostSeconds, fps);

    // No start frame is added: the host time is labelled counting from 00:00:00:00 at the file's
    // base.
    return Timecode::fromFrameNumber (timecodeFrames (wholeFrames (hostSeconds, fps), fps, start),
                                      start.base, start.dropFrame);
}

double parseFields (const juce::String& text, double fps)
{
    const auto trimmed = text.trim();

    // Text without ":" or ";" is plain seconds, so "12.5" reads as 12.5.
    if (! trimmed.containsAnyOf (":;"))
        return trimmed.getDoubleValue();

    const auto tokens = juce::StringArray::fromTokens (trimmed, ":;", "");
    const auto n = tokens.size();
    const auto field = [&] (int fromRight)
    {
        const auto i = n - 1 - fromRight;
        // Fields missing on the left count as 0, so "3:12" is 3 seconds and 12 frames.
        return i >= 0 ? tokens[i].getDoubleValue() : 0.0;
    };

    const auto frames = field (0), secs = field (1), mins = field (2), hours = field (3);
    // Example: "1:02:03:12" at 24 fps gives 3600 + 120 + 3 + 0.5 = 3723.5 seconds; without a
    // usable rate the frames are dropped.
    return (usable (fps) ? frames / fps : 0.0) + (secs + (hours * 3600.0 + mins * 60.0));
}

double parseHostTime (const juce::String& text, double fps, const Timecode::Start& start)
{
    if (start.isPresent() && usable (fps))
    {
        // Short entries ("12:05", "1:00:00:00") are read as the right-hand fields of a label.
        auto fields = juce::StringArray::fromTokens (text.trim(), ":;.", "");

        // "." is a separator here, but not in parseFields, so one or more than three separators
        // fall through to it.
        if (fields.size() >= 2 && fields.size() <= 4)
        {
            // Example: "12:05" becomes "00:00:12:05", with "0" for each missing field on the left.
            while (fields.size() < 4)
                fields.insert (0, "0");

            juce::String label;

            for (int i = 0; i < 4; ++i)
                label << (i == 0 ? "" : (i == 3 && start.dropFrame ? ";" : ":")) << fields[i].trim().paddedLeft ('0', 2);

            // A label toFrameNumber rejects, such as one with frames above the base or one
            // drop-frame skips, falls back to parseFields.
            if (const auto frame = Timecode::toFrameNumber (label, start.base, start.dropFrame))
                return (double) picturesFor (*frame, fps, start) / fps;
        }
    }

    return parseFields (text, fps);
}

double spotSeconds (double fps, const Timecode::Start& start)
{
    if (! start.isPresent() || ! usable (fps))
        return 0.0;

    // Example: start frame 86400 at base 24 and a 24 fps rate gives 3600 seconds.
    return (double) picturesFor (start.frame, fps, start) / fps;
}
} // namespace VideoTimecode
