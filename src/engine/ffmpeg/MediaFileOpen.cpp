#include "engine/ffmpeg/MediaFileOpen.h"

extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace MediaFileOpen
{
int open (AVFormatContext** format, const juce::String& path)
{
    AVDictionary* options = nullptr;
    av_dict_set (&options, "format_whitelist", allowedDemuxers, 0);
    av_dict_set (&options, "protocol_whitelist", allowedProtocols, 0);

    // The demuxer is named, not probed: a file is played as QuickTime / MPEG-4 or not at all.
    const auto* demuxer = av_find_input_format (allowedDemuxers);
    const auto status = avformat_open_input (format, path.toRawUTF8(), demuxer, &options);
    av_dict_free (&options);
    return status;
}
} // namespace MediaFileOpen
