#include "plugin/Timecode.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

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
namespace
{
constexpr int secondsPerDay = 24 * 60 * 60;

/** Labels skipped at the start of each minute not divisible by ten: 2 at 30, 4 at 60. */
int droppedPerMinute (int base)
{
    return base / 15;
}

/** The value of a field of one to nine ASCII digits; -1 for anything else (other scripts'
    digits, signs, spaces or bytes of other characters). */
juce::int64 fieldValue (const std::string& field)
{
    if (field.empty() || field.size() > 9)
        return -1;

    juce::int64 value = 0;

    for (const auto c : field)
    {
        if (c < '0' || c > '9')
            return -1;

        value = value * 10 + (c - '0');
    }

    return value;
}
} // namespace

int countingBase (double fps)
{
    if (! std::isfinite (fps))
        return 0;

    for (const auto base : { 24, 25, 30, 48, 50, 60 })
    {
        const auto nominal = (double) base;
        const auto slowed = nominal * 1000.0 / 1001.0;

        if (std::abs (fps - nominal) <= 0.1 || std::abs (fps - slowed) <= slowed * 0.001)
            return base;
    }

    return 0;
}

bool hasDropFrame (int base)
{
    return base == 30 || base == 60;
}

juce::int64 framesPerDay (int base, bool dropFrame)
{
    if (base < 1 || (dropFrame && ! hasDropFrame (base)))
        return 0;

    const auto whole = (juce::int64) base * secondsPerDay;

    // Nine of every ten minutes lose their first labels: 24 * 6 * 9 such minutes a day.
    return dropFrame ? whole - (juce::int64) droppedPerMinute (base) * 24 * 6 * 9 : whole;
}

juce::String fromFrameNumber (juce::int64 frame, int base, bool dropFrame)
{
    const auto day = framesPerDay (base, dropFrame);

    if (day <= 0)
        return {};

    auto count = ((frame % day) + day) % day;

    if (dropFrame)
    {
        // Back to the label's place in a count that skips nothing: every ten minutes hold
        // nine minutes that dropped labels, and within them each minute after the first.
        const auto dropped = (juce::int64) droppedPerMinute (base);
        const auto perMinute = (juce::int64) base * 60 - dropped;
        const auto perTenMinutes = (juce::int64) base * 600 - 9 * dropped;
        const auto tens = count / perTenMinutes;
        const auto within = count % perTenMinutes;

        count += 9 * dropped * tens;

        if (within > dropped)
            count += dropped * ((within - dropped) / perMinute);
    }

    const auto frames = count % base;
    const auto seconds = count / base;

    return twoDigits (seconds / 3600) + ":" + twoDigits ((seconds / 60) % 60) + ":" + twoDigits (seconds % 60)
           + (dropFrame ? ";" : ":") + twoDigits (frames);
}

std::optional<juce::int64> toFrameNumber (const juce::String& text, int base, bool dropFrame)
{
    if (framesPerDay (base, dropFrame) <= 0)
        return std::nullopt;

    // Hours, minutes and seconds are separated by ':'; the frames by any of the four.
    const auto utf8 = text.toStdString();
    const auto last = utf8.find_last_of (":;.,");

    if (last == std::string::npos || utf8.substr (0, last).find_first_of (";.,") != std::string::npos)
        return std::nullopt;

    juce::int64 fields[4] {};
    size_t from = 0;

    for (int i = 0; i < 4; ++i)
    {
        const auto end = i < 3 ? utf8.find_first_of (":;.,", from) : utf8.size();

        if (end == std::string::npos || (i == 2 && end != last))
            return std::nullopt;

        fields[i] = fieldValue (utf8.substr (from, end - from));

        if (fields[i] < 0)
            return std::nullopt;

        from = end + 1;
    }

    const auto [hours, minutes, seconds, frames] = fields;

    if (hours >= 24 || minutes >= 60 || seconds >= 60 || frames >= base)
        return std::nullopt;

    const auto totalMinutes = hours * 60 + minutes;
    auto frame = (totalMinutes * 60 + seconds) * base + frames;

    if (dropFrame)
    {
        const auto dropped = (juce::int64) droppedPerMinute (base);

        if (seconds == 0 && frames < dropped && minutes % 10 != 0)
            return std::nullopt;

        frame -= dropped * (totalMinutes - totalMinutes / 10);
    }

    return frame;
}
} // namespace Timecode
