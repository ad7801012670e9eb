#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <vector>

/** Planar stereo samples that start at a known sample index of the track: what the sound
    thread has decoded and not yet handed over. One thread only; grows (allocates) only when
    a decode outruns what it holds, never on the way out (copyOut). */
class SampleBuffer
{
public:
    int64_t start() const { return first; }
    int64_t end() const { return first + count; }
    int size() const { return count; }
    const float* channel (int ch) const { return samples[ch].data() + offset; }

    void reset (int64_t startIndex)
    {
        first = startIndex;
        offset = 0;
        count = 0;
    }

    /** Room for n more samples at the end; commit what was written. */
    void reserveTail (int n, float* (&tail)[2])
    {
        if (offset + count + n > (int) samples[0].size())
        {
            for (auto& s : samples)
            {
                std::memmove (s.data(), s.data() + offset, sizeof (float) * (size_t) count);

                if (count + n > (int) s.size())
                    s.resize ((size_t) (count + n) * 2);
            }

            offset = 0;
        }

        tail[0] = samples[0].data() + offset + count;
        tail[1] = samples[1].data() + offset + count;
    }

    void commit (int n) { count += n; }

    void dropBefore (int64_t index)
    {
        const auto drop = (int) juce::jlimit<int64_t> (0, count, index - first);
        offset += drop;
        count -= drop;
        first += drop;
    }

    /** Copies n samples starting at index; silence where the buffer has none. */
    void copyOut (int64_t index, int n, float* left, float* right) const
    {
        for (int i = 0; i < n; ++i)
        {
            const auto at = index + i - first;
            const auto inside = at >= 0 && at < count;
            left[i] = inside ? samples[0][(size_t) (offset + at)] : 0.0f;
            right[i] = inside ? samples[1][(size_t) (offset + at)] : 0.0f;
        }
    }

private:
    std::vector<float> samples[2] { std::vector<float> (1 << 16), std::vector<float> (1 << 16) };
    int offset = 0;
    int count = 0;
    int64_t first = 0;
};
