/*
 * Writes a hit list as CSV text and reads such text back into a list. Each row holds timecode,
 * host seconds, name, kind and colour. write turns video time into host time through the lock
 * anchor's offset. read splits each line with fieldsOf and takes the time from the timecode
 * column, or else from host seconds through the inverse offset. It then places each hit with
 * Cues::place and counts what was added, merged or refused.
 */
#include "cues/HitsCsv.h"

#include "cues/HitTimecode.h"

#include <cmath>

namespace HitsCsv
{
namespace
{
juce::String quoted (const juce::String& field)
{
    // A field is quoted when it holds a comma, a quote or a line break, or has spaces at either
    // end, which an unquoted reader would trim. Inner quotes are doubled: say "go" becomes "say
    // ""go""".
    if (! field.containsAnyOf (",\"\r\n") && field == field.trim())
        return field;

    return "\"" + field.replace ("\"", "\"\"") + "\"";
}

/** A number and nothing else ("12.5", "-3"); nothing for other text. */
std::optional<double> numberIn (const juce::String& text)
{
    const auto t = text.trim();

    if (t.isEmpty() || ! t.containsOnly ("0123456789+-.eE") || ! t.containsAnyOf ("0123456789"))
        return std::nullopt;

    const auto value = t.getDoubleValue();
    return std::isfinite (value) ? std::optional<double> (value) : std::nullopt;
}
} // namespace

juce::String write (const Cues::HitList& hits, double fps, const Timecode::Start& start, const LockAnchor& anchor)
{
    juce::String text ("timecode,host_seconds,name,kind,colour\n");

    for (const auto& hit : hits)
    {
        // With the anchor at host 10 s and video 2 s, a hit at video 5 s is written as host 13 s.
        const auto hostSeconds = anchor.hostTime + (hit.videoTime - anchor.videoTime);
        text << HitTimecode::of (hit.videoTime, fps, start) << ','
             << juce::String (hostSeconds, 6) << ','
             << quoted (hit.name) << ','
             << Cues::keyOf (hit.kind) << ','
             << Cues::keyOf (hit.colour) << '\n';
    }

    return text;
}

juce::StringArray fieldsOf (const juce::String& line)
{
    juce::StringArray fields;
    juce::String field;
    bool inQuotes = false;

    // A quote switches quoted mode on or off wherever it stands, and commas count as separators
    // only outside quotes. So a,"b,""c""",d splits into a, b,"c" and d.
    for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (inQuotes)
        {
            if (c == '"')
            {
                // At the last character this reads the terminator, which is not a quote, so a
                // closing quote at the end of the line just ends the quoted mode.
                if (*(p + 1) == '"')
                {
                    field << '"';
                    ++p;
                }
                else
                {
                    inQuotes = false;
                }
            }
            else
            {
                field << juce::String::charToString (c);
            }
        }
        else if (c == '"')
        {
            inQuotes = true;
        }
        else if (c == ',')
        {
            fields.add (field);
            field.clear();
        }
        else
        {
            field << juce::String::charToString (c);
        }
    }

    // The field after the last comma is always added, so a line with no comma yields one field.
    fields.add (field);
    return fields;
}

ReadResult read (const juce::String& text, Cues::HitList& hits, double fps, const Timecode::Start& start,
                 const LockAnchor& anchor, double duration)
{
    ReadResult result;
    juce::StringArray lines;
    lines.addLines (text);

    for (const auto& line : lines)
    {
        if (line.trim().isEmpty())
            continue;

        const auto fields = fieldsOf (line);

        Cues::Hit hit;
        // A StringArray index past the end gives an empty string, so a short row leaves the
        // missing fields empty rather than failing.
        std::optional<double> time = HitTimecode::parse (fields[0], fps, start);

        if (! time.has_value())
            if (const auto hostSeconds = numberIn (fields[1]))
                time = *hostSeconds - anchor.hostTime + anchor.videoTime;

        if (! time.has_value())
        {
            // The column names, or a line naming no time at all.
            if (! fields[0].trim().equalsIgnoreCase ("timecode"))
                ++result.refused;

            continue;
        }

        hit.videoTime = *time;
        hit.name = fields[2].trim();
        Cues::kindFrom (fields[3], hit.kind);
        Cues::colourFrom (fields[4], hit.colour);

        // place decides the outcome, so rows on the same picture merge into one hit and rows
        // outside the video are refused.
        switch (Cues::place (hits, hit, fps, duration))
        {
            case Cues::Placed::added:  ++result.added; break;
            case Cues::Placed::merged: ++result.merged; break;
            case Cues::Placed::outside:
            case Cues::Placed::noVideo:
            case Cues::Placed::full:   ++result.refused; break;
        }
    }

    return result;
}
} // namespace HitsCsv
