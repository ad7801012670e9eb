#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

/**
    The audio processing tap: the hook through which a player hands every block of a video's
    decoded sound to a client before the player would render it.

    A client creates a tap from a callbacks record and installs it on a player item; the item's
    audio thread then drives the callbacks. The calls the client makes from inside a callback
    (getStorage, getSourceAudio) and the reference counting are implemented here; everything that
    decodes and times the sound belongs to the player (AudioTapItem).

    Guarantees the player gives, and clients rely on:
    - init runs inside create, before any other callback of the tap;
    - prepare runs before the first process call that can deliver audio, with the sample rate of
      the audio that getSourceAudio delivers; unprepare follows the last process call of that
      format; finalize runs once, when the last reference is released;
    - process runs on the player's real-time audio thread, never on two threads at once, and only
      while the item holds the tap installed or keeps a reference to it;
    - an item keeps its reference to a tap it has run until no callback of that tap can still be
      running, so the storage a client keeps alive until finalize is never used after it is gone.

    Thread rules: create, retain and release on any thread (release may run finalize on the
    thread that drops the last reference); getStorage and getSourceAudio only from inside a
    callback of that tap, lock-free and allocation-free.
*/
namespace AudioTap
{
struct Buffer
{
    uint32_t numberChannels = 0;   // interleaved channels in this buffer
    uint32_t dataByteSize = 0;
    void* data = nullptr;
};

/** A count of buffers followed by the buffers, as many as the list was made with. */
struct BufferList
{
    static constexpr uint32_t maxBuffers = 8;

    uint32_t numberBuffers = 0;
    Buffer buffers[maxBuffers];
};

/** The format getSourceAudio delivers: 32-bit float samples. */
struct ProcessingFormat
{
    double sampleRate = 0.0;
    uint32_t channelsPerFrame = 0;
    bool interleaved = false;
};

struct Tap;
using TapRef = Tap*;

struct Callbacks
{
    int version = 0;
    void* clientInfo = nullptr;
    void (*init) (TapRef tap, void* clientInfo, void** tapStorageOut) = nullptr;
    void (*finalize) (TapRef tap) = nullptr;
    void (*prepare) (TapRef tap, int64_t maxFrames, const ProcessingFormat* processingFormat) = nullptr;
    void (*unprepare) (TapRef tap) = nullptr;
    void (*process) (TapRef tap, int64_t numberFrames, uint32_t flags, BufferList* bufferList,
                     int64_t* numberFramesOut, uint32_t* flagsOut) = nullptr;
};

/** Supplies a tap's source audio for one process call: fills the list with up to numberFrames
    frames in the prepared format and reports how many it delivered. Returns 0 on success. */
struct SourceAudio
{
    int (*fill) (void* context, int64_t numberFrames, BufferList* bufferList, int64_t* framesOut) = nullptr;
    void* context = nullptr;

    /** Media time in seconds of the first frame fill delivers in this call; below 0 when the
        player does not know it. */
    double startSeconds = -1.0;

    /** This call's audio begins a new continuous stream (after a start, a seek or a jump):
        nothing delivered before it follows on from it. */
    bool startOfStream = false;
};

/** Flags getSourceAudio reports. */
enum : uint32_t
{
    flagStartOfStream = 1u << 8
};

/** Where on the media's timeline the audio getSourceAudio delivered lies. */
struct TimeRange
{
    double startSeconds = 0.0;   // of the first frame
    bool known = false;
};

/** Status codes. */
enum : int
{
    noError = 0,
    errorInvalidArgument = -50,
    errorNotInsideProcess = -51
};

/** Makes a tap and runs its init callback; the caller owns one reference. */
int create (const Callbacks& callbacks, TapRef* tapOut);
void retain (TapRef tap);
/** Drops one reference; the last one runs finalize and frees the tap. */
void release (TapRef tap);

/** The pointer init stored. */
void* getStorage (TapRef tap);

/** Called by a process callback: fetches the player's audio for this call into the list. */
int getSourceAudio (TapRef tap, int64_t numberFrames, BufferList* bufferList, uint32_t* flagsOut,
                    TimeRange* timeRangeOut, int64_t* numberFramesOut);

//==============================================================================
/** The player's side, used by an item's audio thread to drive a tap. */
void runPrepare (TapRef tap, int64_t maxFrames, const ProcessingFormat& format);
void runUnprepare (TapRef tap);

/** Runs the process callback with the given source; getSourceAudio reads from it during the
    call. Returns the frames the callback reported, with the list holding what it left there. */
int64_t runProcess (TapRef tap, int64_t numberFrames, const SourceAudio& source, BufferList& bufferList);

//==============================================================================
/**
    A player item: one loaded file in a player, what a tap is installed on. The player owns its
    items through std::shared_ptr so that clients can hold them weakly; a client receives one as an
    opaque pointer (the engine's platformItem) and casts it back.

    Thread rules: every member is called on the message thread.
*/
class Item : public std::enable_shared_from_this<Item>
{
public:
    virtual ~Item() = default;

    /** Whether the item's file has a sound track a tap can be installed on. */
    virtual bool hasAudioTrack() const = 0;

    /** Routes the first sound track through the tap from now on, taking a reference to it; null
        removes the tap. A tap replaced or removed is released once no callback of it can still
        be running, and the player's own rendering of the sound stops being tapped at once. */
    virtual void setAudioTap (TapRef tap) = 0;
};
} // namespace AudioTap
