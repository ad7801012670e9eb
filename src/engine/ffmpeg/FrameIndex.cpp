/*
 * Answers lookups on the sorted frame and keyframe times by binary search, and builds the index by
 * demuxing one stream's packets without decoding them. The build opens its own format context,
 * whose interrupt callback polls the abort flag, so a blocking read gives up once abort is raised.
 * A read error, a packet without a time or an abort yields no index rather than a partial one.
 * Times are sorted afterwards because packets arrive in decoding order.
 */
#include "engine/ffmpeg/FrameIndex.h"
#include "engine/ffmpeg/MediaFileOpen.h"

extern "C"
{
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <limits>

bool FrameIndex::frameAt (int64_t ts, int64_t& pts, int64_t& nextPts) const
{
    if (framePts.empty())
        return false;

    // The first frame after ts, stepped back by one, is the frame shown at ts. E.g. frames 0, 40,
    // 80: ts 50 gives 40 with next 80, ts -10 gives 0 with next 40, and ts 90 gives 80 with next
    // INT64_MAX.
    auto after = std::upper_bound (framePts.begin(), framePts.end(), ts);

    if (after == framePts.begin())
        ++after;

    pts = *(after - 1);
    nextPts = after == framePts.end() ? std::numeric_limits<int64_t>::max() : *after;
    return true;
}

const FrameIndex::Keyframe* FrameIndex::keyframeFor (int64_t ts) const
{
    if (keyframes.empty())
        return nullptr;

    // A ts before the first keyframe still gets the first one, so a non-empty index always names a
    // keyframe.
    auto after = std::upper_bound (keyframes.begin(), keyframes.end(), ts,
                                   [] (int64_t t, const Keyframe& k) { return t < k.pts; });
    return after == keyframes.begin() ? &keyframes.front() : &*(after - 1);
}

const FrameIndex::Keyframe* FrameIndex::keyframeAfter (int64_t ts) const
{
    auto after = std::upper_bound (keyframes.begin(), keyframes.end(), ts,
                                   [] (int64_t t, const Keyframe& k) { return t < k.pts; });
    return after == keyframes.end() ? nullptr : &*after;
}

namespace
{
// FFmpeg calls this during blocking I/O; a non-zero return makes the operation in progress fail,
// which ends the build.
int interruptWhenAborted (void* opaque)
{
    return static_cast<const std::atomic<bool>*> (opaque)->load (std::memory_order_relaxed) ? 1 : 0;
}
} // namespace

std::shared_ptr<const FrameIndex> buildFrameIndex (const juce::String& path, int streamIndex,
                                                   const std::atomic<bool>& abort)
{
    auto* format = avformat_alloc_context();

    if (format == nullptr)
        return {};

    format->interrupt_callback.callback = interruptWhenAborted;
    format->interrupt_callback.opaque = const_cast<std::atomic<bool>*> (&abort);

    if (MediaFileOpen::open (&format, path) < 0)
        return {};

    std::shared_ptr<FrameIndex> index;

    if (streamIndex >= 0 && streamIndex < (int) format->nb_streams)
    {
        // Every other stream is discarded, so the demuxer returns only this stream's packets.
        for (unsigned i = 0; i < format->nb_streams; ++i)
            format->streams[i]->discard = (int) i == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

        index = std::make_shared<FrameIndex>();
        auto* packet = av_packet_alloc();
        bool complete = packet != nullptr;

        while (complete && ! abort.load (std::memory_order_relaxed))
        {
            const auto status = av_read_frame (format, packet);

            if (status == AVERROR_EOF)
                break;

            if (status < 0)
            {
                complete = false;
                break;
            }

            if (packet->stream_index == streamIndex)
            {
                // A packet without a presentation time cannot be placed, so the loop stops after
                // this packet and no index is returned.
                if (packet->pts == AV_NOPTS_VALUE)
                    complete = false;
                else
                {
                    // Packets outside the edit list are decoded but never shown.
                    if ((packet->flags & AV_PKT_FLAG_DISCARD) == 0)
                        index->framePts.push_back (packet->pts);

                    // A keyframe is listed even when its packet is discarded, since decoding can
                    // still start from it.
                    if ((packet->flags & AV_PKT_FLAG_KEY) != 0)
                        index->keyframes.push_back ({ packet->pts });
                }
            }

            av_packet_unref (packet);
        }

        av_packet_free (&packet);

        if (! complete || abort.load() || index->framePts.empty() || index->keyframes.empty())
            index.reset();
        else
        {
            // Duplicate times are removed, so each step of frameAt lands on a distinct frame.
            std::sort (index->framePts.begin(), index->framePts.end());
            index->framePts.erase (std::unique (index->framePts.begin(), index->framePts.end()),
                                   index->framePts.end());
            std::sort (index->keyframes.begin(), index->keyframes.end(),
                       [] (const FrameIndex::Keyframe& a, const FrameIndex::Keyframe& b) { return a.pts < b.pts; });
        }
    }

    avformat_close_input (&format);
    return index;
}
