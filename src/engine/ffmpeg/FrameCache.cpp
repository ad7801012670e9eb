/*
 * Implements the frame cache. Entries live in a map keyed by presentation time, and each sits on
 * one of three recency lists, chosen by its kept and nearby flags, with its list iterator stored
 * so it can move or leave in constant time. add puts an entry at the front of its list, counts its
 * bytes, then evicts through pickVictim until both budgets hold. keep moves an entry onto the kept
 * list, and erase undoes add's bookkeeping. Every byte counted here is also reported to
 * PictureMemory.
 */
#include "engine/ffmpeg/FrameCache.h"

#include "engine/ffmpeg/PictureMemory.h"
#include "engine/ffmpeg/StreamTime.h"

#include <iterator>
#include <utility>
#include <vector>

namespace
{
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
} // namespace

FrameCache::~FrameCache()
{
    PictureMemory::add (-(int64_t) bytes);
}

FrameCache::Entry* FrameCache::find (int64_t ts)
{
    auto* entry = atOrBefore (ts);
    // A frame covers pts up to but not including end, so a ts in a gap between frames finds
    // nothing. E.g. an entry from 100 to 133: ts 120 finds it, ts 133 does not.
    return entry == nullptr || ts >= entry->end ? nullptr : entry;
}

FrameCache::Entry* FrameCache::atOrBefore (int64_t ts)
{
    auto after = entries.upper_bound (ts);
    return after == entries.begin() ? nullptr : &std::prev (after)->second;
}

FrameCache::Entry* FrameCache::after (int64_t ts)
{
    auto found = entries.upper_bound (ts);
    return found == entries.end() ? nullptr : &found->second;
}

FrameCache::Entry* FrameCache::get (int64_t pts)
{
    auto found = entries.find (pts);
    return found == entries.end() ? nullptr : &found->second;
}

void FrameCache::keep (Entry& entry)
{
    // The entry must leave its list before its flags change, since listOf picks the list by those
    // flags. Only passing frames count against the passing budget, so only they give bytes back
    // here.
    listOf (entry).erase (entry.place);

    if (! entry.kept && ! entry.nearby)
        passingBytes -= entry.bytes;

    entry.kept = true;
    entry.nearby = false;
    kept.push_front (entry.pts);
    entry.place = kept.begin();
}

FrameCache::Entry& FrameCache::add (FramePtr frame, int64_t pts, int64_t end, bool rough)
{
    // Decoding the same frame again gives the same picture: what the cache knows of it stays,
    // except that an exact picture takes the place of a rough one.
    if (auto* known = get (pts))
    {
        // The swap needs equal buffer sizes, so bytes and PictureMemory stay right without
        // recounting; a rough frame of another size stays as it is.
        if (known->rough && ! rough && frameBytes (*frame) == known->bytes)
        {
            known->frame = std::move (frame);
            known->rough = false;
        }

        return *known;
    }

    auto& entry = entries[pts];
    entry.bytes = frameBytes (*frame);
    entry.frame = std::move (frame);
    entry.pts = pts;
    entry.end = end;
    entry.nearby = inNeighbourhood (pts);
    entry.rough = rough;
    listOf (entry).push_front (pts);
    entry.place = listOf (entry).begin();
    bytes += entry.bytes;

    if (! entry.nearby)
        passingBytes += entry.bytes;

    PictureMemory::add ((int64_t) entry.bytes);

    // When only the passing budget is over, only passing frames may go. When nothing may go, the
    // cache stays over its limit rather than drop the new frame or frames near the playhead.
    while (bytes > limit || passingBytes > passingLimit)
    {
        const auto* victim = pickVictim (pts, passingBytes > passingLimit);

        if (victim == nullptr)
            break;

        erase (*get (*victim));
    }

    return entry;
}

bool FrameCache::nearPlayhead (int64_t pts) const
{
    const auto& entry = entries.at (pts);
    // Near means the frame's interval overlaps the window from playhead to playhead plus
    // aheadWindow; the clamped sum keeps a huge window from overflowing.
    return entry.end > playhead && entry.pts < StreamTime::addClamped (playhead, aheadWindow);
}

const int64_t* FrameCache::pickVictim (int64_t newest, bool passingOnly) const
{
    const auto oldest = [&] (const std::list<int64_t>& list, auto&& alsoFits) -> const int64_t*
    {
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (*it != newest && ! nearPlayhead (*it) && alsoFits (*it))
                return &*it;

        return nullptr;
    };

    const auto any = [] (int64_t) { return true; };

    if (const auto* victim = oldest (passing, any))
        return victim;

    if (passingOnly)
        return nullptr;

    // Nearby frames still inside the current neighbourhood are spared here and go last.
    if (const auto* victim = oldest (nearbyList, [this] (int64_t pts) { return ! inNeighbourhood (pts); }))
        return victim;

    if (const auto* victim = oldest (kept, any))
        return victim;

    return oldest (nearbyList, any);
}

void FrameCache::erase (Entry& entry)
{
    bytes -= entry.bytes;
    PictureMemory::add (-(int64_t) entry.bytes);

    if (! entry.kept && ! entry.nearby)
        passingBytes -= entry.bytes;

    listOf (entry).erase (entry.place);
    entries.erase (entry.pts);
}

bool FrameCache::dropRough()
{
    // Times are gathered first, because erasing while iterating the map would invalidate the
    // iterator.
    std::vector<int64_t> rough;

    for (const auto& [pts, entry] : entries)
        if (entry.rough)
            rough.push_back (pts);

    for (const auto pts : rough)
        erase (*get (pts));

    return ! rough.empty();
}
