#include "engine/ffmpeg/FileTimecode.h"

extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/intreadwrite.h>
}

#include <optional>

namespace
{
// The sample description after its data reference index: 4 reserved bytes, then flags,
// timescale and frame duration (32-bit big-endian each) and the number of frames (8 bits).
constexpr int tmcdFlagsAt = 4, tmcdTimescaleAt = 8, tmcdDurationAt = 12, tmcdFramesAt = 16;
constexpr uint32_t tmcdDropFrame = 1;

bool isTimecodeTrack (const AVStream& stream)
{
    return stream.codecpar->codec_type == AVMEDIA_TYPE_DATA
           && stream.codecpar->codec_tag == MKTAG ('t', 'm', 'c', 'd');
}

/** The first 32-bit number of the track's first sample; nothing when it cannot be read. */
std::optional<uint32_t> firstSample (AVFormatContext& format, AVStream& track)
{
    auto* pb = format.pb;

    if (pb == nullptr || avformat_index_get_entries_count (&track) < 1)
        return std::nullopt;

    const auto* entry = avformat_index_get_entry (&track, 0);
    const auto size = avio_size (pb);

    if (entry == nullptr || entry->pos < 0 || entry->size < 4 || (size >= 0 && entry->pos > size - 4))
        return std::nullopt;

    const auto resume = avio_tell (pb);

    if (resume < 0 || avio_seek (pb, entry->pos, SEEK_SET) != entry->pos)
        return std::nullopt;

    uint8_t bytes[4] {};
    const auto got = avio_read (pb, bytes, (int) sizeof (bytes));

    // The demuxer seeks to each sample it reads; putting the position back keeps it from
    // depending on that.
    avio_seek (pb, resume, SEEK_SET);

    if (got != (int) sizeof (bytes))
        return std::nullopt;

    return AV_RB32 (bytes);
}

/** The track's verdict; nothing when its description or first sample cannot be read, so that
    the tags are asked. */
std::optional<Timecode::Start> fromTrack (AVFormatContext& format, AVStream& track, int videoBase)
{
    const auto* parameters = track.codecpar;

    if (parameters->extradata == nullptr || parameters->extradata_size <= tmcdFramesAt)
        return std::nullopt;

    const auto* description = parameters->extradata;
    const auto dropFrame = (AV_RB32 (description + tmcdFlagsAt) & tmcdDropFrame) != 0;
    const auto timescale = AV_RB32 (description + tmcdTimescaleAt);
    const auto duration = AV_RB32 (description + tmcdDurationAt);
    const int base = description[tmcdFramesAt];

    const auto frame = firstSample (format, track);

    if (! frame.has_value())
        return std::nullopt;

    // A rate the description states must count at its own number of frames.
    const auto statedRateAgrees = timescale == 0 || duration == 0
                                  || Timecode::countingBase ((double) timescale / duration) == base;

    if (base != Timecode::countingBase ((double) base) || base != videoBase || ! statedRateAgrees
        || (dropFrame && ! Timecode::hasDropFrame (base))
        || (juce::int64) *frame >= Timecode::framesPerDay (base, dropFrame))
        return Timecode::Start {};

    return Timecode::Start { (juce::int64) *frame, base, dropFrame };
}

Timecode::Start fromTag (const char* text, int videoBase)
{
    const auto label = juce::String::fromUTF8 (text).trim();
    const auto last = label.lastIndexOfAnyOf (":;.,");
    const auto dropFrame = last >= 0 && label[last] != ':';

    if (const auto frame = Timecode::toFrameNumber (label, videoBase, dropFrame))
        return { *frame, videoBase, dropFrame };

    return {};
}

const char* tagOf (const AVDictionary* metadata)
{
    const auto* entry = av_dict_get (metadata, "timecode", nullptr, 0);
    return entry != nullptr ? entry->value : nullptr;
}
} // namespace

namespace FileTimecode
{
Timecode::Start read (AVFormatContext& format, const AVStream& video, double fps)
{
    const auto videoBase = Timecode::countingBase (fps);
    AVStream* track = nullptr;

    for (unsigned i = 0; i < format.nb_streams && track == nullptr; ++i)
        if (isTimecodeTrack (*format.streams[i]))
            track = format.streams[i];

    if (track != nullptr)
        if (const auto start = fromTrack (format, *track, videoBase))
            return *start;

    for (const auto* metadata : { video.metadata, track != nullptr ? track->metadata : nullptr, format.metadata })
        if (const auto* text = tagOf (metadata))
            return fromTag (text, videoBase);

    return {};
}
} // namespace FileTimecode
