/*
 * Maps host seconds to video seconds by a fixed offset from a lock anchor and flags positions that
 * fall outside the video. SharedTransportMap stores the anchor and length as one published value,
 * and mapping() rebuilds a TransportSync from a single load of it, so the two are never mixed from
 * different publications.
 */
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
    // Example: anchor host 10 s and video 2 s, with the host at 13.5 s, gives video 5.5 s. A
    // negative result is out of range even when the duration is 0 or less.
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
    shared.store ({ anchor, duration });
}

TransportSync SharedTransportMap::mapping() const noexcept
{
    // One load yields both fields, so the anchor and duration always come from the same publish
    // call.
    const auto published = shared.load();
    TransportSync map;
    map.setAnchor (published.anchor);
    map.setDuration (published.duration);
    return map;
}
