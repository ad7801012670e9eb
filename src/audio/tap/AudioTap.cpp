/*
 * Implements a reference-counted tap: create copies the client's callbacks and runs init to fill
 * the tap's storage, retain and release share ownership, and the last release runs finalize and
 * frees it. The item's audio thread drives it through runPrepare, runProcess and runUnprepare.
 * runProcess points the tap at its source audio only while the process callback runs, and
 * getSourceAudio, called from inside that callback, pulls frames from that source.
 */
#include "audio/tap/AudioTap.h"

#include <new>

namespace AudioTap
{
struct Tap
{
    Callbacks callbacks;
    void* storage = nullptr;
    // Starts at 1 for the creator's reference.
    std::atomic<int> references { 1 };

    // Set by the item's audio thread around a process call; only that thread reads it.
    const SourceAudio* source = nullptr;
};

int create (const Callbacks& callbacks, TapRef* tapOut)
{
    if (tapOut == nullptr)
        return errorInvalidArgument;

    *tapOut = nullptr;

    // Only version 0 is accepted; process is required because runProcess calls it without a check.
    if (callbacks.version != 0 || callbacks.process == nullptr)
        return errorInvalidArgument;

    auto* tap = new (std::nothrow) Tap();

    if (tap == nullptr)
        return errorInvalidArgument;

    tap->callbacks = callbacks;

    // Init runs before the tap is handed out, so storage is set before any other callback can see
    // it.
    if (callbacks.init != nullptr)
        callbacks.init (tap, callbacks.clientInfo, &tap->storage);

    *tapOut = tap;
    return noError;
}

void retain (TapRef tap)
{
    if (tap != nullptr)
        tap->references.fetch_add (1, std::memory_order_relaxed);
}

void release (TapRef tap)
{
    // fetch_sub returns the count before the decrement, so 1 means this call dropped the last
    // reference.
    if (tap == nullptr || tap->references.fetch_sub (1, std::memory_order_acq_rel) != 1)
        return;

    if (tap->callbacks.finalize != nullptr)
        tap->callbacks.finalize (tap);

    delete tap;
}

void* getStorage (TapRef tap)
{
    return tap != nullptr ? tap->storage : nullptr;
}

int getSourceAudio (TapRef tap, int64_t numberFrames, BufferList* bufferList, uint32_t* flagsOut,
                    TimeRange* timeRangeOut, int64_t* numberFramesOut)
{
    // Outputs are zeroed before validation, so a failed call leaves them empty.
    if (numberFramesOut != nullptr)
        *numberFramesOut = 0;

    if (timeRangeOut != nullptr)
        *timeRangeOut = {};

    if (flagsOut != nullptr)
        *flagsOut = 0;

    if (tap == nullptr || bufferList == nullptr || numberFrames < 0)
        return errorInvalidArgument;

    // Source is set only during runProcess, so a call outside a process callback fails here.
    if (tap->source == nullptr || tap->source->fill == nullptr)
        return errorNotInsideProcess;

    int64_t delivered = 0;
    const auto status = tap->source->fill (tap->source->context, numberFrames, bufferList, &delivered);

    if (numberFramesOut != nullptr)
        *numberFramesOut = status == noError ? delivered : 0;

    // A negative startSeconds means the time is unknown, and the range stays empty.
    if (timeRangeOut != nullptr && status == noError && tap->source->startSeconds >= 0.0)
        *timeRangeOut = { tap->source->startSeconds, true };

    if (flagsOut != nullptr && status == noError && tap->source->startOfStream)
        *flagsOut = flagStartOfStream;

    return status;
}

void runPrepare (TapRef tap, int64_t maxFrames, const ProcessingFormat& format)
{
    if (tap != nullptr && tap->callbacks.prepare != nullptr)
        tap->callbacks.prepare (tap, maxFrames, &format);
}

void runUnprepare (TapRef tap)
{
    if (tap != nullptr && tap->callbacks.unprepare != nullptr)
        tap->callbacks.unprepare (tap);
}

int64_t runProcess (TapRef tap, int64_t numberFrames, const SourceAudio& source, BufferList& bufferList)
{
    if (tap == nullptr)
        return 0;

    tap->source = &source;
    int64_t framesOut = 0;
    uint32_t flagsOut = 0;
    tap->callbacks.process (tap, numberFrames, 0, &bufferList, &framesOut, &flagsOut);
    // Cleared once process returns, so a later getSourceAudio fails instead of reading the
    // caller's finished source object.
    tap->source = nullptr;
    return framesOut;
}
} // namespace AudioTap
