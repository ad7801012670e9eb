/*
 * Tests HostClock, which turns each audio block's arrival (timeline position, length, sample rate,
 * playing and offline flags, system time) into an Estimate read through snapshot() that maps any
 * system time to host seconds. SimulatedHost produces blocks whose arrivals follow a device clock
 * running at a chosen ratio of the system clock, plus seeded lateness. follow() feeds those blocks
 * to a fresh HostClock and records, between arrivals, how far the estimate is from the simulated
 * truth. The tests check tracking across many schedules, rates and ratios, drift over ten minutes,
 * exactly where the restart serial changes, hostile inputs, torn reads from a second thread, and
 * that blockArrived neither allocates nor locks.
 */
#include "plugin/HostClock.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using Nanos = HostClock::Nanos;

// Durations and arrival times are integer nanoseconds.
constexpr Nanos millisecond = 1'000'000;
constexpr Nanos second = 1'000'000'000;
// Arrivals and the simulated host's timeline are both measured from this instant; secondsSinceBoot
// and hostSecondsAt subtract it.
constexpr Nanos bootTime = 1'000'000 * second; // steady clocks count from boot

/** A host whose audio device runs at `ratio` of the system clock. A block arrives once the
    device has played as much as it holds, late by up to 1.5 ms and now and then by 3 ms, never
    before the previous block. A host that splits each device period into the given sizes
    calls all of them back-to-back at the period's callback instead.
*/
class SimulatedHost
{
public:
    // One host callback: the timeline position of its first sample, its sample count and the
    // system time it reached the plug-in.
    struct Block
    {
        int64_t position;
        int length;
        Nanos arrival;
    };

    // firstPosition seeds both the device-time reference and the running position, so a negative
    // value starts the timeline in pre-roll and counts up through zero with no break.
    SimulatedHost (double deviceRatio, double sampleRate, std::vector<int> blockSizes,
                   bool splitsDevicePeriods = false, int64_t firstPosition = 0)
        : ratio (deviceRatio), rate (sampleRate), sizes (std::move (blockSizes)),
          splits (splitsDevicePeriods), start (firstPosition), position (firstPosition)
    {
    }

    // Returns the next block with its arrival. Unsplit, at 48000 Hz, ratio 1 and 512 samples from
    // position 0, the block waits until deviceTimeOf(512) = bootTime + 10,666,667 ns, plus a
    // lateness of up to 1.5 ms; taking the max with lastArrival keeps an on-time block from
    // arriving before a late predecessor.
    Block next()
    {
        // index counts every block handed out; slot cycles through the sizes, so a cycle of sizes
        // makes one device period when the host splits.
        const auto slot = index++ % sizes.size();
        const auto length = sizes[slot];

        if (! splits)
        {
            lastArrival = std::max (lastArrival, deviceTimeOf (position + length) + lateness());
        }
        else if (slot == 0)
        {
            // The first block of a split period waits until the whole period has played, so it and
            // the blocks after it all arrive late by the rest of the period.
            int period = 0;
            for (auto size : sizes)
                period += size;

            lastArrival = std::max (lastArrival, deviceTimeOf (position + period) + lateness());
        }
        else
        {
            // Later blocks of a split period follow 20 microseconds apart, the back-to-back calls
            // of one callback.
            lastArrival += millisecond / 50;
        }

        // The block carries the position before it advances, so consecutive blocks tile the
        // timeline without gaps.
        const Block block { position, length, lastArrival };
        position += length;
        return block;
    }

    // Ground truth: the starting position in seconds plus elapsed system seconds scaled by the
    // device ratio; with start -48000 at 48000 Hz it reads -1 s at bootTime.
    double hostSecondsAt (Nanos t) const { return (double) start / rate + (double) (t - bootTime) * 1.0e-9 * ratio; }

    const double ratio, rate;
    const std::vector<int> sizes;

private:
    // Inverse of the truth: the device plays rate * ratio samples per system second, e.g. 48480 at
    // 48000 Hz and ratio 1.01, so p - start samples take that many seconds after bootTime.
    Nanos deviceTimeOf (int64_t p) const { return bootTime + std::llround ((double) (p - start) / (rate * ratio) * 1.0e9); }

    // Bit-exact on every platform, unlike the standard distributions.
    Nanos lateness()
    {
        // A 32-bit draw: one in fifty of them is a 3 ms stall, every other one scales into a
        // lateness from 0 up to 1.5 ms.
        const auto draw = generator();
        return draw % 50 == 0 ? 3 * millisecond : (Nanos) ((double) draw / 4294967296.0 * 1.5e6);
    }

    const bool splits;
    const int64_t start;
    int64_t position;
    size_t index = 0;
    Nanos lastArrival = 0;
    // A fixed seed makes every run produce the same arrivals.
    std::mt19937 generator { 20240611 };
};

double secondsSinceBoot (Nanos t) { return (double) (t - bootTime) * 1.0e-9; }

// What follow() measured for one run; error samples start at settleSeconds.
struct Tracking
{
    struct Sample
    {
        double seconds, error;
    };

    std::vector<Sample> errors; // estimate minus the device's position, at instants between arrivals
    // Largest |pace - device ratio| over the blocks from settleSeconds on.
    double paceErrorAfterSettling = 0.0;
    // The same, counting only blocks from averageSeconds on.
    double paceErrorAfterAveraging = 0.0;
    double largestJump = 0.0; // of the estimate at an arrival, caused by the block that arrived
    // Cleared by any invalid snapshot, including those before settling.
    bool alwaysValid = true;

    // Mean error over samples whose time lies in [from, to); an empty range gives 0.
    double meanError (double from, double to) const
    {
        double sum = 0.0;
        int n = 0;
        for (const auto& s : errors)
        {
            if (s.seconds >= from && s.seconds < to)
            {
                sum += s.error;
                ++n;
            }
        }

        return n > 0 ? sum / n : 0.0;
    }

    // from is a reference offset, not a time: the largest distance of any recorded error from it,
    // over all samples.
    double largestDeviation (double from) const
    {
        double largest = 0.0;
        for (const auto& s : errors)
            largest = std::max (largest, std::abs (s.error - from));

        return largest;
    }
};

// Settling to 1 ms takes the loop about a second. Pace needs longer: with callbacks up to
// 1.5 ms late, even a least-squares fit over the first second scatters its slope by 1.6e-4
// at 512 samples and 5e-4 at 4096, so the pace is held to 2e-4 only once it has averaged more.
constexpr double settleSeconds = 1.0;
constexpr double averageSeconds = 3.0;
constexpr double runSeconds = 4.0;

// Runs a fresh HostClock on the host's blocks until one arrives at or after seconds. Each estimate
// is checked at a random instant between its arrival and the next, where it is the one readers
// see; instants has its own fixed seed so the checked instants repeat between runs.
Tracking follow (SimulatedHost& host, double seconds)
{
    HostClock clock;
    Tracking result;
    std::mt19937 instants { 7 };
    auto block = host.next();

    while (secondsSinceBoot (block.arrival) < seconds)
    {
        // Taken before the block is fed, so comparing both snapshots at the same instant isolates
        // the jump this block caused.
        const auto before = clock.snapshot();
        clock.blockArrived (block.position, block.length, host.rate, true, false, block.arrival);
        const auto estimate = clock.snapshot();
        // The following block is fetched first because its arrival bounds the interval in which
        // this estimate is sampled.
        const auto following = host.next();
        const auto elapsed = secondsSinceBoot (block.arrival);
        result.alwaysValid = result.alwaysValid && estimate.valid;

        if (elapsed >= settleSeconds)
        {
            // t falls uniformly in [this arrival, next arrival).
            const auto t = block.arrival + (Nanos) ((double) instants() / 4294967296.0 * (double) (following.arrival - block.arrival));
            result.errors.push_back ({ elapsed, estimate.hostSecondsAt (t) - host.hostSecondsAt (t) });
            result.largestJump = std::max (result.largestJump, std::abs (estimate.hostSecondsAt (block.arrival) - before.hostSecondsAt (block.arrival)));
            result.paceErrorAfterSettling = std::max (result.paceErrorAfterSettling, std::abs (estimate.pace - host.ratio));

            if (elapsed >= averageSeconds)
                result.paceErrorAfterAveraging = std::max (result.paceErrorAfterAveraging, std::abs (estimate.pace - host.ratio));
        }

        block = following;
    }

    return result;
}

struct Schedule
{
    const char* name;
    std::vector<int> sizes;
    bool splitsDevicePeriods;
};

// Rows marked true treat one cycle of sizes as one device period: 512 + 333 + 179 = 1024, and
// eight 512s make 4096.
const Schedule schedules[] = {
    { "32", { 32 }, false },
    { "64", { 64 }, false },
    { "333", { 333 }, false },
    { "512", { 512 }, false },
    { "2048", { 2048 }, false },
    { "4096", { 4096 }, false },
    { "varying 512/333/179", { 512, 333, 179 }, false },
    { "device period of 1024 split 512/333/179", { 512, 333, 179 }, true },
    { "device period of 4096 split in eight", { 512, 512, 512, 512, 512, 512, 512, 512 }, true },
};

const double deviceRatios[] = { 0.99, 0.995, 1.0, 1.0005, 1.005, 1.01 };
const double sampleRates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };
} // namespace

// Runs every schedule at every sample rate and device ratio: 9 × 4 × 6 = 216 simulated hosts.
TEST (HostClock, FollowsTheDevicePaceSmoothlyThroughLateCallbacks)
{
    for (const auto& schedule : schedules)
        for (const auto rate : sampleRates)
            for (const auto ratio : deviceRatios)
            {
                SCOPED_TRACE (std::string (schedule.name) + " samples at " + std::to_string (rate) + " Hz, device at "
                              + std::to_string (ratio));
                SimulatedHost host (ratio, rate, schedule.sizes, schedule.splitsDevicePeriods);
                const auto tracking = follow (host, runSeconds);
                // The mean error after settling is the estimate's steady offset; deviation is
                // measured around it, so a constant lag does not count as jitter.
                const auto offset = tracking.meanError (settleSeconds, runSeconds);

                EXPECT_TRUE (tracking.alwaysValid);
                EXPECT_LT (tracking.largestDeviation (offset), 1.0e-3);
                EXPECT_LT (tracking.paceErrorAfterSettling, 1.0e-3);
                EXPECT_LT (tracking.paceErrorAfterAveraging, 2.0e-4);

                // Raw arrivals would jump by their lateness, up to 3 ms.
                EXPECT_LT (tracking.largestJump, 0.5e-3);

                // It lags the device by the callbacks' lateness, and where the host splits a
                // period, by the rest of the period after its first block.
                int periodRest = 0;
                // Sums every size after the first of a split period; for 512/333/179 that is 333 +
                // 179 = 512.
                for (size_t i = 1; schedule.splitsDevicePeriods && i < schedule.sizes.size(); ++i)
                    periodRest += schedule.sizes[i];

                // At 48000 Hz that 512 puts the offset below -10.67 ms and, per the next line,
                // above -13.67 ms; unsplit rows need it between 0 and -3 ms.
                EXPECT_LT (offset, -periodRest / rate);
                EXPECT_GT (offset, -periodRest / rate - 3.0e-3);
            }
}

// Ten minutes at ratio 1.0005 with 512-sample blocks at 48000 Hz.
TEST (HostClock, AccumulatesNoDriftOverTenMinutes)
{
    SimulatedHost host (1.0005, 48000.0, { 512 });
    const auto tracking = follow (host, 600.0);
    const auto offset = tracking.meanError (settleSeconds, settleSeconds + 10.0);

    EXPECT_TRUE (tracking.alwaysValid);
    EXPECT_LT (tracking.largestDeviation (offset), 1.0e-3);
    // The mean over the last ten seconds must stay within 0.1 ms of the first ten seconds' mean,
    // so the offset does not creep.
    EXPECT_NEAR (tracking.meanError (590.0, 600.0), offset, 0.1e-3);
    EXPECT_LT (tracking.paceErrorAfterAveraging, 2.0e-4);
}

namespace
{
// One way the timeline can break, or seem to, at a single block, with the expected outcome at that
// block and at the one after it.
struct Interruption
{
    const char* name;
    int64_t positionShift;
    double sampleRate;
    bool playing, offline;
    Nanos delay;
    bool restartRequested, zeroLengthBlockBefore;

    bool valid;
    bool startsOver;           // at the interrupting block
    bool startsOverAfterwards; // at the block after it
};

// name, position shift, rate, playing, offline, delay, restart(), zero-length block before,
// then expected: valid, starts over, starts over at the next block
const Interruption interruptions[] = {
    { "locate forward", 480000, 48000.0, true, false, 0, false, false, true, true, false },
    { "locate backward", -96000, 48000.0, true, false, 0, false, false, true, true, false },
    { "position a sample late, as rounded seconds give", 1, 48000.0, true, false, 0, false, false, true, false, false },
    { "position a sample early, as rounded seconds give", -1, 48000.0, true, false, 0, false, false, true, false, false },
    { "position two samples late", 2, 48000.0, true, false, 0, false, false, true, true, false },
    { "sample rate change", 0, 96000.0, true, false, 0, false, false, true, true, false },
    { "restart requested by prepareToPlay", 0, 48000.0, true, false, 0, true, false, true, true, false },
    { "blocks resume after a 2 s stall", 0, 48000.0, true, false, 2 * second, false, false, true, true, false },
    { "zero-length block in between", 0, 48000.0, true, false, 0, false, true, true, false, false },
    { "stop, then play", 0, 48000.0, false, false, 0, false, false, false, true, true },
    { "offline render, then real time", 0, 48000.0, true, true, 0, false, false, false, true, true },
};
} // namespace

// Each case plays two seconds of steady blocks, alters exactly one block as its row says, then
// feeds one ordinary block and checks validity and restart serial at both.
TEST (HostClock, StartsOverExactlyWhereTheTimelineBreaks)
{
    for (const auto& c : interruptions)
    {
        SCOPED_TRACE (c.name);

        // Starts in a one-second pre-roll: counting up through zero is no break.
        SimulatedHost host (1.0, 48000.0, { 512 }, false, -48000);
        HostClock clock;
        auto block = host.next();
        clock.blockArrived (block.position, block.length, 48000.0, true, false, block.arrival);
        // The serial after the very first block; the ASSERT below shows that crossing zero during
        // the pre-roll did not start over.
        const auto serial = clock.snapshot().restartSerial;

        while (secondsSinceBoot (block.arrival) < 2.0)
        {
            block = host.next();
            clock.blockArrived (block.position, block.length, 48000.0, true, false, block.arrival);
        }

        const auto before = clock.snapshot();
        ASSERT_TRUE (before.valid);
        ASSERT_EQ (before.restartSerial, serial);

        block = host.next();
        // The shift and delay apply to this block only; the follow-up block at 337 continues from
        // the shifted position.
        block.position += c.positionShift;
        block.arrival += c.delay;

        if (c.restartRequested)
        {
            clock.restart();
            EXPECT_FALSE (clock.snapshot().valid);
        }

        if (c.zeroLengthBlockBefore)
            clock.blockArrived (block.position, 0, 48000.0, true, false, block.arrival - millisecond);

        clock.blockArrived (block.position, block.length, c.sampleRate, c.playing, c.offline, block.arrival);
        const auto at = clock.snapshot();
        // The block's end in host seconds at the block's own rate, where a restarted estimate is
        // expected to anchor.
        const auto end = (double) (block.position + block.length) / c.sampleRate;

        EXPECT_EQ (at.valid, c.valid);
        EXPECT_EQ (at.restartSerial != before.restartSerial, c.startsOver);

        if (! c.valid)
        {
            // Holds the block's position for callers that fall back to raw positions.
            EXPECT_DOUBLE_EQ (at.hostSecondsAt (block.arrival + second), (double) block.position / c.sampleRate);
        }
        else if (c.startsOver)
        {
            EXPECT_DOUBLE_EQ (at.hostSecondsAt (block.arrival), end);
            EXPECT_EQ (at.pace, 1.0);
        }
        else
        {
            EXPECT_NEAR (at.hostSecondsAt (block.arrival), before.hostSecondsAt (block.arrival), 0.3e-3);
        }

        // One block length later at the nominal rate, e.g. 512 samples at 48000 Hz is 10,666,667
        // ns.
        const auto afterwards = block.arrival + std::llround (block.length / c.sampleRate * 1.0e9);
        // Always playing and online, so the stop and offline rows show whether the estimate comes
        // back at the next ordinary block.
        clock.blockArrived (block.position + block.length, 512, c.sampleRate, true, false, afterwards);
        const auto next = clock.snapshot();

        EXPECT_TRUE (next.valid);
        EXPECT_EQ (next.restartSerial != at.restartSerial, c.startsOverAfterwards);
        EXPECT_NEAR (next.hostSecondsAt (afterwards), end + 512 / c.sampleRate, 3.0e-3);
    }
}

namespace
{
// A block with one out-of-range or extreme value, and whether an estimate is expected from it on a
// fresh clock and on one that has been playing.
struct HostileBlock
{
    const char* name;
    int64_t position;
    int numSamples;
    double sampleRate;
    Nanos arrival;
    bool validAlone;        // as the first block
    bool validWhilePlaying; // after a second of ordinary blocks
};

constexpr auto notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<double>::infinity();
constexpr auto int64Max = std::numeric_limits<int64_t>::max();
constexpr auto int64Min = std::numeric_limits<int64_t>::min();
// 10 ms past the one-second mark, after every ordinary block fed before it in the playing runs.
constexpr Nanos arrivalAfterASecond = bootTime + second + 10 * millisecond;

const HostileBlock hostileBlocks[] = {
    { "sample rate 0", 0, 512, 0.0, arrivalAfterASecond, false, false },
    { "sample rate NaN", 0, 512, notANumber, arrivalAfterASecond, false, false },
    { "infinite sample rate", 0, 512, infinity, arrivalAfterASecond, false, false },
    { "negative sample rate", 0, 512, -48000.0, arrivalAfterASecond, false, false },
    { "negative length", 0, -512, 48000.0, arrivalAfterASecond, false, false },
    { "zero length, a parameter flush", 0, 0, 48000.0, arrivalAfterASecond, false, true },
    { "negative position", -96000, 512, 48000.0, arrivalAfterASecond, true, true },
    { "position near the int64 limit", int64Max - 100, 512, 48000.0, arrivalAfterASecond, true, true },
    { "lowest int64 position", int64Min, 512, 48000.0, arrivalAfterASecond, true, true },
    { "huge length", 0, std::numeric_limits<int>::max(), 48000.0, arrivalAfterASecond, true, true },
    { "arrival at the int64 limit", 0, 512, 48000.0, int64Max, true, true },
    { "arrival at the lowest int64", 0, 512, 48000.0, int64Min, true, true },
};

// Every number a reader might use must be finite, including hostSecondsAt at both int64 extremes
// and at the estimate's own anchor.
void expectFinite (const HostClock::Estimate& e)
{
    EXPECT_TRUE (std::isfinite (e.sampleRate));
    EXPECT_TRUE (std::isfinite (e.pace));

    for (const auto t : { int64Min, Nanos { 0 }, bootTime, e.anchorSystem, int64Max })
        EXPECT_TRUE (std::isfinite (e.hostSecondsAt (t))) << "at " << t;
}
} // namespace

// Each hostile block is fed on its own and after a second of playing; afterwards the clock must
// still produce finite values and recover on an ordinary block.
TEST (HostClock, HostileBlocksGiveNoEstimateWhereMeaninglessAndNeverNonsense)
{
    for (const auto& c : hostileBlocks)
        for (const bool playingBefore : { false, true })
        {
            SCOPED_TRACE (std::string (c.name) + (playingBefore ? " while playing" : " alone"));
            HostClock clock;
            SimulatedHost host (1.0, 48000.0, { 512 });

            for (auto block = host.next(); playingBefore && secondsSinceBoot (block.arrival) < 1.0; block = host.next())
                clock.blockArrived (block.position, block.length, 48000.0, true, false, block.arrival);

            clock.blockArrived (c.position, c.numSamples, c.sampleRate, true, false, c.arrival);
            const auto hostile = clock.snapshot();
            EXPECT_EQ (hostile.valid, playingBefore ? c.validWhilePlaying : c.validAlone);
            expectFinite (hostile);

            // The block where the hostile one would have ended, then an ordinary one.
            const auto wrappedEnd = (int64_t) ((uint64_t) c.position + (uint64_t) std::max (c.numSamples, 0));
            // The continuation block reuses the hostile rate and arrival, so invalid values are
            // met twice in a row.
            clock.blockArrived (wrappedEnd, 512, c.sampleRate, true, false, c.arrival);
            expectFinite (clock.snapshot());

            // An ordinary block at 5 s must give a valid estimate whatever came before.
            clock.blockArrived (0, 512, 48000.0, true, false, bootTime + 5 * second);
            EXPECT_TRUE (clock.snapshot().valid);
            expectFinite (clock.snapshot());
        }
}

TEST (HostClock, ReadersNeverSeeATornEstimate)
{
    // Every block locates, so every publication changes every field, in a way that the
    // serial alone predicts.
    const auto rateOf = [] (uint32_t i) { return i % 2 == 0 ? 48000.0 : 44100.0; };
    // Positions a million samples apart make every block a locate.
    const auto positionOf = [] (uint32_t i) { return (int64_t) i * 1'000'000; };
    const auto lengthOf = [] (uint32_t i) { return 64 + (int) (i % 7); };
    // Arrivals a second apart, each offset by i % 1000 ns, so consecutive anchors differ.
    const auto arrivalOf = [] (uint32_t i) { return bootTime + (Nanos) i * second + i % 1000; };
    constexpr uint32_t blocks = 500'000;

    HostClock clock;
    // The audio thread waits on reading so writes overlap the reader's loop from the start.
    std::atomic<bool> reading { false }, done { false };

    std::thread audio ([&]
                       {
                           while (! reading)
                               std::this_thread::yield();

                           for (uint32_t i = 0; i < blocks; ++i)
                               clock.blockArrived (positionOf (i), lengthOf (i), rateOf (i), true, false, arrivalOf (i));

                           done = true;
                       });

    bool consistent = true;
    uint32_t lastSerial = 0;
    reading = true;

    // Reads until the writer finishes or a snapshot mixes fields from two blocks.
    while (! done && consistent)
    {
        const auto e = clock.snapshot();

        if (! e.valid)
            continue;

        // With every block starting over, serial n is taken to belong to block n - 1, from which
        // each field's expected value follows.
        const auto i = e.restartSerial - 1;
        // Serials may repeat between reads but never go back; every field must match the same
        // block.
        consistent = e.restartSerial >= lastSerial && e.sampleRate == rateOf (i) && e.anchorSystem == arrivalOf (i)
                  && e.anchorHostSeconds == (double) (positionOf (i) + lengthOf (i)) / rateOf (i) && e.pace == 1.0;
        lastSerial = e.restartSerial;
    }

    audio.join();
    EXPECT_TRUE (consistent) << "torn at serial " << lastSerial;
}

// 2000 blocks of a 512/333/179 host at ratio 1.001 inside a RealtimeGuard check.
TEST (HostClock, BlockArrivedNeitherAllocatesNorLocks)
{
    HostClock clock;
    SimulatedHost host (1.001, 48000.0, { 512, 333, 179 });
    const RealtimeGuard::ScopedRealtimeCheck check;

    for (int i = 0; i < 2000; ++i)
    {
        // Steady blocks, with a stop, a locate and a requested restart along the way.
        const auto block = host.next();
        // Block 1000 is stopped, from 1501 on positions jump 48000 ahead, and restart() follows
        // block 1800.
        clock.blockArrived (block.position + (i > 1500 ? 48000 : 0), block.length, 48000.0, i != 1000, false, block.arrival);

        if (i == 1800)
            clock.restart();
    }

    const auto counts = check.counts();
    EXPECT_EQ (counts.allocations, 0);

    // Locks are counted only where the guard reports it can count them.
    if (RealtimeGuard::countsLocks())
    {
        EXPECT_EQ (counts.locks, 0);
    }
}
