/*
 * Keeps one ring of timestamps with a single writer. notePresented stores a time in slot written %
 * 16384 and then publishes it by advancing written with release order. read acquires written and
 * copies the newest stretch allowed by firstKept, the ring size and the caller's capacity. reset
 * only moves firstKept up to written.
 */
#include "display/juce/PresentationLog.h"

#include <array>
#include <atomic>
#include <chrono>

namespace PresentationLog
{
namespace
{
constexpr uint64_t ringSize = 16384;

std::array<std::atomic<int64_t>, ringSize> times {};   // steady-clock nanoseconds
std::atomic<uint64_t> written { 0 };                    // times ever recorded
std::atomic<uint64_t> firstKept { 0 };                  // the value of written at the last reset
std::atomic<uint64_t> lastSerial { 0 };

static_assert (std::atomic<int64_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);
} // namespace

void notePresented (uint64_t serial)
{
    // exchange both stores this serial and reports the previous one, so a repeated serial records
    // nothing; serial 0 returns before lastSerial is touched.
    if (serial == 0 || lastSerial.exchange (serial, std::memory_order_relaxed) == serial)
        return;

    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds> (
                         std::chrono::steady_clock::now().time_since_epoch()).count();
    const auto index = written.load (std::memory_order_relaxed);
    times[index % ringSize].store (static_cast<int64_t> (now), std::memory_order_relaxed);
    written.store (index + 1, std::memory_order_release);
}

int read (double* timesSeconds, int capacity)
{
    if (timesSeconds == nullptr || capacity <= 0)
        return 0;

    const auto end = written.load (std::memory_order_acquire);
    auto begin = firstKept.load (std::memory_order_relaxed);

    if (begin > end)
        begin = end;

    // Example: written is 20000, there has been no reset and capacity is 100. begin moves from 0
    // to 3616, since only the newest 16384 remain, then to 19900, so the 100 newest are copied.
    if (end - begin > ringSize)
        begin = end - ringSize;

    if (end - begin > static_cast<uint64_t> (capacity))
        begin = end - static_cast<uint64_t> (capacity);

    int count = 0;

    for (auto i = begin; i < end; ++i)
        timesSeconds[count++] = static_cast<double> (times[i % ringSize].load (std::memory_order_relaxed)) * 1.0e-9;

    return count;
}

void reset()
{
    firstKept.store (written.load (std::memory_order_acquire), std::memory_order_relaxed);
}
} // namespace PresentationLog

int tessarine_presentation_log (double* timesSeconds, int capacity)
{
    return PresentationLog::read (timesSeconds, capacity);
}

void tessarine_presentation_log_reset()
{
    PresentationLog::reset();
}
