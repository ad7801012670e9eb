#pragma once

#include <juce_core/juce_core.h>

struct AVFormatContext;

/**
    Opens a video file for reading, as avformat_open_input does, but only as what the plug-in
    plays: a local file (no network or other protocols, whatever the path says) read by the
    QuickTime / MPEG-4 demuxer (no playlists, no image sequences, no other container a crafted
    file could be taken for). A project's file reference is not trusted to name anything else.

    Any thread; *format may hold a context made beforehand (with its interrupt callback), which
    is freed on failure, as avformat_open_input does.
*/
namespace MediaFileOpen
{
/** 0 on success, a negative FFmpeg error code otherwise. */
int open (AVFormatContext** format, const juce::String& path);

/** The demuxers open accepts: QuickTime and MPEG-4. */
constexpr const char* allowedDemuxers = "mov";

/** The protocols open accepts: local files. */
constexpr const char* allowedProtocols = "file";
} // namespace MediaFileOpen
