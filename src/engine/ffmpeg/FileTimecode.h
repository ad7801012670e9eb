#pragma once

#include "plugin/Timecode.h"

struct AVFormatContext;
struct AVStream;

/**
    A QuickTime / MPEG-4 file's own timecode at its start.

    The timecode track (a 'tmcd' data stream) comes first: its sample description gives the
    counting base and drop-frame, its first sample the frame number. Only a file without one,
    or whose description or first sample cannot be read, is asked for a "timecode" tag: of the
    video stream, then of the timecode track, then of the container, read at the video's
    counting base, drop-frame when ';', '.' or ',' stands before the frames. The first source
    found decides: the video's tag is only FFmpeg's rendering of the track's sample (a frame
    number past a day shows as "23860:55:45:22", a track counting at 29 as a believable label
    at 25), so a nonsense track never falls through to a tag made from it.

    A track's base must be the one the video's frame rate counts at: labels are counted along
    the pictures, so a track counting at another rate (or a video of unknown rate) has none.

    Anything that makes no sense reads as no timecode: a base other than 24, 25, 30, 48, 50 or
    60, or other than the video's, a stated rate that disagrees with the track's number of
    frames, drop-frame at a base without it, a frame number of a day or more, or a tag that is
    not a label. The file loads and plays all the same.

    Thread rules: the thread that opens the file, while no other uses the format context. The
    file's read position is put back as it was.
*/
namespace FileTimecode
{
/** The file's timecode at its start; fps is the video's nominal frame rate (0 when unknown). */
Timecode::Start read (AVFormatContext& format, const AVStream& video, double fps);
} // namespace FileTimecode
