/*
 * Exercises FrameCache's eviction order and its handling of rough frames, and Neighbourhood's
 * placement around a parked playhead along with the order in which it asks for missing frames.
 * Every test frame carries a buffer of exactly unit bytes, so byte limits read as frame counts: a
 * cache of 6 * unit holds six frames. held probes each pts from 0 to upTo with get, so the
 * expected sets list exactly the frames still cached. Every case builds a fresh cache before
 * running its script, so cases share no state.
 */
#include "engine/ffmpeg/FrameCache.h"
#include "engine/ffmpeg/Neighbourhood.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr size_t unit = 1000;   // bytes of one test frame

FramePtr frameOfOneUnit()
{
    // Only buf[0] is filled, with unit bytes and no picture data; the heldBytes checks show the
    // cache counting one unit for each such frame.
    FramePtr frame (av_frame_alloc());
    frame->buf[0] = av_buffer_alloc (unit);
    return frame;
}

void add (FrameCache& cache, int64_t pts)
{
    // Each frame lasts one tick and ends where the next pts starts.
    cache.add (frameOfOneUnit(), pts, pts + 1);
}

void addAndKeep (FrameCache& cache, int64_t pts)
{
    add (cache, pts);
    // Marks the frame as shown while stopped, which puts it in a later eviction class than passing
    // frames.
    cache.keep (*cache.get (pts));
}

std::set<int64_t> held (FrameCache& cache, int64_t upTo = 200)
{
    std::set<int64_t> result;

    for (int64_t pts = 0; pts <= upTo; ++pts)
        if (cache.get (pts) != nullptr)
            result.insert (pts);

    return result;
}

// Inclusive at both ends: range (10, 15) is six pts.
std::set<int64_t> range (int64_t first, int64_t last)
{
    std::set<int64_t> result;

    for (auto pts = first; pts <= last; ++pts)
        result.insert (pts);

    return result;
}
} // namespace

TEST (FrameCache, EvictsPassingThenMovedOnNearbyThenKeptThenNearbyFrames)
{
    // A cache of 6 frames, 3 of them for passing frames.
    struct Case
    {
        const char* name;
        std::function<void (FrameCache&)> script;
        std::set<int64_t> expected;
    };

    const Case cases[] = {
        { "passing frames beyond their budget go oldest first",
          [] (FrameCache& c) { for (int64_t p = 1; p <= 5; ++p) add (c, p); },
          { 3, 4, 5 } },
        { "frames shown while stopped outlast passing ones",
          [] (FrameCache& c)
          {
              // Frame 1 is kept. Adding 10..15 as passing frames overruns the budget of three, so
              // 10, 11 and 12 go while 1 stays.
              addAndKeep (c, 1);
              for (int64_t p = 10; p <= 15; ++p) add (c, p);
          },
          { 1, 13, 14, 15 } },
        { "nearby frames do not count against the passing budget",
          [] (FrameCache& c)
          {
              c.setNeighbourhood (10, 20);
              // Six nearby frames fill the whole limit of six without touching the passing budget.
              for (int64_t p = 10; p <= 15; ++p) add (c, p);
          },
          range (10, 15) },
        { "over the whole limit, passing frames go before nearby ones",
          [] (FrameCache& c)
          {
              c.setNeighbourhood (10, 20);
              // Frame 1 is passing. When 15 brings the count to seven, 1 goes rather than any
              // nearby frame.
              add (c, 1);
              for (int64_t p = 10; p <= 15; ++p) add (c, p);
          },
          range (10, 15) },
        { "then nearby frames of a neighbourhood that moved on, oldest first",
          [] (FrameCache& c)
          {
              c.setNeighbourhood (10, 20);
              for (int64_t p = 10; p <= 13; ++p) add (c, p);
              // After this move 10..13 belong to a neighbourhood that moved on. Adding 30..33
              // makes eight frames, so the oldest two, 10 and 11, go.
              c.setNeighbourhood (30, 40);
              for (int64_t p = 30; p <= 33; ++p) add (c, p);
          },
          { 12, 13, 30, 31, 32, 33 } },
        { "then frames shown while stopped, least recently shown first",
          [] (FrameCache& c)
          {
              addAndKeep (c, 1);
              addAndKeep (c, 2);
              // Keeping 1 again leaves 2 as the least recently shown frame, so 2 goes when 34
              // makes the count seven.
              c.keep (*c.get (1));
              c.setNeighbourhood (30, 40);
              for (int64_t p = 30; p <= 34; ++p) add (c, p);
          },
          { 1, 30, 31, 32, 33, 34 } },
        { "and last the nearby frames themselves, oldest first",
          [] (FrameCache& c)
          {
              c.setNeighbourhood (30, 40);
              // Eight nearby frames overrun the limit by two, so 30 and 31 go.
              for (int64_t p = 30; p <= 37; ++p) add (c, p);
          },
          range (32, 37) },
        { "a nearby frame shown while stopped is kept when its neighbourhood moves on",
          [] (FrameCache& c)
          {
              c.setNeighbourhood (10, 20);
              add (c, 10);
              add (c, 11);
              c.keep (*c.get (10));
              // Because 10 was kept, 11 is the only frame of the old neighbourhood left unkept,
              // and it goes when 34 makes seven.
              c.setNeighbourhood (30, 40);
              for (int64_t p = 30; p <= 34; ++p) add (c, p);
          },
          { 10, 30, 31, 32, 33, 34 } },
        { "frames around the playhead never go",
          [] (FrameCache& c)
          {
              // Frames 1 and 2 still count toward the passing budget but are skipped. From 4 on,
              // each new frame therefore pushes out the previous unprotected one: 3, then 4, then
              // 5.
              c.setPlayhead (1, 2);
              for (int64_t p = 1; p <= 6; ++p) add (c, p);
          },
          { 1, 2, 6 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The limit is six frames, three of them for passing frames.
        FrameCache cache (6 * unit, 3 * unit);
        c.script (cache);
        EXPECT_EQ (held (cache), c.expected);
        // Whatever the script does, the cache must end within its byte limit.
        EXPECT_LE (cache.heldBytes(), 6 * unit);
    }
}

TEST (Neighbourhood, CoversFramesAroundTheParkedPlayheadAndMovesOnNearItsEdges)
{
    // An index of 200 frames, one tick apart.
    FrameIndex index;

    // Each frame's pts equals its position in the index.
    for (int64_t pts = 0; pts < 200; ++pts)
        index.framePts.push_back (pts);

    struct Case
    {
        const char* name;
        size_t pictureBytes;
        std::vector<int64_t> parkedAt;   // one after the other
        int64_t first, last;             // the neighbourhood after the last
    };

    // Stepping to 90 leaves 75..125 in place, but 80 re-centres it as 55..105. The mirror case
    // around 120 gives 95..145. Jumping to 20 clips the start to 0 and leaves the end at 45, and
    // at 3 the end is 28.
    const Case cases[] = {
        { "25 frames before and after, for pictures that fit", unit, { 100 }, 75, 125 },
        { "stays put while the playhead steps inside it", unit, { 100, 99, 98, 102 }, 75, 125 },
        { "moves on when stepping back comes near its start", unit, { 100, 90, 80 }, 55, 105 },
        { "moves on when stepping on comes near its end", unit, { 100, 110, 120 }, 95, 145 },
        { "a jump away places it afresh", unit, { 100, 20 }, 0, 45 },
        { "clipped at the file's ends", unit, { 3 }, 0, 28 },
        { "big pictures: fewer frames, more of them before", 24 * unit, { 100 }, 89, 106 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FrameCache cache (1000 * unit, 3 * unit);
        Neighbourhood around;
        // With 600 units to spend, one-unit pictures get 25 frames on each side. Pictures of 24
        // units get 11 before the playhead and 6 after, as the last row expects.
        around.sizeFor (c.pictureBytes, 600 * unit);

        for (const auto ts : c.parkedAt)
            around.follow (&index, ts, 1, cache);

        EXPECT_EQ (around.firstPts(), c.first);

        // The cache files frames inside it as nearby ones. It asks for the frames from the
        // playhead on first (the decoder reaches them decoding on), then for those before it.
        add (cache, c.first);
        add (cache, c.last);
        add (cache, c.last + 1);
        EXPECT_TRUE (cache.get (c.first)->nearby);
        EXPECT_TRUE (cache.get (c.last)->nearby);
        EXPECT_FALSE (cache.get (c.last + 1)->nearby);
        const auto playhead = c.parkedAt.back();
        // Nothing from the playhead on is held yet, so the playhead itself is asked for first.
        EXPECT_EQ (around.nextMissing (&index, cache), playhead);

        for (auto pts = playhead; pts <= c.last; ++pts)
            add (cache, pts);

        // With false the answer is none once the frames from the playhead to last are held. The
        // default goes on to the frames before the playhead and finds first + 1, because first was
        // added earlier.
        EXPECT_EQ (around.nextMissing (&index, cache, false), StreamTime::noTime);
        EXPECT_EQ (around.nextMissing (&index, cache), c.first + 1);

        for (auto pts = c.first; pts <= c.last; ++pts)
            add (cache, pts);

        // Once every frame from first to last is held, nothing is missing.
        EXPECT_EQ (around.nextMissing (&index, cache), StreamTime::noTime);
    }
}

TEST (FrameCache, RoughFramesGiveWayToExactOnesAndGoWhenDropped)
{
    FrameCache cache (10 * unit, 10 * unit);
    // Frames 1 and 3 are rough decodings; frame 2 is exact.
    cache.add (frameOfOneUnit(), 1, 2, true);
    cache.add (frameOfOneUnit(), 2, 3, false);
    cache.add (frameOfOneUnit(), 3, 4, true);

    // The same frame decoded exactly takes the rough one's place; a rough decoding of an
    // exact frame changes nothing.
    auto* roughPicture = cache.get (1)->frame.get();
    // add returns the entry now held for that pts. Here an exact frame has replaced the rough
    // picture.
    auto& replaced = cache.add (frameOfOneUnit(), 1, 2, false);
    EXPECT_FALSE (replaced.rough);
    EXPECT_NE (replaced.frame.get(), roughPicture);

    auto* exactPicture = cache.get (2)->frame.get();
    // A rough copy of an exact frame is discarded, and the exact picture stays.
    auto& kept = cache.add (frameOfOneUnit(), 2, 3, true);
    EXPECT_FALSE (kept.rough);
    EXPECT_EQ (kept.frame.get(), exactPicture);
    // Replacements add no bytes: three pts hold three units.
    EXPECT_EQ (cache.heldBytes(), 3 * unit);

    // Drops only rough frame 3 and reports that something went. The second call finds nothing
    // rough and returns false.
    EXPECT_TRUE (cache.dropRough());
    EXPECT_EQ (held (cache), (std::set<int64_t> { 1, 2 }));
    EXPECT_EQ (cache.heldBytes(), 2 * unit);
    EXPECT_FALSE (cache.dropRough());
}
