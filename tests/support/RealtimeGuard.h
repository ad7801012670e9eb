#pragma once

/**
    Counts heap allocations and lock acquisitions made by the calling thread while a
    ScopedRealtimeCheck is alive, so that a test can prove a real-time path does neither.

    Allocations are counted in every build (through the sanitizers' hooks in sanitizer builds);
    lock acquisitions are counted in builds without ThreadSanitizer, which owns the
    pthread entry points itself.
*/
namespace RealtimeGuard
{
struct Counts
{
    long allocations = 0;
    long locks = 0;
};

/** Whether this build can see lock acquisitions. */
bool countsLocks();

class ScopedRealtimeCheck
{
public:
    ScopedRealtimeCheck();
    ~ScopedRealtimeCheck();

    /** What the calling thread did since construction. */
    Counts counts() const;

    ScopedRealtimeCheck (const ScopedRealtimeCheck&) = delete;
    ScopedRealtimeCheck& operator= (const ScopedRealtimeCheck&) = delete;

private:
    bool wasActive;
};
} // namespace RealtimeGuard
