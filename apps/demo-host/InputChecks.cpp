/*
 * Checks the user's input before the host loads anything: that the bundle is a folder, that the
 * video is a non-empty regular file in which FFmpeg finds a video stream, and that the X display
 * opens. Each check returns a message for the user, or the empty string when all is well.
 * checkVideo also fills in the video's length and frame rate when the file gives them, keeps
 * FFmpeg's logging quiet while it probes, and closes what it opened.
 */
#include "InputChecks.h"

#include "hosting/BareXServer.h"

extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstdlib>
#include <sys/stat.h>

namespace InputChecks
{
namespace
{
juce::String quoted (const juce::File& file)
{
    return "\"" + file.getFullPathName() + "\"";
}

juce::String ffmpegError (int code)
{
    // The buffer is zeroed, so the text is terminated even if av_strerror writes nothing.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror (code, text, sizeof (text));
    return juce::String (text);
}

/** FFmpeg says nothing while the host looks at a file: the host says what is wrong itself. */
class QuietFFmpeg
{
public:
    QuietFFmpeg() { av_log_set_level (AV_LOG_QUIET); }
    ~QuietFFmpeg() { av_log_set_level (level); }

private:
    // Members are initialised before the constructor body runs, so this saves the level in use
    // before it is silenced; the destructor restores it.
    const int level = av_log_get_level();
};
} // namespace

juce::String checkBundle (const juce::File& bundle)
{
    if (! bundle.exists())
        return "no plug-in bundle at " + quoted (bundle) + " (build it, or name one with --plugin)";

    if (! bundle.isDirectory())
        return quoted (bundle) + " is not a VST3 bundle (a bundle is a folder)";

    return {};
}

juce::String checkVideo (const juce::File& video, VideoFacts& facts)
{
    struct stat info {};

    // stat runs before FFmpeg so that a missing file, a folder, a special file and an empty file
    // each get their own message.
    if (::stat (video.getFullPathName().toRawUTF8(), &info) != 0)
        return "no video file at " + quoted (video);

    if (S_ISDIR (info.st_mode))
        return quoted (video) + " is a folder, not a video file";

    if (! S_ISREG (info.st_mode))
        return quoted (video) + " is not a regular file";

    if (info.st_size == 0)
        return quoted (video) + " is empty (0 bytes), not a video file";

    const QuietFFmpeg quiet;
    AVFormatContext* format = nullptr;

    // When opening fails, FFmpeg frees the context and sets it to null, so nothing is left to
    // close.
    if (const auto result = avformat_open_input (&format, video.getFullPathName().toRawUTF8(), nullptr, nullptr); result < 0)
        return "FFmpeg cannot read " + quoted (video) + " as a video file: " + ffmpegError (result);

    juce::String problem;

    if (const auto result = avformat_find_stream_info (format, nullptr); result < 0)
        problem = "FFmpeg finds no streams in " + quoted (video) + ": " + ffmpegError (result);
    else if (const auto stream = av_find_best_stream (format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0); stream < 0)
        problem = quoted (video) + " holds no video stream";
    else
    {
        // duration is counted in AV_TIME_BASE units (microseconds): 90000000 gives 90.0 seconds.
        if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            facts.seconds = (double) format->duration / AV_TIME_BASE;

        // For example, a guessed rate of 30000/1001 gives about 29.97 fps.
        if (const auto rate = av_guess_frame_rate (format, format->streams[stream], nullptr); rate.num > 0 && rate.den > 0)
            facts.fps = av_q2d (rate);
    }

    // Every path that opened the file passes through here, so the file is closed whether or not a
    // problem was found.
    avformat_close_input (&format);
    return problem;
}

juce::String checkDisplay()
{
    const juce::String name (std::getenv ("DISPLAY"));

    if (name.isEmpty())
        return "no X display: DISPLAY is not set (the demo host needs a desktop, or xvfb-run)";

    // The name is quoted in the message so an odd DISPLAY value shows up as it is.
    if (! makeWindowManagerAtoms())
        return "cannot open the X display \"" + name + "\"";

    return {};
}
} // namespace InputChecks
