/*
 * midiFile and csv take the markers by value, and each sorts its copy by host time before
 * rendering it. The sort is stable, so markers at the same time keep their given order. write
 * picks one of them by the file's lower-cased extension and puts the bytes in place through a
 * temporary file. Any other extension is refused before anything is written.
 */
#include "analysis/Markers.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace Markers
{
namespace
{
void sortByTime (std::vector<Marker>& markers)
{
    std::stable_sort (markers.begin(), markers.end(),
                      [] (const Marker& a, const Marker& b) { return a.hostSeconds < b.hostSeconds; });
}

juce::String quoted (const juce::String& field)
{
    // A field with a comma, quote or line break is wrapped in quotes with each inner quote
    // doubled: she said "hi" becomes "she said ""hi""".
    if (! field.containsAnyOf (",\"\n\r"))
        return field;

    return "\"" + field.replace ("\"", "\"\"") + "\"";
}
} // namespace

juce::MemoryBlock midiFile (std::vector<Marker> markers)
{
    sortByTime (markers);

    // A tempo of 500000 microseconds per quarter is 120 BPM, so a second is 1920 ticks: a marker
    // at 1.25 s lands on tick 2400.
    constexpr double ticksPerSecond = ticksPerQuarter * 2.0;   // 120 BPM: two quarters a second
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);

    for (const auto& marker : markers)
    {
        // The negated comparison also drops NaN, since NaN >= 0 is false.
        if (! (marker.hostSeconds >= 0.0) || ! std::isfinite (marker.hostSeconds))
            continue;

        const auto text = marker.name.isNotEmpty() ? marker.name : marker.kind + " " + marker.timecode;
        // Meta event type 6 is the MIDI marker event.
        track.addEvent (juce::MidiMessage::textMetaEvent (6, text), std::round (marker.hostSeconds * ticksPerSecond));
    }

    // This runs before the sequence is added to the file.
    track.updateMatchedPairs();

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (track);

    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    file.writeTo (out, 1);
    out.flush();
    return bytes;
}

juce::String csv (std::vector<Marker> markers)
{
    sortByTime (markers);
    juce::String text ("timecode,host seconds,kind,name\n");

    for (const auto& marker : markers)
        text << quoted (marker.timecode) << "," << juce::String (marker.hostSeconds, 6) << "," << quoted (marker.kind)
             << "," << quoted (marker.name) << "\n";

    return text;
}

juce::String write (const std::vector<Marker>& markers, const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();

    if (extension != ".mid" && extension != ".midi" && extension != ".csv")
        return "markers are written as .mid or .csv, not \"" + file.getFileName() + "\"";

    juce::MemoryBlock bytes;

    // The CSV text goes out as UTF-8 bytes with no byte-order mark.
    if (extension == ".csv")
    {
        const auto text = csv (markers);
        bytes.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    else
    {
        bytes = midiFile (markers);
    }

    // Written whole beside it and moved into place, so a failure leaves no half file.
    juce::TemporaryFile temporary (file);

    if (! temporary.getFile().replaceWithData (bytes.getData(), bytes.getSize()) || ! temporary.overwriteTargetFileWithTemporary())
        return "could not write \"" + file.getFullPathName() + "\"";

    return {};
}
} // namespace Markers
