#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

/**
    Finds hard cuts (the first frame of a new shot) in a stream of small grey pictures, one per
    frame in presentation order.

    Two measures of the change from one picture to the next: the mean absolute difference of
    their samples (0–255), and the distance between their brightness histograms (0–2), which
    motion within a shot hardly moves. A hard cut is a lone spike of either: far above the same
    measure around it (so a pan, a zoom or fast motion, whose differences stay high from frame
    to frame, is no cut; nor is a cross-fade or a fade, whose changes are spread over many
    frames), and the pictures on either side of it do not match again within a few frames (so a
    camera flash, or a frame or two of white, is no cut: the picture after it is the one before
    it). The histogram's spike finds a cut into or out of a moving shot, whose samples differ
    from frame to frame as much as at the cut.

    It looks a few frames ahead, so a cut is reported once those frames are in (finish reports
    what is left at the end).

    Thread rules: one thread at a time; plain data.
*/
class CutDetector
{
public:
    struct Settings
    {
        double minimumDifference = 14.0;    // below this no change is a cut (0–255 mean)
        double minimumHistogramChange = 0.4; // a histogram spike this far at least (0–2)
        double aboveNeighbours = 2.5;       // a cut's difference against the largest of its neighbours'
        int neighbourFrames = 2;            // frames either side looked at
        double flashMatch = 0.5;            // pictures either side of a flash differ by at most this share of the spike
        int flashFrames = 2;                // a flash lasts at most this many frames
    };

    explicit CutDetector (Settings settings);
    CutDetector() : CutDetector (Settings {}) {}

    /** The next picture (width × height grey samples, the same size every time) and its frame
        number; returns the cuts now known (frame numbers), in order. */
    std::vector<int64_t> add (const uint8_t* grey, int width, int height, int64_t frame);

    /** The cuts still held back for lack of frames after them, at the end of the stream. */
    std::vector<int64_t> finish();

    /** The mean absolute difference of two pictures of n samples. */
    static double difference (const uint8_t* a, const uint8_t* b, int n);

    static constexpr int histogramBins = 32;

private:
    struct Frame
    {
        std::vector<uint8_t> grey;
        std::vector<double> histogram;   // shares of the samples per brightness bin
        int64_t number = 0;
        double change = 0.0;             // difference from the frame before; 0 for the first
        double histogramChange = 0.0;    // histogram distance from the frame before
    };

    /** Whether measure m of frame i stands out from its neighbours' by the settings' factor. */
    template <typename Measure>
    bool isSpike (size_t i, Measure m) const;

    std::vector<int64_t> decide (bool atEnd);
    bool isCutAt (size_t i) const;

    Settings settings;
    std::deque<Frame> frames;   // the frames still needed: those around the next to decide
    size_t nextToDecide = 0;    // index into frames
};
