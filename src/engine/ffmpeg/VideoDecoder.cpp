/*
 * Opens a media file with FFmpeg, picks its first video stream that is not an attached picture,
 * and decodes it picture by picture into a frame cache keyed by presentation time, each entry
 * holding the end of the interval it covers. open fills MediaInfo (frame rate, start timecode,
 * natural size after rotation, duration, sound tracks) and must decode a first picture before it
 * succeeds. decodeTowards drives later work: it repositions when the target cannot be reached by
 * decoding on, runs one decodeStep, keeps a running time per picture and backs off further when a
 * seek landed after its target. decodeStep takes pictures from the deinterlacer, then the decoder,
 * and reads a packet only when both want more; takeFrame stamps times and moves each picture into
 * the cache. The quit flag and the deadline end blocking FFmpeg calls through the interrupt
 * callback and end each step's loop.
 */
#include "engine/ffmpeg/VideoDecoder.h"
#include "engine/ffmpeg/FileTimecode.h"
#include "engine/ffmpeg/MediaFileOpen.h"

extern "C"
{
#include <libavutil/display.h>
}

#include <algorithm>
#include <cmath>

using namespace StreamTime;

namespace
{
// Pictures larger than this on either side are refused, both by the stream's parameters and by the
// first decoded picture.
constexpr int maxPictureSide = 8192;

// The frame's duration in stream ticks, from whichever field this libavutil has; zero or less
// means unknown, and takeFrame then uses nominalFrameTicks.
int64_t frameDuration (const AVFrame& frame)
{
#if LIBAVUTIL_VERSION_MAJOR >= 58
    return frame.duration;
#else
    return frame.pkt_duration;
#endif
}

/** Clockwise degrees (0, 90, 180 or 270) that the display matrix turns the picture by. */
int displayRotation (const AVStream& stream)
{
    size_t size = 0;
    const auto* matrix = reinterpret_cast<const int32_t*> (
        av_stream_get_side_data (&stream, AV_PKT_DATA_DISPLAYMATRIX, &size));

    // A matrix is nine 32-bit numbers; side data of another size is not one.
    if (matrix == nullptr || size < 9 * sizeof (int32_t))
        return 0;

    // av_display_rotation_get gives counterclockwise degrees, so the sign is flipped to get
    // clockwise ones.
    const auto degrees = -av_display_rotation_get (matrix);

    if (! std::isfinite (degrees))
        return 0;

    // Rounds to the nearest quarter turn and folds it into 0 to 3: -90 degrees gives quarter -1,
    // ((-1 % 4) + 4) % 4 = 3, so 270; 450 gives 5, then 1, so 90.
    const auto quarter = (int) std::lround (degrees / 90.0);
    return ((quarter % 4) + 4) % 4 * 90;
}

// FFmpeg calls this during blocking I/O and aborts the call on a nonzero result; opaque is the
// decoder, set in open.
int interruptCallback (void* opaque)
{
    return static_cast<const VideoDecoder*> (opaque)->interrupted() ? 1 : 0;
}
} // namespace

//==============================================================================
VideoDecoder::VideoDecoder (const juce::String& filePath, const std::atomic<bool>& shouldQuit)
    : path (filePath), quit (shouldQuit)
{
}

// Also runs after a failed open, when some of these were never made.
VideoDecoder::~VideoDecoder()
{
    av_frame_free (&frame);
    av_packet_free (&packet);
    avcodec_free_context (&decoder);
    avformat_close_input (&format);
}

// Relaxed loads: only the outcome matters, not its order against other memory. The deadline is
// wall-clock nanoseconds; once open succeeds it is int64_t's maximum, so only quit interrupts.
bool VideoDecoder::interrupted() const
{
    return quit.load (std::memory_order_relaxed)
           || PlaybackClock::wallNow() > deadline.load (std::memory_order_relaxed);
}

//==============================================================================
bool VideoDecoder::open (double timeoutSeconds, MediaInfo& info)
{
    // Bounds everything open does: probing, stream info and the first picture. For 2 seconds the
    // deadline is now plus 2e9 nanoseconds.
    deadline.store (PlaybackClock::wallNow() + (int64_t) (timeoutSeconds * 1.0e9));
    format = avformat_alloc_context();
    packet = av_packet_alloc();
    frame = av_frame_alloc();

    if (format == nullptr || packet == nullptr || frame == nullptr)
        return false;

    format->interrupt_callback.callback = interruptCallback;
    format->interrupt_callback.opaque = this;

    // Bounded probing keeps a strange file from holding the caller for long.
    format->probesize = 8 << 20;
    // In AV_TIME_BASE units (microseconds), so two seconds of analysis beside the 8 MiB probe.
    format->max_analyze_duration = 2 * AV_TIME_BASE;

    if (MediaFileOpen::open (&format, path) < 0)
    {
        format = nullptr;   // freed by avformat_open_input on failure
        return false;
    }

    // Failures from here on leave format, packet and frame for the destructor to free.
    if (avformat_find_stream_info (format, nullptr) < 0)
        return false;

    for (unsigned i = 0; i < format->nb_streams; ++i)
    {
        const auto* candidate = format->streams[i];

        // Attached pictures (cover art) are skipped; the first real video stream wins.
        if (candidate->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
            && (candidate->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
        {
            streamIndex = (int) i;
            break;
        }
    }

    if (streamIndex < 0)
        return false;

    stream = format->streams[streamIndex];
    const auto* parameters = stream->codecpar;

    if (parameters->width <= 0 || parameters->height <= 0
        || parameters->width > maxPictureSide || parameters->height > maxPictureSide)
        return false;

    const auto* codec = avcodec_find_decoder (parameters->codec_id);

    // On failure a context already made stays in decoder for the destructor.
    if (codec == nullptr || (decoder = avcodec_alloc_context3 (codec)) == nullptr
        || avcodec_parameters_to_context (decoder, parameters) < 0)
        return false;

#if defined(__SANITIZE_THREAD__)
    // FFmpeg's decoder threads hand frames over through atomics inside the uninstrumented
    // library, which ThreadSanitizer cannot see; one thread keeps its reports about our code.
    decoder->thread_count = 1;
#else
    // Zero lets FFmpeg choose the number of decoding threads.
    decoder->thread_count = 0;
#endif
    // Lets the decoder read packet timestamps in the stream's own time base.
    decoder->pkt_timebase = stream->time_base;
    frameMemory.install (*decoder);

    if (avcodec_open2 (decoder, codec, nullptr) < 0)
        return false;

    timeBase = stream->time_base;
    // Only a known, non-progressive field order counts as interlaced; decodeStep then routes
    // pictures through the deinterlacer.
    interlaced = parameters->field_order != AV_FIELD_PROGRESSIVE && parameters->field_order != AV_FIELD_UNKNOWN;

    // The demuxer drops packets of every other stream; decodeStep still checks each packet's
    // stream index.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if ((int) i != streamIndex)
            format->streams[i]->discard = AVDISCARD_ALL;

    auto rate = stream->avg_frame_rate;

    if (rate.num <= 0 || rate.den <= 0)
        rate = stream->r_frame_rate;

    info.frameRate = rate.num > 0 && rate.den > 0 ? av_q2d (rate) : 0.0;
    // One frame in stream ticks: rate 30000/1001 with time base 1/30000 gives 1001. Without a
    // rate, 1/25 s is used (3600 ticks at 1/90000); a coarse time base can round that to 0, so it
    // is held at least 1.
    nominalFrameTicks = info.frameRate > 0.0 ? av_rescale_q (1, av_inv_q (rate), timeBase) : 0;

    if (nominalFrameTicks <= 0)
        nominalFrameTicks = av_rescale_q (1, AVRational { 1, 25 }, timeBase);

    nominalFrameTicks = std::max<int64_t> (1, nominalFrameTicks);
    info.startTimecode = FileTimecode::read (*format, *stream, info.frameRate);

    // Also sets firstPts, which takeFrame uses to tell a late landing from a target before the
    // file's start.
    if (! decodeFirstFrame())
        return false;

    rotation = displayRotation (*stream);
    // The stream's sample aspect ratio wins over the codec parameters' one.
    auto aspect = stream->sample_aspect_ratio.num > 0 ? stream->sample_aspect_ratio
                                                      : parameters->sample_aspect_ratio;
    naturalSize = PictureSource::naturalSize (parameters->width, parameters->height, aspect.num,
                                              aspect.den, rotation);

    info.videoStream = streamIndex;
    info.naturalSize = naturalSize;
    // format->duration is in microseconds; zero or less reports 0.
    info.duration = format->duration > 0 ? (double) format->duration / AV_TIME_BASE : 0.0;
    info.audioStream = -1;
    info.soundTracks.clear();
    info.soundStreams.clear();

    // Only audio streams with a sample rate and an available decoder count; the first becomes
    // audioStream, and soundStreams holds each listed track's stream index in the same order as
    // soundTracks.
    for (unsigned i = 0; i < format->nb_streams; ++i)
    {
        const auto* candidate = format->streams[i]->codecpar;

        if (candidate->codec_type == AVMEDIA_TYPE_AUDIO && candidate->sample_rate > 0
            && avcodec_find_decoder (candidate->codec_id) != nullptr)
        {
            if (info.audioStream < 0)
                info.audioStream = (int) i;

            const auto tag = [this, i] (const char* key)
            {
                const auto* entry = av_dict_get (format->streams[i]->metadata, key, nullptr, 0);
                // Trimmed and cut to 64 characters; an absent tag gives an empty string.
                return entry != nullptr ? juce::String::fromUTF8 (entry->value).trim().substring (0, 64) : juce::String();
            };

            // mov and mp4 keep a track's name as its handler's, which muxers fill with their
            // own generic names when nobody named it.
            const auto handler = tag ("handler_name");
            const auto generic = handler.isEmpty() || handler.containsIgnoreCase ("handler")
                              || handler.startsWithIgnoreCase ("Core Media") || handler.startsWithIgnoreCase ("Apple");

            SoundTrack track;
            // A title tag wins; otherwise the handler name, unless it looks generic.
            track.title = tag ("title").isNotEmpty() ? tag ("title") : (generic ? juce::String() : handler);
            track.language = tag ("language");
            track.codec = avcodec_get_name (candidate->codec_id);
            track.channels = candidate->ch_layout.nb_channels;
            info.soundTracks.push_back (track);
            info.soundStreams.push_back ((int) i);
        }
    }

    // From here on only quit interrupts: later decoding has no time limit.
    deadline.store (std::numeric_limits<int64_t>::max());
    return true;
}

// Steps the decoder without skipping until one picture is cached; end or failure before that fails
// open, as does a picture larger than maxPictureSide.
bool VideoDecoder::decodeFirstFrame()
{
    for (;;)
    {
        const auto status = decodeStep (noTime);

        if (status == Step::frame)
        {
            firstPts = lastOutPts;
            auto* first = cache.atOrBefore (firstPts);

            if (first != nullptr)
                firstBytes = first->bytes;

            return first != nullptr && first->frame->width <= maxPictureSide
                   && first->frame->height <= maxPictureSide;
        }

        if (status != Step::more)
            return false;
    }
}

//==============================================================================
VideoDecoder::Step VideoDecoder::decodeStep (int64_t skipBefore)
{
    // One step: frame when a picture went into the cache, more when a packet was sent, end once
    // the decoder is drained, failed on interruption or error. Filter output comes before decoder
    // output, and a packet is read only when the decoder asks for input (EAGAIN).
    for (;;)
    {
        if (interrupted())
            return Step::failed;

        // The deinterlacer may still hold pictures from earlier input.
        if (interlaced && deinterlacer.pull (*frame))
        {
            takeFrame();
            return Step::frame;
        }

        const auto received = avcodec_receive_frame (decoder, frame);

        if (received == 0)
        {
            if (interlaced)
            {
                // Stamped first: the filter keeps a picture's pts, not the decoder's guesses.
                frame->pts = presentationTime (*frame);

                // When the filter accepts the picture, the loop goes round to pull its output;
                // otherwise the decoded picture is taken as it is.
                if (deinterlacer.push (*frame, timeBase))
                    continue;
            }

            takeFrame();
            return Step::frame;
        }

        // At the decoder's end, the filter is drained once so its held pictures come out before
        // Step::end.
        if (received == AVERROR_EOF && interlaced && deinterlacer.isOn() && ! deinterlacer.isDrained())
        {
            deinterlacer.drain();
            continue;
        }

        if (received == AVERROR_EOF)
        {
            decoderEnded = true;

            // The last picture out lasts to the end of the stream.
            if (auto* last = lastOutPts != noTime ? cache.get (lastOutPts) : nullptr)
                last->end = endOfStream;

            return Step::end;
        }

        // Any other decoder error ends decoding.
        if (received != AVERROR (EAGAIN))
        {
            decoderEnded = true;
            return Step::failed;
        }

        // When the test hook reports a negative result, that result is used and nothing is read.
        const auto failure = hook.failedRead();
        const auto read = failure < 0 ? failure : av_read_frame (format, packet);

        if (read == AVERROR (EAGAIN))
            continue;

        if (read < 0)
        {
            if (interrupted())
                return Step::failed;

            // A read that fails (a network drive dropping) is not the end of the file: nothing
            // is marked as lasting to the end, and the next step reads again from a seek.
            if (read != AVERROR_EOF)
            {
                readFailed = true;
                return Step::failed;
            }

            // A null packet puts the decoder into draining, so the next receives return its
            // buffered pictures and then AVERROR_EOF.
            avcodec_send_packet (decoder, nullptr);
            continue;
        }

        if (packet->stream_index != streamIndex)
        {
            av_packet_unref (packet);
            continue;
        }

        // A non-key packet before skipBefore precedes the wanted time, so its non-reference
        // pictures, which nothing decodes from, are skipped.
        const auto late = skipBefore != noTime && packet->pts != AV_NOPTS_VALUE && packet->pts < skipBefore
                          && (packet->flags & AV_PKT_FLAG_KEY) == 0;
        decoder->skip_frame = late ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        // Hurried decoding skips the loop filter; roughRefs stays set until a reposition or
        // dropRough, and pictures cached meanwhile are marked rough.
        decoder->skip_loop_filter = hurried ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
        roughRefs = roughRefs || hurried;

        // Damaged packets are dropped; the decoder carries on with the next one.
        avcodec_send_packet (decoder, packet);
        av_packet_unref (packet);
        return Step::more;
    }
}

// Prefers best_effort_timestamp, then pts; with neither, the picture after the last one:
// lastOutPts 3000 and nominalFrameTicks 1001 give 4001, and before any picture, 0.
int64_t VideoDecoder::presentationTime (const AVFrame& decoded) const
{
    const auto pts = decoded.best_effort_timestamp != AV_NOPTS_VALUE ? decoded.best_effort_timestamp : decoded.pts;

    if (pts != AV_NOPTS_VALUE)
        return pts;

    return lastOutPts != noTime ? addClamped (lastOutPts, nominalFrameTicks) : 0;
}

void VideoDecoder::takeFrame()
{
    // Deinterlaced pictures carry the time stamped on them before the filter.
    const auto pts = interlaced && deinterlacer.isOn() && frame->pts != AV_NOPTS_VALUE ? frame->pts : presentationTime (*frame);

    int64_t end = noTime;
    int64_t indexedPts = 0, indexedNext = 0;

    // An exact index match gives the next indexed picture's time as the end; otherwise pts plus
    // the frame's duration, or one nominal frame.
    if (index != nullptr && index->frameAt (pts, indexedPts, indexedNext) && indexedPts == pts)
        end = indexedNext;
    else
        end = addClamped (pts, frameDuration (*frame) > 0 ? frameDuration (*frame) : nominalFrameTicks);

    // The first picture after a reposition lies past its target (and the target is not before the
    // file's first picture): the seek landed late, and decodeTowards backs off.
    if (lastOutPts == noTime && repositionTarget != noTime && pts > repositionTarget && pts > firstPts)
        landedLate = true;

    // Without an index the next frame out ends the previous one's interval. (With one,
    // skipped non-reference frames would make that wrong, and the index knows better.)
    if (index == nullptr && lastOutPts != noTime && lastOutPts < pts)
        if (auto* previous = cache.get (lastOutPts))
            previous->end = pts;

    // When allocation fails the picture is lost, yet lastOutPts still moves on.
    FramePtr copy (av_frame_alloc());

    if (copy != nullptr)
    {
        av_frame_move_ref (copy.get(), frame);
        cache.add (std::move (copy), pts, end, roughRefs);
        madeRough = madeRough || roughRefs;
    }

    av_frame_unref (frame);
    // Kept at the largest time seen, so reordered output never moves it back.
    lastOutPts = lastOutPts == noTime ? pts : std::max (lastOutPts, pts);
    hook.reach (PlayerTestHook::Point::pictureDecoded);
}

//==============================================================================
void VideoDecoder::reposition (int64_t ts)
{
    hook.reach (PlayerTestHook::Point::repositioning);
    // Seeks backoff ticks before ts, to the index's keyframe for that time when there is one.
    // Failing that, it tries any frame, then the file's first byte.
    const auto from = subtractClamped (ts, backoff);
    int64_t seekTo = from;

    // The demuxer for these containers seeks by presentation time.
    if (index != nullptr)
        if (const auto* key = index->keyframeFor (from))
            seekTo = key->pts;

    if (av_seek_frame (format, streamIndex, seekTo, AVSEEK_FLAG_BACKWARD) < 0
        && av_seek_frame (format, streamIndex, seekTo, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
    {
        av_seek_frame (format, -1, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE);
    }

    // Everything decoded or filtered before the seek is dropped, and the state is set for the new
    // target.
    avcodec_flush_buffers (decoder);
    deinterlacer.reset();
    decoderEnded = false;
    lastOutPts = noTime;
    repositionTarget = ts;
    repositionFrom = from;
    repositionKey = index != nullptr ? seekTo : noTime;
    landedLate = false;
    roughRefs = false;
    freshStart = false;
    busyNanos = 0;
}

// No backoff, so the seek aims at the keyframe itself.
void VideoDecoder::jumpTo (int64_t keyframePts)
{
    backoff = 0;
    reposition (keyframePts);
}

// Rough references used since the last reposition set freshStart, which makes reachesForward
// refuse and the next decodeTowards reposition; the cache is only searched when rough pictures
// were made.
bool VideoDecoder::dropRough()
{
    freshStart = freshStart || roughRefs;
    roughRefs = false;

    if (! madeRough)
        return false;

    madeRough = false;
    return cache.dropRough();
}

int64_t VideoDecoder::keyframeAfter (int64_t ts) const
{
    const auto* key = index != nullptr ? index->keyframeAfter (ts) : nullptr;
    return key != nullptr ? key->pts : noTime;
}

// Whether decoding on from the last picture out (or the reposition's start) reaches ts without a
// seek. Without an index, within 3 seconds: at time base 1/1000, from 10000 reaches 12500 (2500 <
// 3000) but not 13000.
bool VideoDecoder::reachesForward (int64_t ts) const
{
    if (decoderEnded || freshStart)
        return false;

    const auto from = lastOutPts != noTime ? lastOutPts : repositionFrom;

    if (ts < from)
        return false;

    // Still on the way to the target of the last reposition (which may have backed off far
    // before its keyframe): starting over would land in the same place.
    if (ts == repositionTarget)
        return true;

    if (index != nullptr)
    {
        // The demuxer may land before the keyframe it was asked for (an edit list shifts the
        // times it seeks by): decoding on from there still reaches that keyframe, so asking
        // again would only land in the same place.
        const auto* key = index->keyframeFor (ts);
        // With an index: the keyframe for ts is at most four frames past the current position, or
        // not beyond the keyframe the last seek aimed at.
        return key == nullptr || key->pts <= addClamped (from, multiplyClamped (4, nominalFrameTicks))
               || (repositionKey != noTime && key->pts <= repositionKey);
    }

    return subtractClamped (ts, from) < av_rescale_q (3, AVRational { 1, 1 }, timeBase);
}

bool VideoDecoder::decodeTowards (int64_t ts, int64_t skipBefore)
{
    // After a failed read the demuxer's position is unknown, so it seeks again.
    if (std::exchange (readFailed, false) || ! reachesForward (ts))
        reposition (ts);

    const auto started = PlaybackClock::wallNow();
    const auto status = decodeStep (skipBefore);
    // Time spent adds up over steps until a picture comes out; an average with weight 0.2 then
    // takes it in: 0.01 s before and 0.02 s now give 0.012 s.
    busyNanos += PlaybackClock::wallNow() - started;

    if (status == Step::frame)
    {
        const auto took = (double) busyNanos * 1.0e-9;
        secondsPerPicture = secondsPerPicture > 0.0 ? 0.8 * secondsPerPicture + 0.2 * took : took;
        busyNanos = 0;
    }

    if (landedLate)
    {
        // The keyframe chosen lies after the target: start further back.
        const auto longest = av_rescale_q (1 << 20, AVRational { 1, 1 }, timeBase);
        // Doubles the backoff, at least 1 second and at most 2^20 seconds: 0, then 1 s, 2 s, 4 s.
        backoff = std::min (longest, std::max (multiplyClamped (backoff, 2), av_rescale_q (1, AVRational { 1, 1 }, timeBase)));
        reposition (repositionTarget);
        // True: work goes on from the new seek.
        return true;
    }

    return status == Step::frame || status == Step::more;
}

double VideoDecoder::latencySeconds() const
{
    // Pictures in flight: frame threads beyond the first, the reorder delay and the picture
    // itself. Eight frame threads, has_b_frames 2 and 0.01 s per picture give (7 + 2 + 1) * 0.01 =
    // 0.1 s.
    const auto frameThreads = (decoder->active_thread_type & FF_THREAD_FRAME) != 0 ? std::max (0, decoder->thread_count - 1) : 0;
    return secondsPerPicture * (double) (frameThreads + std::max (0, decoder->has_b_frames) + 1);
}

bool VideoDecoder::wentPast (int64_t ts) const
{
    // True when, since the reposition to ts, decoding has already passed ts.
    return repositionTarget == ts && lastOutPts != noTime && lastOutPts > ts;
}

FrameCache::Entry* VideoDecoder::coverWithNearest (int64_t ts)
{
    auto* nearest = cache.atOrBefore (ts);

    // Stretches the nearest earlier picture's interval to at least ts + 1 so it reaches past ts.
    if (nearest != nullptr)
        nearest->end = std::max (nearest->end, addClamped (ts, 1));

    return nearest;
}

int64_t VideoDecoder::indexedFrameAt (int64_t ts) const
{
    int64_t framePts = 0, nextPts = 0;

    if (index != nullptr && index->frameAt (ts, framePts, nextPts))
        return framePts;

    return noTime;
}

//==============================================================================
int64_t VideoDecoder::toTimestamp (double seconds) const
{
    // Times that are whole 600ths of a second convert by integer rescaling, rounded down, free of
    // float error: 1/30 s is 20 ticks, at time base 1/30000 giving 20 * 30000 / 600 = 1000. Others
    // floor seconds in stream ticks, held at int64_t's ends.
    const auto ticks = std::llround (seconds * 600.0);

    if (std::abs (seconds * 600.0 - (double) ticks) < 1.0e-6)
        return av_rescale_rnd (ticks, timeBase.den, 600 * (int64_t) timeBase.num, AV_ROUND_DOWN);

    return toInt64Clamped (std::floor (seconds * timeBase.den / timeBase.num));
}

double VideoDecoder::toSeconds (int64_t ts) const
{
    // The end-of-stream marker becomes an infinite time.
    if (ts == endOfStream)
        return std::numeric_limits<double>::infinity();

    return (double) ts * timeBase.num / timeBase.den;
}
