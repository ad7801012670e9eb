#include "plugin/TransportSync.h"

void TransportSync::setAnchor (const LockAnchor& newAnchor)
{
    anchor = newAnchor;
}

void TransportSync::setDuration (double seconds)
{
    duration = seconds;
}

SyncResult TransportSync::update (const HostState& host) const
{
    SyncResult result;
    result.videoTime = (host.seconds - anchor.hostTime) + anchor.videoTime;

    // Both limits are strict: exactly 0 and exactly the duration are still inside the video.
    if (result.videoTime < 0.0)
        result.outOfRange = true;
    else if (duration > 0.0)
        result.outOfRange = result.videoTime > duration;

    return result;
}

//==============================================================================
void SharedTransportMap::publish (const LockAnchor& anchor, double duration) noexcept
{
    // An odd sequence marks a publication under way; release stores keep every field behind it.
    const auto s = sequence.load (std::memory_order_relaxed);
    sequence.store (s + 1, std::memory_order_relaxed);
    anchorHost.store (anchor.hostTime, std::memory_order_release);
    anchorVideo.store (anchor.videoTime, std::memory_order_release);
    length.store (duration, std::memory_order_release);
    sequence.store (s + 2, std::memory_order_release);
}

TransportSync SharedTransportMap::mapping() const noexcept
{
    for (;;)
    {
        const auto s = sequence.load (std::memory_order_acquire);
        const LockAnchor anchor { anchorHost.load (std::memory_order_acquire), anchorVideo.load (std::memory_order_acquire) };
        const auto duration = length.load (std::memory_order_acquire);

        if ((s & 1u) == 0 && sequence.load (std::memory_order_relaxed) == s)
        {
            TransportSync map;
            map.setAnchor (anchor);
            map.setDuration (duration);
            return map;
        }
    }
}
