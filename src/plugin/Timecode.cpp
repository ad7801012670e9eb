#include "plugin/Timecode.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace Timecode
{
namespace
{
juce::String twoDigits (juce::int64 value)
{
    return juce::String (value).paddedLeft ('0', 2);
}
} // namespace

juce::String format (double seconds, double fps)
{
    if (! std::isfinite (seconds) || seconds < 0.0)
        seconds = 0.0;

    // The whole-second count is a signed 32-bit number. Later times (over 68 years) show the
    // last second it can hold, with frame 0, instead of wrapping round to a small time.
    constexpr auto maxSeconds = static_cast<double> (std::numeric_limits<int32_t>::max());

    if (seconds >= maxSeconds)
        seconds = maxSeconds;

    const auto total = static_cast<int32_t> (seconds);
    const auto hours = total / 3600;
    const auto minutes = (total / 60) % 60;
    const auto secs = total % 60;

    auto text = twoDigits (hours) + ":" + twoDigits (minutes) + ":" + twoDigits (secs);

    // A rate that is not a number or infinite counts as unknown, like 0.
    if (! (fps > 0.0) || ! std::isfinite (fps))
        return text;

    // Computed in double so that no rate can overflow the integer conversion. Rates below
    // 0.5 fps have no valid frame number above 0, so their frame field stays at 00.
    constexpr double maxFrame = 1.0e15;
    const auto nearestFrame = std::round ((seconds - static_cast<double> (total)) * fps);
    const auto lastFrame = juce::jlimit (0.0, maxFrame, std::round (fps) - 1.0);
    const auto frames = nearestFrame < 0.0 ? 0.0 : std::min (nearestFrame, lastFrame);

    return text + ":" + twoDigits (static_cast<juce::int64> (frames));
}
} // namespace Timecode

namespace Timecode
{
// Counting with a file's own timecode; filled in with its tests.
int countingBase (double) { return 0; }
bool hasDropFrame (int) { return false; }
juce::int64 framesPerDay (int, bool) { return 0; }
juce::String fromFrameNumber (juce::int64, int, bool) { return {}; }
std::optional<juce::int64> toFrameNumber (const juce::String&, int, bool) { return std::nullopt; }
} // namespace Timecode
