#pragma once

#include "audio/VideoAudioTapImpl.h"

#include <vector>

/** Two channels of samples, as pushed into or read out of the video's audio path. */
struct Stereo
{
    std::vector<float> left, right;

    size_t size() const { return left.size(); }
};

/** Sample i is first + i on the left and its negation on the right. */
inline Stereo numbered (int numFrames, int first = 0)
{
    Stereo s;

    for (int i = 0; i < numFrames; ++i)
    {
        s.left.push_back ((float) (first + i));
        s.right.push_back ((float) -(first + i));
    }

    return s;
}

inline void push (VideoAudioTap::Impl& impl, const Stereo& block, double mediaSeconds = -1.0)
{
    const float* const channels[] = { block.left.data(), block.right.data() };
    impl.pushFromProducer (channels, (int) block.size(), mediaSeconds);
}

/** Reads until the FIFO gives nothing more. */
inline Stereo readAll (VideoAudioTap::Impl& impl)
{
    Stereo all;
    std::vector<float> left (1024), right (1024);
    float* const channels[] = { left.data(), right.data() };

    for (;;)
    {
        const auto n = impl.readBlock (channels, 2, 1024);

        if (n == 0)
            return all;

        all.left.insert (all.left.end(), left.begin(), left.begin() + n);
        all.right.insert (all.right.end(), right.begin(), right.begin() + n);
    }
}
