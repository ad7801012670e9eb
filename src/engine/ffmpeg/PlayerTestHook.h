#pragma once

/**
    Points in the player's code where a test can act on the thread that arrives there: hold it
    until another thread has done something, or throw from it, so that an interleaving or a
    failure that is otherwise rare happens every time. Empty (and never set) in the product.

    Thread rules: set before the threads it reaches are started (the setters say when); call
    runs on whichever thread reaches a point, so what it does must be safe there.
*/
struct PlayerTestHook
{
    enum class Point
    {
        startingVideoThread,    // message thread, just before the picture thread is made
        startingIndexThread,    // message thread, just before the keyframe index thread is made
        startingSoundThread,    // message thread, just before the sound thread is made
        presenting,             // picture thread, every turn of its loop
        decoding,               // picture thread, before each step of decoding
        pictureDecoded,         // picture thread, a picture came out of the decoder
        repositioning,          // picture thread, the decoder is about to be sent back to a keyframe
        neighbourhoodDecoded,   // picture thread, parked with the frames around the playhead all decoded
        buildingIndex,          // index thread, before it reads the file
        lookingForTap,          // sound thread, every block, before it looks at the installed tap
        tapAnnounced,           // sound thread, a new tap announced, before it checks the tap is still wanted
        tapConfirmed,           // sound thread, the announced tap still wanted, before it is taken up
        checkingRetired,        // message thread, in collectRetired, between its looks at the taps in use
        threadFailed            // a worker's thread, once it has caught an exception and stopped its item
    };

    void (*call) (void* context, Point point) = nullptr;
    void* context = nullptr;

    /** Picture and sound threads, before each read of the file: a negative FFmpeg error code
        the read gives instead of reading (a drive that drops), or 0 to read. */
    int (*readFailure) (void* context) = nullptr;

    int failedRead() const { return readFailure != nullptr ? readFailure (context) : 0; }

    void reach (Point point) const
    {
        if (call != nullptr)
            call (context, point);
    }
};
