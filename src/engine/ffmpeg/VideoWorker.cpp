#include "engine/ffmpeg/VideoWorker.h"

#include "engine/ffmpeg/FrameIndex.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr int maxPictureSide = 8192;
constexpr int64_t noTime = AV_NOPTS_VALUE;
constexpr int64_t endOfStream = std::numeric_limits<int64_t>::max();

struct FrameDeleter
{
    void operator() (AVFrame* frame) const { av_frame_free (&frame); }
};

using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

size_t frameBytes (const AVFrame& frame)
{
    size_t bytes = 0;

    for (auto* buffer : frame.buf)
        if (buffer != nullptr)
            bytes += buffer->size;

    for (int i = 0; i < frame.nb_extended_buf; ++i)
        bytes += frame.extended_buf[i]->size;

    return bytes;
}

// Timestamps come from the file and may be anything: arithmetic on them stops at the ends of
// int64_t instead of overflowing.
int64_t addClamped (int64_t a, int64_t b)
{
    int64_t sum = 0;

    if (! __builtin_add_overflow (a, b, &sum))
        return sum;

    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t subtractClamped (int64_t a, int64_t b)
{
    int64_t difference = 0;

    if (! __builtin_sub_overflow (a, b, &difference))
        return difference;

    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t multiplyClamped (int64_t a, int64_t b)
{
    int64_t product = 0;

    if (! __builtin_mul_overflow (a, b, &product))
        return product;

    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

/** A whole number as int64_t, held at its ends (a cast of a double beyond them is undefined). */
int64_t toInt64Clamped (double value)
{
    constexpr auto limit = 9.2233720368547758e18;   // 2^63

    if (! (value < limit))
        return std::numeric_limits<int64_t>::max();

    if (! (value > -limit))
        return std::numeric_limits<int64_t>::min();

    return (int64_t) value;
}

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

    const auto degrees = -av_display_rotation_get (matrix);

    if (! std::isfinite (degrees))
        return 0;

    const auto quarter = (int) std::lround (degrees / 90.0);
    return ((quarter % 4) + 4) % 4 * 90;
}

//==============================================================================
/** Decoded frames by presentation time, each with the time its display interval ends, kept
    within a byte limit. Frames that were shown while stopped (what the user parked on) are kept
    longest, least recently shown going first. Every other frame, decoded on the way to a target
    or shown in passing while playing, is kept only within a much smaller budget, oldest first,
    so that neither the long decode runs of seeks nor playback push out what the user has looked
    at, and playing does not hold a cache's worth of pictures. Frames around the playhead stay. */
class FrameCache
{
public:
    struct Entry
    {
        FramePtr frame;
        int64_t pts = 0;
        int64_t end = 0;
        size_t bytes = 0;
        bool kept = false;
        std::list<int64_t>::iterator place;
    };

    FrameCache (size_t byteLimit, size_t passingByteLimit) : limit (byteLimit), passingLimit (passingByteLimit) {}

    /** The frame whose interval contains ts. */
    Entry* find (int64_t ts)
    {
        auto* entry = atOrBefore (ts);
        return entry == nullptr || ts >= entry->end ? nullptr : entry;
    }

    Entry* atOrBefore (int64_t ts)
    {
        auto after = entries.upper_bound (ts);
        return after == entries.begin() ? nullptr : &std::prev (after)->second;
    }

    Entry* get (int64_t pts)
    {
        auto found = entries.find (pts);
        return found == entries.end() ? nullptr : &found->second;
    }

    /** A frame shown while stopped: among the last to go. */
    void keep (Entry& entry)
    {
        listOf (entry).erase (entry.place);

        if (! entry.kept)
            passingBytes -= entry.bytes;

        entry.kept = true;
        kept.push_front (entry.pts);
        entry.place = kept.begin();
    }

    Entry& add (FramePtr frame, int64_t pts, int64_t end)
    {
        // Decoding the same frame again gives the same picture: what the cache knows of it stays.
        if (auto* known = get (pts))
            return *known;

        auto& entry = entries[pts];
        entry.bytes = frameBytes (*frame);
        entry.frame = std::move (frame);
        entry.pts = pts;
        entry.end = end;
        passing.push_front (pts);
        entry.place = passing.begin();
        bytes += entry.bytes;
        passingBytes += entry.bytes;

        while (bytes > limit || passingBytes > passingLimit)
        {
            const auto* victim = pickVictim (pts, passingBytes > passingLimit);

            if (victim == nullptr)
                break;

            erase (*get (*victim));
        }

        return entry;
    }

    /** Frames from ts to ts + window are about to be shown: they stay. */
    void setPlayhead (int64_t ts, int64_t window)
    {
        playhead = ts;
        aheadWindow = window;
    }

    size_t passingLimitBytes() const { return passingLimit; }

private:
    std::list<int64_t>& listOf (const Entry& entry) { return entry.kept ? kept : passing; }

    bool nearPlayhead (int64_t pts) const
    {
        const auto& entry = entries.at (pts);
        return entry.end > playhead && entry.pts < addClamped (playhead, aheadWindow);
    }

    const int64_t* pickVictim (int64_t newest, bool passingOnly) const
    {
        for (auto it = passing.rbegin(); it != passing.rend(); ++it)
            if (*it != newest && ! nearPlayhead (*it))
                return &*it;

        if (passingOnly)
            return nullptr;

        for (auto it = kept.rbegin(); it != kept.rend(); ++it)
            if (*it != newest && ! nearPlayhead (*it))
                return &*it;

        return nullptr;
    }

    void erase (Entry& entry)
    {
        bytes -= entry.bytes;

        if (! entry.kept)
            passingBytes -= entry.bytes;

        listOf (entry).erase (entry.place);
        entries.erase (entry.pts);
    }

    size_t limit, passingLimit;
    size_t bytes = 0, passingBytes = 0;
    int64_t playhead = 0;
    int64_t aheadWindow = 0;
    std::map<int64_t, Entry> entries;
    std::list<int64_t> kept;      // most recently shown first
    std::list<int64_t> passing;   // most recently decoded first
};

//==============================================================================
/** Turns decoded frames into images ready to draw: scaled (libswscale), converted to JUCE's
    ARGB and turned by the display rotation. An image it made before is written again only when
    nobody but the converter holds it any more, which spares a fresh allocation (and the kernel
    clearing its pages) for every frame. */
class PictureConverter
{
public:
    ~PictureConverter() { sws_freeContext (context); }

    juce::Image convert (const AVFrame& frame, juce::Point<int> outputSize, int rotation)
    {
        const auto quarterTurn = rotation == 90 || rotation == 270;

        // libswscale's vector code writes rows of an even number of pixels; an odd width costs
        // three to four times as much, so the picture gives up one column instead.
        auto& rowLength = quarterTurn ? outputSize.y : outputSize.x;

        if (rowLength > 1)
            rowLength &= ~1;

        const auto scaledWidth = quarterTurn ? outputSize.y : outputSize.x;
        const auto scaledHeight = quarterTurn ? outputSize.x : outputSize.y;

        context = sws_getCachedContext (context, frame.width, frame.height, (AVPixelFormat) frame.format,
                                        scaledWidth, scaledHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                        nullptr, nullptr, nullptr);

        if (context == nullptr)
            return {};

        setColourDetails (frame);

        auto image = unusedImage (outputSize);
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        if (rotation == 0)
        {
            uint8_t* planes[4] = { pixels.data, nullptr, nullptr, nullptr };
            int strides[4] = { pixels.lineStride, 0, 0, 0 };
            sws_scale (context, frame.data, frame.linesize, 0, frame.height, planes, strides);
            return image;
        }

        turned.resize ((size_t) scaledWidth * (size_t) scaledHeight);
        uint8_t* planes[4] = { reinterpret_cast<uint8_t*> (turned.data()), nullptr, nullptr, nullptr };
        int strides[4] = { scaledWidth * 4, 0, 0, 0 };
        sws_scale (context, frame.data, frame.linesize, 0, frame.height, planes, strides);

        for (int y = 0; y < outputSize.y; ++y)
        {
            auto* row = reinterpret_cast<uint32_t*> (pixels.getLinePointer (y));

            for (int x = 0; x < outputSize.x; ++x)
            {
                int sx = 0, sy = 0;

                if (rotation == 90)       { sx = y;                   sy = scaledHeight - 1 - x; }
                else if (rotation == 270) { sx = scaledWidth - 1 - y; sy = x; }
                else                      { sx = scaledWidth - 1 - x; sy = scaledHeight - 1 - y; }

                row[x] = turned[(size_t) sy * (size_t) scaledWidth + (size_t) sx];
            }
        }

        return image;
    }

private:
    juce::Image unusedImage (juce::Point<int> size)
    {
        for (auto& made : recent)
            if (made.getReferenceCount() == 1 && made.getWidth() == size.x && made.getHeight() == size.y)
                return made;

        juce::Image image (juce::Image::ARGB, size.x, size.y, false, juce::SoftwareImageType());

        // A display holds the current picture and maybe the one before; more are not needed.
        if (recent.size() >= 4)
            recent.erase (recent.begin());

        recent.push_back (image);
        return image;
    }

    void setColourDetails (const AVFrame& frame)
    {
        auto space = SWS_CS_ITU601;

        if (frame.colorspace == AVCOL_SPC_BT709
            || (frame.colorspace == AVCOL_SPC_UNSPECIFIED && frame.height > 576))
            space = SWS_CS_ITU709;
        else if (frame.colorspace == AVCOL_SPC_BT2020_NCL || frame.colorspace == AVCOL_SPC_BT2020_CL)
            space = SWS_CS_BT2020;

        const auto fullRange = frame.color_range == AVCOL_RANGE_JPEG ? 1 : 0;

        if (context == detailsContext && space == detailsSpace && fullRange == detailsRange)
            return;

        int* inverse = nullptr;
        int* table = nullptr;
        int sourceRange = 0, destinationRange = 0, brightness = 0, contrast = 0, saturation = 0;

        if (sws_getColorspaceDetails (context, &inverse, &sourceRange, &table, &destinationRange,
                                      &brightness, &contrast, &saturation) >= 0)
        {
            // Formats that are full range by definition (yuvj*) keep what libswscale chose.
            sws_setColorspaceDetails (context, sws_getCoefficients (space), fullRange != 0 ? 1 : sourceRange,
                                      table, destinationRange, brightness, contrast, saturation);
        }

        detailsContext = context;
        detailsSpace = space;
        detailsRange = fullRange;
    }

    SwsContext* context = nullptr;
    const SwsContext* detailsContext = nullptr;
    int detailsSpace = -1;
    int detailsRange = -1;
    std::vector<uint32_t> turned;
    std::vector<juce::Image> recent;
};

/** The converter the player thread and deferred pictures (made on a reader's thread) share. */
struct SharedConverter
{
    std::mutex lock;
    PictureConverter converter;
};

int interruptCallback (void* opaque);
} // namespace

//==============================================================================
struct VideoWorker::Impl
{
    Impl (const juce::String& filePath, PictureSource& source) : path (filePath), pictures (source) {}

    ~Impl()
    {
        stop();
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&decoder);
        avformat_close_input (&format);
    }

    void stop()
    {
        quit.store (true);
        wake();

        if (thread.joinable())
            thread.join();

        if (indexThread.joinable())
            indexThread.join();
    }

    /** Runs a thread's work; an exception ends it, leaving the picture shown, and tells the item. */
    template <typename Work>
    void guarded (Work&& work) noexcept
    {
        try
        {
            work();
            return;
        }
        catch (...)
        {
        }

        quit.store (true);

        try
        {
            if (failureHandler)
                failureHandler();

            hook.reach (PlayerTestHook::Point::threadFailed);
        }
        catch (...)
        {
        }
    }

    void waitUntilPresenting()
    {
        std::unique_lock<std::mutex> lock (wakeLock);
        wakeCondition.wait (lock, [this] { return presenting || quit.load(); });
    }

    bool interrupted() const
    {
        return quit.load (std::memory_order_relaxed)
               || PlaybackClock::wallNow() > deadline.load (std::memory_order_relaxed);
    }

    //==============================================================================
    bool open (double timeoutSeconds, MediaInfo& info)
    {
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
        format->max_analyze_duration = 2 * AV_TIME_BASE;

        if (avformat_open_input (&format, path.toRawUTF8(), nullptr, nullptr) < 0)
        {
            format = nullptr;   // freed by avformat_open_input on failure
            return false;
        }

        if (avformat_find_stream_info (format, nullptr) < 0)
            return false;

        for (unsigned i = 0; i < format->nb_streams; ++i)
        {
            const auto* candidate = format->streams[i];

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

        if (codec == nullptr || (decoder = avcodec_alloc_context3 (codec)) == nullptr
            || avcodec_parameters_to_context (decoder, parameters) < 0)
            return false;

#if defined(__SANITIZE_THREAD__)
        // FFmpeg's decoder threads hand frames over through atomics inside the uninstrumented
        // library, which ThreadSanitizer cannot see; one thread keeps its reports about our code.
        decoder->thread_count = 1;
#else
        decoder->thread_count = 0;
#endif
        decoder->pkt_timebase = stream->time_base;

        if (avcodec_open2 (decoder, codec, nullptr) < 0)
            return false;

        timeBase = stream->time_base;

        for (unsigned i = 0; i < format->nb_streams; ++i)
            if ((int) i != streamIndex)
                format->streams[i]->discard = AVDISCARD_ALL;

        auto rate = stream->avg_frame_rate;

        if (rate.num <= 0 || rate.den <= 0)
            rate = stream->r_frame_rate;

        info.frameRate = rate.num > 0 && rate.den > 0 ? av_q2d (rate) : 0.0;
        nominalFrameTicks = info.frameRate > 0.0 ? av_rescale_q (1, av_inv_q (rate), timeBase) : 0;

        if (nominalFrameTicks <= 0)
            nominalFrameTicks = av_rescale_q (1, AVRational { 1, 25 }, timeBase);

        nominalFrameTicks = std::max<int64_t> (1, nominalFrameTicks);

        if (! decodeFirstFrame())
            return false;

        rotation = displayRotation (*stream);
        auto aspect = stream->sample_aspect_ratio.num > 0 ? stream->sample_aspect_ratio
                                                          : parameters->sample_aspect_ratio;
        naturalSize = PictureSource::naturalSize (parameters->width, parameters->height, aspect.num,
                                                  aspect.den, rotation);

        info.videoStream = streamIndex;
        info.naturalSize = naturalSize;
        info.duration = format->duration > 0 ? (double) format->duration / AV_TIME_BASE : 0.0;
        info.audioStream = -1;

        for (unsigned i = 0; i < format->nb_streams; ++i)
        {
            const auto* candidate = format->streams[i]->codecpar;

            if (candidate->codec_type == AVMEDIA_TYPE_AUDIO && candidate->sample_rate > 0
                && avcodec_find_decoder (candidate->codec_id) != nullptr)
            {
                info.audioStream = (int) i;
                break;
            }
        }

        deadline.store (std::numeric_limits<int64_t>::max());
        return true;
    }

    bool decodeFirstFrame()
    {
        for (;;)
        {
            const auto status = decodeStep (noTime);

            if (status == Step::frame)
            {
                firstPts = lastOutPts;
                auto* first = cache.atOrBefore (firstPts);

                if (first != nullptr)
                {
                    // As many as fit in half the budget for frames not parked on: bursts for
                    // small pictures, which stay in the processor's caches anyway.
                    const auto pictureBytes = std::max<size_t> (1, first->bytes);
                    burstFrames = (int) juce::jlimit<size_t> (refillFrames, 12, VideoWorker::passingCacheBytes / 2 / pictureBytes);
                }

                return first != nullptr && first->frame->width <= maxPictureSide
                       && first->frame->height <= maxPictureSide;
            }

            if (status != Step::more)
                return false;
        }
    }

    //==============================================================================
    enum class Step
    {
        frame,   // one more frame is in the cache
        more,    // a packet went in, no frame yet
        end,     // the decoder is drained
        failed
    };

    /** Decodes until one frame comes out or the stream ends. Non-reference frames whose
        packets show before skipBefore are not decoded at all. */
    Step decodeStep (int64_t skipBefore)
    {
        for (;;)
        {
            if (interrupted())
                return Step::failed;

            const auto received = avcodec_receive_frame (decoder, frame);

            if (received == 0)
            {
                takeFrame();
                return Step::frame;
            }

            if (received == AVERROR_EOF)
            {
                decoderEnded = true;

                if (auto* last = lastOutPts != noTime ? cache.get (lastOutPts) : nullptr)
                    last->end = endOfStream;

                return Step::end;
            }

            if (received != AVERROR (EAGAIN))
            {
                decoderEnded = true;
                return Step::failed;
            }

            const auto read = av_read_frame (format, packet);

            if (read == AVERROR (EAGAIN))
                continue;

            if (read < 0)
            {
                if (interrupted())
                    return Step::failed;

                avcodec_send_packet (decoder, nullptr);
                continue;
            }

            if (packet->stream_index != streamIndex)
            {
                av_packet_unref (packet);
                continue;
            }

            const auto late = skipBefore != noTime && packet->pts != AV_NOPTS_VALUE && packet->pts < skipBefore
                              && (packet->flags & AV_PKT_FLAG_KEY) == 0;
            decoder->skip_frame = late ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;

            // Damaged packets are dropped; the decoder carries on with the next one.
            avcodec_send_packet (decoder, packet);
            av_packet_unref (packet);
            return Step::more;
        }
    }

    void takeFrame()
    {
        auto pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;

        if (pts == AV_NOPTS_VALUE)
            pts = lastOutPts != noTime ? addClamped (lastOutPts, nominalFrameTicks) : 0;

        int64_t end = noTime;
        int64_t indexedPts = 0, indexedNext = 0;

        if (index != nullptr && index->frameAt (pts, indexedPts, indexedNext) && indexedPts == pts)
            end = indexedNext;
        else
            end = addClamped (pts, frameDuration (*frame) > 0 ? frameDuration (*frame) : nominalFrameTicks);

        if (lastOutPts == noTime && repositionTarget != noTime && pts > repositionTarget && pts > firstPts)
            landedLate = true;

        // Without an index the next frame out ends the previous one's interval. (With one,
        // skipped non-reference frames would make that wrong, and the index knows better.)
        if (index == nullptr && lastOutPts != noTime && lastOutPts < pts)
            if (auto* previous = cache.get (lastOutPts))
                previous->end = pts;

        FramePtr copy (av_frame_alloc());

        if (copy != nullptr)
        {
            av_frame_move_ref (copy.get(), frame);
            cache.add (std::move (copy), pts, end);
        }

        av_frame_unref (frame);
        lastOutPts = lastOutPts == noTime ? pts : std::max (lastOutPts, pts);
    }

    /** Moves the demuxer to the keyframe at or before ts (less backoff) and empties the decoder. */
    void reposition (int64_t ts)
    {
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

        avcodec_flush_buffers (decoder);
        decoderEnded = false;
        lastOutPts = noTime;
        repositionTarget = ts;
        repositionFrom = from;
        landedLate = false;
    }

    /** Whether decoding on from the decoder's position reaches ts sooner than a reposition. */
    bool reachesForward (int64_t ts) const
    {
        if (decoderEnded)
            return false;

        const auto from = lastOutPts != noTime ? lastOutPts : repositionFrom;

        if (ts < from)
            return false;

        if (index != nullptr)
        {
            const auto* key = index->keyframeFor (ts);
            return key == nullptr || key->pts <= addClamped (from, multiplyClamped (4, nominalFrameTicks));
        }

        return subtractClamped (ts, from) < av_rescale_q (3, AVRational { 1, 1 }, timeBase);
    }

    /** The stream timestamp at or before media time t, exact for times on the seek grid. */
    int64_t toTimestamp (double seconds) const
    {
        const auto ticks = std::llround (seconds * 600.0);

        if (std::abs (seconds * 600.0 - (double) ticks) < 1.0e-6)
            return av_rescale_rnd (ticks, timeBase.den, 600 * (int64_t) timeBase.num, AV_ROUND_DOWN);

        return toInt64Clamped (std::floor (seconds * timeBase.den / timeBase.num));
    }

    double toSeconds (int64_t ts) const
    {
        if (ts == endOfStream)
            return std::numeric_limits<double>::infinity();

        return (double) ts * timeBase.num / timeBase.den;
    }

    //==============================================================================
    void present (FrameCache::Entry& entry, bool stopped)
    {
        if (stopped)
            cache.keep (entry);

        shownPts = entry.pts;
        const auto request = pictures.requestedSize();
        shownRequest = request;

        if (! pictures.isWatched())
        {
            std::shared_ptr<AVFrame> held (av_frame_clone (entry.frame.get()), [] (AVFrame* f) { av_frame_free (&f); });

            if (held != nullptr)
            {
                pictures.publishDeferred ([held, shared = converter, natural = naturalSize, turn = rotation] (juce::Point<int> asked)
                {
                    const std::lock_guard<std::mutex> lock (shared->lock);
                    return shared->converter.convert (*held, PictureSource::fitInside (natural, asked), turn);
                }, toSeconds (entry.pts));
                return;
            }
        }

        juce::Image image;

        {
            // Released before publishing: a reader making a deferred picture holds the
            // source's lock while it takes this one.
            const std::lock_guard<std::mutex> lock (converter->lock);
            image = converter->converter.convert (*entry.frame, PictureSource::fitInside (naturalSize, request), rotation);
        }

        if (image.isValid())
            pictures.publish (std::move (image), toSeconds (entry.pts));
    }

    void wait (double seconds)
    {
        std::unique_lock<std::mutex> lock (wakeLock);
        wakeCondition.wait_for (lock, std::chrono::duration<double> (seconds),
                                [this] { return wakeCount != seenWakes || quit.load(); });
        seenWakes = wakeCount;
    }

    void wake()
    {
        {
            const std::lock_guard<std::mutex> lock (wakeLock);
            ++wakeCount;
        }

        wakeCondition.notify_all();
    }

    void refreshIndex()
    {
        const std::lock_guard<std::mutex> lock (indexLock);
        index = builtIndex;
    }

    /** Makes sure the frame covering ts is in the cache, decoding one step towards it. False
        when it cannot be had (end of stream or a failing file). */
    bool decodeTowards (int64_t ts, int64_t skipBefore)
    {
        if (! reachesForward (ts))
            reposition (ts);

        const auto status = decodeStep (skipBefore);

        if (landedLate)
        {
            // The keyframe chosen lies after the target: start further back.
            const auto longest = av_rescale_q (1 << 20, AVRational { 1, 1 }, timeBase);
            backoff = std::min (longest, std::max (multiplyClamped (backoff, 2), av_rescale_q (1, AVRational { 1, 1 }, timeBase)));
            reposition (repositionTarget);
            return true;
        }

        return status == Step::frame || status == Step::more;
    }

    void run()
    {
        waitUntilPresenting();

        while (! quit.load())
        {
            hook.reach (PlayerTestHook::Point::presenting);
            refreshIndex();
            const auto wall = PlaybackClock::wallNow();
            const auto state = clock->snapshot();
            const auto running = state.running (wall);

            // While playing, a picture is made current a moment before its time: waking this
            // thread and handing the picture over take a moment, and a picture made current
            // on time would reach whoever looks in its first instant a little late.
            const auto seconds = running ? state.timeAt (wall) + VideoWorker::presentAheadSeconds * state.rate
                                         : state.timeAt (wall);
            const auto ts = std::max (firstPts, toTimestamp (seconds));
            cache.setPlayhead (ts, multiplyClamped (burstFrames + 2, nominalFrameTicks));

            if (auto* entry = cache.find (ts))
            {
                backoff = 0;

                if (entry->pts != shownPts || pictures.requestedSize() != shownRequest)
                    present (*entry, ! running);
                else if (! running && ! entry->kept)
                    cache.keep (*entry);

                if (running)
                {
                    // Decoding runs in bursts, refilling the frames ahead of the clock once they
                    // run low: a decoder woken for every single frame costs far more CPU time
                    // per frame than one that works through several at a stretch.
                    auto next = entry->end;
                    int ahead = 0;

                    while (next != endOfStream && ahead < burstFrames)
                    {
                        const auto* upcoming = cache.find (next);

                        if (upcoming == nullptr)
                            break;

                        next = upcoming->end;
                        ++ahead;
                    }

                    if (ahead < (bursting ? burstFrames : refillFrames) && next != endOfStream && ! decoderEnded)
                    {
                        bursting = true;
                        decodeTowards (next, noTime);
                        continue;
                    }

                    bursting = false;

                    const auto untilNext = (toSeconds (entry->end) - seconds) / state.rate;
                    wait (juce::jlimit (0.0005, 0.01, untilNext));
                }
                else
                {
                    wait (0.02);
                }

                continue;
            }

            if (repositionTarget == ts && lastOutPts != noTime && lastOutPts > ts)
            {
                // Decoded past the target from a fresh start and nothing covers it (a frame that
                // never decodes): the nearest earlier frame stands in.
                if (auto* nearest = cache.atOrBefore (ts))
                {
                    nearest->end = std::max (nearest->end, addClamped (ts, 1));
                    continue;
                }
            }

            int64_t skipBefore = noTime;
            int64_t framePts = 0, nextPts = 0;

            if (index != nullptr && index->frameAt (ts, framePts, nextPts))
                skipBefore = framePts;

            if (! decodeTowards (ts, skipBefore) && ! quit.load())
            {
                // Nothing covers the clock (a damaged or cut-short stream): show the nearest.
                if (auto* nearest = cache.atOrBefore (ts))
                {
                    nearest->end = std::max (nearest->end, addClamped (ts, 1));

                    if (nearest->pts != shownPts)
                        present (*nearest, ! running);
                }

                wait (0.02);
            }
        }
    }

    //==============================================================================
    const juce::String path;
    PictureSource& pictures;
    std::atomic<bool> quit { false };
    std::atomic<int64_t> deadline { std::numeric_limits<int64_t>::max() };

    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    AVRational timeBase { 1, 1 };
    int64_t nominalFrameTicks = 1;
    int rotation = 0;
    juce::Point<int> naturalSize;

    FrameCache cache { VideoWorker::cacheBytes, VideoWorker::passingCacheBytes };
    std::shared_ptr<SharedConverter> converter = std::make_shared<SharedConverter>();

    // Where the decoder stands.
    int64_t firstPts = 0;
    int64_t lastOutPts = noTime;       // latest frame out since the last reposition
    int64_t repositionTarget = noTime;
    int64_t repositionFrom = 0;
    int64_t backoff = 0;
    bool decoderEnded = false;
    bool landedLate = false;

    // While playing: frames kept decoded ahead of the clock.
    static constexpr int refillFrames = 3;
    int burstFrames = refillFrames;
    bool bursting = false;

    int64_t shownPts = noTime;
    juce::Point<int> shownRequest;

    std::shared_ptr<const FrameIndex> index;        // the player thread's copy
    std::mutex indexLock;
    std::shared_ptr<const FrameIndex> builtIndex;   // guarded by indexLock
    std::thread indexThread;

    std::shared_ptr<const PlaybackClock> clock;
    std::thread thread;
    std::mutex wakeLock;
    std::condition_variable wakeCondition;
    uint64_t wakeCount = 0;   // guarded by wakeLock
    uint64_t seenWakes = 0;
    bool presenting = false;  // guarded by wakeLock

    std::function<void()> failureHandler;   // set before start
    PlayerTestHook hook;                    // set before start
};

namespace
{
int interruptCallback (void* opaque)
{
    return static_cast<const VideoWorker::Impl*> (opaque)->interrupted() ? 1 : 0;
}
} // namespace

//==============================================================================
VideoWorker::VideoWorker (std::unique_ptr<Impl> i) : impl (std::move (i)) {}

VideoWorker::~VideoWorker() = default;

std::unique_ptr<VideoWorker> VideoWorker::open (const juce::String& path, PictureSource& pictures,
                                                double timeoutSeconds, MediaInfo& info)
{
    av_log_set_level (AV_LOG_QUIET);

    if (! juce::File (path).existsAsFile())
        return {};

    auto impl = std::make_unique<Impl> (path, pictures);
    MediaInfo probed;

    if (! impl->open (timeoutSeconds, probed))
        return {};

    info = probed;
    return std::unique_ptr<VideoWorker> (new VideoWorker (std::move (impl)));
}

bool VideoWorker::start (std::shared_ptr<const PlaybackClock> clock)
{
    auto& i = *impl;
    i.clock = std::move (clock);

    try
    {
        i.hook.reach (PlayerTestHook::Point::startingIndexThread);
        i.indexThread = std::thread ([&i]
        {
            i.guarded ([&i]
            {
                i.hook.reach (PlayerTestHook::Point::buildingIndex);
                auto built = buildFrameIndex (i.path, i.streamIndex, i.quit);
                const std::lock_guard<std::mutex> lock (i.indexLock);
                i.builtIndex = std::move (built);
            });
        });

        i.hook.reach (PlayerTestHook::Point::startingVideoThread);
        i.thread = std::thread ([&i] { i.guarded ([&i] { i.run(); }); });
    }
    catch (...)
    {
        i.stop();
        return false;
    }

    return true;
}

void VideoWorker::present()
{
    {
        const std::lock_guard<std::mutex> lock (impl->wakeLock);
        impl->presenting = true;
    }

    impl->wakeCondition.notify_all();
}

void VideoWorker::stop()
{
    impl->stop();
}

void VideoWorker::halt()
{
    impl->quit.store (true);
    impl->wake();
}

void VideoWorker::setFailureHandler (std::function<void()> handler)
{
    impl->failureHandler = std::move (handler);
}

void VideoWorker::setTestHook (const PlayerTestHook& hook)
{
    impl->hook = hook;
}

void VideoWorker::wake()
{
    impl->wake();
}
