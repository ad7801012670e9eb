/*
 * Each picture given to add is copied into a Frame along with its share-per-bin brightness
 * histogram and its two change measures against the frame before, then queued. Frames are judged
 * in order, at nextToDecide, but only once enough later frames exist for the look-ahead. isCutAt
 * needs a spike of either measure from isSpike, then rules out a flash. finish judges the last
 * frames with whatever neighbours remain. Frames no later decision reads are dropped from the
 * front, so the deque stays a few frames long.
 */
#include "analysis/CutDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

CutDetector::CutDetector (Settings s) : settings (s) {}

double CutDetector::difference (const uint8_t* a, const uint8_t* b, int n)
{
    if (n <= 0)
        return 0.0;

    int64_t sum = 0;

    for (int i = 0; i < n; ++i)
        sum += std::abs ((int) a[i] - (int) b[i]);

    return (double) sum / n;
}

std::vector<int64_t> CutDetector::add (const uint8_t* grey, int width, int height, int64_t number)
{
    Frame frame;
    frame.grey.assign (grey, grey + (size_t) std::max (0, width) * (size_t) std::max (0, height));
    frame.number = number;
    frame.histogram.assign (histogramBins, 0.0);

    for (const auto sample : frame.grey)
        frame.histogram[(size_t) (sample * histogramBins / 256)] += 1.0;

    // Counts become shares that sum to 1, which bounds the distance between two histograms at 2;
    // the max with 1 avoids dividing by zero for an empty picture.
    for (auto& share : frame.histogram)
        share /= (double) std::max<size_t> (1, frame.grey.size());

    // A picture of another size than the one before (a stream that changes size) starts anew.
    if (! frames.empty() && frames.back().grey.size() == frame.grey.size())
    {
        frame.change = difference (frames.back().grey.data(), frame.grey.data(), (int) frame.grey.size());

        for (int b = 0; b < histogramBins; ++b)
            frame.histogramChange += std::abs (frames.back().histogram[(size_t) b] - frame.histogram[(size_t) b]);
    }

    frames.push_back (std::move (frame));
    return decide (false);
}

std::vector<int64_t> CutDetector::finish()
{
    return decide (true);
}

template <typename Measure>
bool CutDetector::isSpike (size_t i, Measure m) const
{
    double neighbours = 0.0;

    for (int d = 1; d <= settings.neighbourFrames; ++d)
    {
        if (i >= (size_t) d && i - (size_t) d > 0)
            neighbours = std::max (neighbours, m (frames[i - (size_t) d]));

        if (i + (size_t) d < frames.size())
            neighbours = std::max (neighbours, m (frames[i + (size_t) d]));
    }

    // With the default factor of 2.5, a change of 40 is a spike only if no neighbour within two
    // frames exceeds 16. When every neighbour is 0, any value passes.
    return m (frames[i]) >= settings.aboveNeighbours * neighbours;
}

bool CutDetector::isCutAt (size_t i) const
{
    const auto& f = frames[i];

    if (i == 0 || f.change < settings.minimumDifference)
        return false;

    // A lone spike of either measure: the changes around it are far smaller.
    const auto sampleSpike = isSpike (i, [] (const Frame& x) { return x.change; });
    const auto histogramSpike = f.histogramChange >= settings.minimumHistogramChange
                             && isSpike (i, [] (const Frame& x) { return x.histogramChange; });

    if (! sampleSpike && ! histogramSpike)
        return false;

    // A flash: a frame or two later the picture is the one from before it again.
    const auto& before = frames[i - 1].grey;

    for (int d = 1; d <= settings.flashFrames && i + (size_t) d < frames.size(); ++d)
    {
        const auto& after = frames[i + (size_t) d].grey;

        // With a spike of 40 and flashMatch 0.5, a picture up to two frames later that differs
        // from the one before the spike by 20 or less marks a flash.
        if (after.size() == before.size()
            && difference (before.data(), after.data(), (int) before.size()) <= settings.flashMatch * f.change)
            return false;
    }

    return true;
}

std::vector<int64_t> CutDetector::decide (bool atEnd)
{
    std::vector<int64_t> cuts;
    // With the defaults this is 2: a frame is judged only once two frames follow it, unless atEnd
    // is set.
    const auto lookAhead = (size_t) std::max (settings.neighbourFrames, settings.flashFrames);

    while (nextToDecide < frames.size() && (atEnd || nextToDecide + lookAhead < frames.size()))
    {
        if (isCutAt (nextToDecide))
            cuts.push_back (frames[nextToDecide].number);

        ++nextToDecide;
    }

    // Frames no decision needs any more go (the neighbours behind the next one stay).
    const auto keepBehind = lookAhead + 1;

    while (nextToDecide > keepBehind)
    {
        frames.pop_front();
        --nextToDecide;
    }

    return cuts;
}
