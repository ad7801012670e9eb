/*
 * Keeps the current picture record and a short queue of pictures handed over ahead of their time,
 * all under one critical section. Each reader first makes the latest due waiting picture current,
 * so readers, not the producer, move the picture on. Every publish bumps an atomic serial that
 * serial() reads without the lock unless pictures are waiting. A deferred image is made once, by
 * the first current() call, from the size requested then.
 */
#include "engine/PictureSource.h"

#include <cmath>

namespace
{
constexpr uint32_t watchMilliseconds = 1000;
}

PictureSource::Picture PictureSource::current() const
{
    noteLook();
    const juce::ScopedLock sl (lock);
    showNextIfDue();

    // Made under the lock, so concurrent readers wait and make runs once. The serial stays
    // unchanged.
    if (deferred != nullptr)
    {
        picture.image = deferred (requestedSize());
        deferred = nullptr;
    }

    return picture;
}

uint64_t PictureSource::serial() const
{
    noteLook();

    // The acquire pairs with the release stores made when pictures are queued or promoted.
    if (anyWaiting.load (std::memory_order_acquire))
    {
        const juce::ScopedLock sl (lock);
        showNextIfDue();
    }

    return serialNumber.load (std::memory_order_acquire);
}

std::optional<double> PictureSource::currentTime() const
{
    const juce::ScopedLock sl (lock);
    showNextIfDue();

    // A deferred picture is not blank even while its image is still null.
    if (! picture.image.isValid() && deferred == nullptr)
        return std::nullopt;

    return picture.time;
}

bool PictureSource::isBlank() const
{
    const juce::ScopedLock sl (lock);
    showNextIfDue();
    return ! picture.image.isValid() && deferred == nullptr;
}

void PictureSource::noteLook() const
{
    // 0 stands for "never", so a look at counter 0 is stored as 1.
    lastLook.store (juce::jmax (1u, juce::Time::getMillisecondCounter()), std::memory_order_relaxed);
}

bool PictureSource::isWatched() const
{
    const auto look = lastLook.load (std::memory_order_relaxed);
    // The unsigned subtraction survives counter wraparound: look 4294967000 and now 200 differ by
    // 496.
    return look != 0 && juce::Time::getMillisecondCounter() - look < watchMilliseconds;
}

void PictureSource::setRequestedSize (int width, int height)
{
    // Width goes into the high 32 bits and height into the low ones, so 1920 × 1080 unpacks back
    // to the same pair.
    const auto w = (int64_t) juce::jmax (0, width);
    const auto h = (int64_t) juce::jmax (0, height);
    requested.store ((w << 32) | h, std::memory_order_release);
    noteLook();
}

juce::Point<int> PictureSource::requestedSize() const
{
    const auto packed = requested.load (std::memory_order_acquire);
    return { (int) (packed >> 32), (int) (packed & 0xffffffff) };
}

// All callers hold the lock, so the load-then-store of the serial cannot race another writer.
// Clearing waiting makes any publish or blank withdraw queued pictures.
void PictureSource::publishLocked (juce::Image image, double time) const
{
    deferred = nullptr;
    waiting.clear();
    anyWaiting.store (false, std::memory_order_release);
    picture.image = std::move (image);
    picture.time = std::isfinite (time) ? time : 0.0;
    picture.serial = serialNumber.load (std::memory_order_relaxed) + 1;
    serialNumber.store (picture.serial, std::memory_order_release);
}

void PictureSource::publish (juce::Image image, double time)
{
    const juce::ScopedLock sl (lock);
    publishLocked (std::move (image), time);
}

void PictureSource::publishDeferred (MakeImage make, double time)
{
    const juce::ScopedLock sl (lock);
    // Runs before deferred is set, because publishLocked clears deferred.
    publishLocked ({}, time);
    deferred = std::move (make);
}

bool PictureSource::publishNext (MakeImage make, double time, IsDue isDue)
{
    if (make == nullptr || isDue == nullptr)
        return false;

    const juce::ScopedLock sl (lock);

    if (waiting.size() >= maxWaiting)
        return false;

    waiting.push_back ({ std::move (make), std::isfinite (time) ? time : 0.0, std::move (isDue) });
    anyWaiting.store (true, std::memory_order_release);
    return true;
}

void PictureSource::withdrawNext()
{
    const juce::ScopedLock sl (lock);
    waiting.clear();
    anyWaiting.store (false, std::memory_order_release);
}

size_t PictureSource::waitingPictures() const
{
    const juce::ScopedLock sl (lock);
    showNextIfDue();
    return waiting.size();
}

void PictureSource::showNextIfDue() const
{
    // The latest of those due, in order: their tests agree on one clock.
    size_t due = 0;

    // Tests run in queue order. With three waiting and the first two due, the second is shown, the
    // first is dropped and the third stays.
    while (due < waiting.size() && waiting[due].isDue())
        ++due;

    if (due == 0)
        return;

    auto shown = std::move (waiting[due - 1]);
    waiting.erase (waiting.begin(), waiting.begin() + (std::ptrdiff_t) due);
    // publishLocked clears waiting, so the later pictures are moved out around it and put back.
    auto later = std::move (waiting);
    publishLocked ({}, shown.time);
    deferred = std::move (shown.make);
    waiting = std::move (later);
    anyWaiting.store (! waiting.empty(), std::memory_order_release);
}

void PictureSource::blank()
{
    publish ({}, 0.0);
}

juce::Point<int> PictureSource::naturalSize (int codedWidth, int codedHeight, int sarNum, int sarDen,
                                             int rotationDegrees)
{
    // Example: coded 720 × 576 with sample aspect ratio 16:15 gives 768 × 576, and a rotation of
    // 90, 270 or -90 gives 576 × 768.
    auto width = (double) juce::jmax (0, codedWidth);
    const auto height = juce::jmax (0, codedHeight);

    if (sarNum > 0 && sarDen > 0)
        width = width * sarNum / sarDen;

    const auto w = juce::jmax (1, (int) std::lround (width));
    const auto h = juce::jmax (1, height);
    // The double modulo maps negative angles into 0..179 first.
    const auto quarterTurn = ((rotationDegrees % 180) + 180) % 180 == 90;
    return quarterTurn ? juce::Point<int> { h, w } : juce::Point<int> { w, h };
}

juce::Point<int> PictureSource::fitInside (juce::Point<int> natural, juce::Point<int> requested)
{
    if (requested.x <= 0 || requested.y <= 0 || natural.x <= 0 || natural.y <= 0)
        return natural;

    // Example: 1920 × 1080 inside 1280 × 1000 takes scale min(0.667, 0.926) and gives 1280 × 720.
    // jlimit keeps rounding within the request and at least 1.
    const auto scale = juce::jmin ((double) requested.x / natural.x, (double) requested.y / natural.y);
    return { juce::jlimit (1, requested.x, (int) std::lround (natural.x * scale)),
             juce::jlimit (1, requested.y, (int) std::lround (natural.y * scale)) };
}
