/*
 * Builds a movie from a source video and a score. The video's picture packets are copied
 * unchanged. The score is encoded by SoundEncoder, as the aac320 kind for .mp4 and .m4v and as
 * pcm24 for .mov. One of the video's own sound tracks can be kept, copied where the container
 * accepts its codec and encoded otherwise. exportMovie checks the inputs, adds the output streams,
 * writes the header, then reads source packets in order, letting the encoders write sound up to
 * each packet's time before it is muxed. The movie goes to a hidden temporary file that Output
 * deletes on any early return, and that file is renamed onto the destination only after the
 * trailer and the close succeed.
 */
#include "export/MovieExport.h"

#include "engine/ffmpeg/MediaFileOpen.h"
#include "export/PlacedSound.h"
#include "export/SoundEncoder.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace MovieExport
{
namespace
{
juce::String quoted (const juce::File& file)
{
    return "\"" + file.getFileName() + "\"";
}

// Text for an FFmpeg status code, used in the failure messages.
juce::String ffmpegError (int status)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror (status, text, sizeof (text));
    return text;
}

// Out of space, over quota and file too large are all reported to the user as a full disk.
bool isDiskFull (int status)
{
    return status == AVERROR (ENOSPC) || status == AVERROR (EDQUOT) || status == AVERROR (EFBIG);
}

juce::String writeFailure (int status, const juce::File& destination)
{
    if (isDiskFull (status))
        return "There is no room left on the disk for " + quoted (destination) + ".";

    return "The movie " + quoted (destination) + " could not be written: " + ffmpegError (status) + ".";
}

/** The end of the video's picture in seconds of its own time. */
double pictureEnd (const AVFormatContext& format, const AVStream& video)
{
    // With a stream duration, the end is start plus duration in the stream's time base: start 0
    // and duration 900000 at 1/90000 give 10 s. Otherwise the container's duration in AV_TIME_BASE
    // units is used, and 0 means unknown.
    if (video.duration > 0)
    {
        const auto start = video.start_time != AV_NOPTS_VALUE ? video.start_time : 0;
        return (double) (start + video.duration) * av_q2d (video.time_base);
    }

    return format.duration > 0 ? (double) format.duration / AV_TIME_BASE : 0.0;
}

/** Keeps the source's tag where the container knows it for the codec (hvc1 stays hvc1). */
void chooseTag (const AVOutputFormat& container, AVCodecParameters& parameters)
{
    // The source tag stays when the container has no tag table, when the table maps that tag to
    // the same codec, or when the table has no tag for the codec at all; only a tag the container
    // would read as another codec is cleared, and the muxer then picks one.
    uint32_t known = 0;

    if (container.codec_tag == nullptr || av_codec_get_id (container.codec_tag, parameters.codec_tag) == parameters.codec_id
        || av_codec_get_tag2 (container.codec_tag, parameters.codec_id, &known) == 0)
        return;

    parameters.codec_tag = 0;
}

/** A stream of the movie that carries a stream of the source as it is. */
AVStream* copiedStream (AVFormatContext& movie, const AVStream& from)
{
    // A failed allocation or copy throws, and run turns that into the out-of-memory message.
    auto* to = avformat_new_stream (&movie, nullptr);

    if (to == nullptr || avcodec_parameters_copy (to->codecpar, from.codecpar) < 0)
        throw std::bad_alloc();

    chooseTag (*movie.oformat, *to->codecpar);
    // This time base is only a request: the muxer may change it when the header is written, which
    // is why each packet is rescaled to the output stream's time base.
    to->time_base = from.time_base;
    to->avg_frame_rate = from.avg_frame_rate;
    to->r_frame_rate = from.r_frame_rate;
    to->sample_aspect_ratio = from.sample_aspect_ratio;
    to->disposition = from.disposition;
    av_dict_copy (&to->metadata, from.metadata, 0);

    // The picture's rotation and the like travel as the stream's side data.
    for (int i = 0; i < from.nb_side_data; ++i)
    {
        const auto& data = from.side_data[i];

        // A block of side data that cannot be allocated is left out rather than failing the
        // export.
        if (auto* copy = av_stream_new_side_data (to, data.type, data.size))
            std::memcpy (copy, data.data, data.size);
    }

    return to;
}

struct FormatCloser
{
    void operator() (AVFormatContext* format) const { avformat_close_input (&format); }
};

/** The movie being written, and its temporary file: removed unless it was renamed. */
struct Output
{
    // Closes the file only when this muxer uses one and it is still open; the successful path
    // closes it itself before the rename.
    ~Output()
    {
        if (movie != nullptr)
        {
            if (movie->pb != nullptr && (movie->oformat->flags & AVFMT_NOFILE) == 0)
                avio_closep (&movie->pb);

            avformat_free_context (movie);
        }

        // Cleared after a successful rename, so only an unfinished export loses its file here.
        if (temporary != juce::File())
            temporary.deleteFile();
    }

    AVFormatContext* movie = nullptr;
    juce::File temporary;
};

Outcome failed (const juce::String& message)
{
    return { Status::failed, message };
}

/** What run does, short of catching. */
Outcome exportMovie (const Request& request, Control& control)
{
    const auto& destination = request.destination;

    if (! isMovieName (destination))
        return failed ("Choose a name that ends in .mov, .mp4 or .m4v for the movie.");

    if (destination == request.video || destination == request.score)
        return failed ("The movie cannot be written over the files it is made from.");

    std::unique_ptr<AVFormatContext, FormatCloser> source;

    {
        AVFormatContext* format = nullptr;

        if (MediaFileOpen::open (&format, request.video.getFullPathName()) < 0)
            return failed ("The video " + quoted (request.video) + " cannot be read.");

        source.reset (format);
    }

    if (avformat_find_stream_info (source.get(), nullptr) < 0)
        return failed ("The video " + quoted (request.video) + " cannot be read.");

    const auto videoIndex = av_find_best_stream (source.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);

    if (videoIndex < 0)
        return failed ("The video " + quoted (request.video) + " has no picture.");

    const auto& video = *source->streams[videoIndex];
    const auto length = pictureEnd (*source, video);

    if (! (length > 0.0))
        return failed ("The video " + quoted (request.video) + " gives no length.");

    PlacedSound score;

    if (const auto problem = score.openBounce (request.score); problem.isNotEmpty())
        return failed ("The audio file " + quoted (request.score) + " cannot be read: " + problem + ".");

    // The host time at which the video starts: locked at host 12 s to video 2 s, it gives 10 s. A
    // typed start replaces it; otherwise the score's own time reference replaces it when the score
    // gives one.
    double hostStart = request.lock.hostTime - request.lock.videoTime;   // the video's start

    if (request.typedStart.has_value())
        hostStart = *request.typedStart;
    else
        score.timeReference (hostStart);

    const auto mp4 = destination.hasFileExtension ("mp4;m4v");
    const auto kind = mp4 ? SoundEncoder::Kind::aac320 : SoundEncoder::Kind::pcm24;
    const auto* container = av_guess_format (mp4 ? "mp4" : "mov", nullptr, nullptr);

    // avformat_query_codec answers 1 only when the container is known to take the codec; 0 and
    // negative answers are both refused.
    if (avformat_query_codec (container, video.codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1)
        return failed (juce::String ("The picture (") + avcodec_get_name (video.codecpar->codec_id) + ") cannot go in "
                       + (mp4 ? "an MPEG-4" : "a QuickTime") + " file: choose another kind of movie.");

    // The video's own sound: copied as it is where the container takes it, encoded otherwise.
    int keptIndex = -1;
    PlacedSound keptSound;
    SoundEncoder keptEncoder;
    bool keptEncoded = false;

    if (request.keptSoundTrack >= 0)
    {
        // keptSoundTrack counts audio streams in file order, not stream indexes: with streams
        // video, audio, data, audio, track 1 is stream 3.
        for (unsigned i = 0, sounds = 0; i < source->nb_streams; ++i)
            if (source->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && (int) sounds++ == request.keptSoundTrack)
                keptIndex = (int) i;

        if (keptIndex < 0)
            return failed ("The video " + quoted (request.video) + " has no sound track to keep.");

        // When the container does not take the track's codec, the track is decoded and encoded
        // instead of having its packets copied.
        keptEncoded = avformat_query_codec (container, source->streams[keptIndex]->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1;
    }

    Output output;
    // A hidden name next to the destination keeps the final rename within one folder, and the
    // random part keeps two exports to the same name apart.
    output.temporary = destination.getSiblingFile ("." + destination.getFileNameWithoutExtension() + "-"
                                                   + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())
                                                   + ".exporting");

    if (avformat_alloc_output_context2 (&output.movie, container, nullptr, output.temporary.getFullPathName().toRawUTF8()) < 0)
        throw std::bad_alloc();

    auto& movie = *output.movie;
    auto* pictureOut = copiedStream (movie, video);

    SoundEncoder scoreEncoder;
    // hostStart turned into the video's time under the lock, so that the encoder places the score
    // against the picture.
    const auto scoreLead = videoTimeOf (hostStart, request.lock);

    if (const auto problem = scoreEncoder.open (kind, movie, score, scoreLead, length); problem.isNotEmpty())
        return failed ("The audio file " + quoted (request.score) + " cannot be used: " + problem + ".");

    av_dict_set (&scoreEncoder.stream()->metadata, "handler_name", "Score", 0);
    // The score is the default sound and a kept track is marked as not default, so players pick
    // the score first.
    scoreEncoder.stream()->disposition = AV_DISPOSITION_DEFAULT;
    AVStream* keptOut = nullptr;

    if (keptIndex >= 0 && ! keptEncoded)
    {
        keptOut = copiedStream (movie, *source->streams[keptIndex]);
    }
    else if (keptIndex >= 0)
    {
        if (const auto problem = keptSound.openVideoSound (request.video, request.keptSoundTrack); problem.isNotEmpty())
            return failed ("The video's sound cannot be kept: " + problem + ".");

        // The video's own sound starts at video time 0 and runs to the same length as the score.
        if (const auto problem = keptEncoder.open (kind, movie, keptSound, 0.0, length); problem.isNotEmpty())
            return failed ("The video's sound cannot be kept: " + problem + ".");

        keptOut = keptEncoder.stream();
    }

    if (keptOut != nullptr)
        keptOut->disposition = 0;

    // Every stream must exist before the file is opened and the header written; when the open
    // fails, the message is chosen by what the destination folder turns out to be.
    if (const auto status = avio_open (&movie.pb, output.temporary.getFullPathName().toRawUTF8(), AVIO_FLAG_WRITE); status < 0)
    {
        const auto folder = destination.getParentDirectory();

        if (isDiskFull (status))
            return failed (writeFailure (status, destination));

        return failed ("The folder \"" + folder.getFullPathName() + "\" "
                       + (folder.isDirectory() ? "cannot be written to."
                          : folder.exists()    ? "cannot be written to: it is a file."
                                               : "does not exist."));
    }

    if (const auto status = avformat_write_header (&movie, nullptr); status < 0)
        return failed (writeFailure (status, destination));

    auto* packet = av_packet_alloc();

    if (packet == nullptr)
        throw std::bad_alloc();

    const std::unique_ptr<AVPacket, void (*) (AVPacket*)> packetOwner (packet, [] (AVPacket* p) { av_packet_free (&p); });
    const auto cancelled = [&control] { return control.cancel.load(); };

    for (;;)
    {
        if (cancelled())
            return { Status::cancelled, "The export was cancelled." };

        const auto status = av_read_frame (source.get(), packet);

        if (status == AVERROR_EOF)
            break;

        if (status < 0)
            return failed ("The video " + quoted (request.video) + " could not be read to its end: " + ffmpegError (status) + ".");

        const auto* from = source->streams[packet->stream_index];
        AVStream* to = packet->stream_index == videoIndex ? pictureOut
                     : packet->stream_index == keptIndex && ! keptEncoded ? keptOut
                                                                          : nullptr;

        if (to == nullptr)
        {
            av_packet_unref (packet);
            continue;
        }

        // The decoding time follows the order the demuxer reads in; a packet with no time counts
        // as 0 s.
        const auto when = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        const auto seconds = when != AV_NOPTS_VALUE ? (double) when * av_q2d (from->time_base) : 0.0;

        // The sound that comes before this packet, so that the muxer holds little back.
        auto written = scoreEncoder.writeUntil (seconds);

        // Each encoder writes up to the same time, and the first negative status stops the rest.
        if (written >= 0 && keptEncoded)
            written = keptEncoder.writeUntil (seconds);

        if (written < 0)
        {
            av_packet_unref (packet);
            return failed (isDiskFull (written) ? writeFailure (written, destination)
                                                : "The audio could not be read to its end: " + ffmpegError (written) + ".");
        }

        // Moves the timestamps into the output stream's time base; the source's byte position
        // means nothing in the new file.
        av_packet_rescale_ts (packet, from->time_base, to->time_base);
        packet->stream_index = to->index;
        packet->pos = -1;

        if (const auto put = av_interleaved_write_frame (&movie, packet); put < 0)
            return failed (writeFailure (put, destination));

        if (from->index == videoIndex)
        {
            // Progress follows the picture: 30 s into a 120 s picture gives 0.25, capped at 0.99
            // so that 1.0 is reported only once the movie is in place.
            const auto done = juce::jlimit (0.0, 0.99, seconds / length);
            control.progress.store (done);

            if (control.onProgress != nullptr)
                control.onProgress (done);
        }
    }

    // finish runs on each encoder in turn, stopping at the first failure.
    auto finished = scoreEncoder.finish();

    if (finished >= 0 && keptEncoded)
        finished = keptEncoder.finish();

    if (finished < 0)
        return failed (isDiskFull (finished) ? writeFailure (finished, destination)
                                             : "The audio could not be read to its end: " + ffmpegError (finished) + ".");

    // A cancel that arrives during the last of the sound still leaves no movie, because Output
    // deletes the temporary file.
    if (cancelled())
        return { Status::cancelled, "The export was cancelled." };

    if (const auto status = av_write_trailer (&movie); status < 0)
        return failed (writeFailure (status, destination));

    // The close is checked too, because buffered data is written out then and a full disk may show
    // up only at this point.
    if (const auto status = avio_closep (&movie.pb); status < 0)
        return failed (writeFailure (status, destination));

    // In place in one step: never a half-written movie under the destination's name.
    if (std::rename (output.temporary.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) != 0)
        return failed ("The movie could not be put in place as " + quoted (destination) + ": " + juce::String (std::strerror (errno)) + ".");

    // The temporary name now belongs to the finished movie, so Output must not delete it.
    output.temporary = juce::File();
    control.progress.store (1.0);

    if (control.onProgress != nullptr)
        control.onProgress (1.0);

    return { Status::written, "Written: " + destination.getFileName() };
}
} // namespace

// Only allocation failures are caught here; any other exception leaves run.
Outcome run (const Request& request, Control& control)
{
    try
    {
        return exportMovie (request, control);
    }
    catch (const std::bad_alloc&)
    {
        return failed ("There was not enough memory to export the movie.");
    }
}

bool isMovieName (const juce::File& destination)
{
    return destination.hasFileExtension ("mov;mp4;m4v");
}

// True only when the score opens and gives a time reference, in seconds.
bool timeReferenceOf (const juce::File& score, double& seconds)
{
    PlacedSound sound;
    return sound.openBounce (score).isEmpty() && sound.timeReference (seconds);
}
} // namespace MovieExport
