// The video's audio path on the audio threads: the host's read of one block against a plain
// copy of the same bytes, and the producer's conversion of one second of 48 kHz sound to 44.1 kHz
// against the second it lasts.

#include "audio/VideoAudioTapImpl.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr int readSize = 512;

void readBlockOfStereo (benchmark::State& state)
{
    VideoAudioTap::Impl impl;
    impl.reallocate (48000.0);

    // Fill the FIFO; after each read, one block is made ready again by moving the write index,
    // so that every read copies a full block (wrapping round the ring now and then).
    std::vector<float> block (4096, 0.25f);
    const float* const in[] = { block.data(), block.data() };

    while (impl.fifo.getFreeSpace() > 0)
        impl.pushFromProducer (in, juce::jmin (4096, impl.fifo.getFreeSpace()));

    std::vector<float> left (readSize), right (readSize);
    float* const out[] = { left.data(), right.data() };

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (impl.readBlock (out, 2, readSize));
        benchmark::ClobberMemory();
        impl.fifo.finishedWrite (readSize);
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * 2 * readSize * (int64_t) sizeof (float));
}

void memcpyOfTheSameBytes (benchmark::State& state)
{
    std::vector<float> ringLeft (48000, 0.25f), ringRight (48000, 0.25f);
    std::vector<float> left (readSize), right (readSize);
    size_t position = 0;

    for (auto _ : state)
    {
        std::memcpy (left.data(), ringLeft.data() + position, readSize * sizeof (float));
        std::memcpy (right.data(), ringRight.data() + position, readSize * sizeof (float));
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
        position = (position + readSize) % (48000 - readSize);
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * 2 * readSize * (int64_t) sizeof (float));
}

void resampleOneSecondOf48kTo44k1 (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    VideoAudioTap::Impl impl;
    impl.reallocate (44100.0);
    impl.sourceRate = 48000.0;

    std::vector<float> left (48000), right (48000);

    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = (float) std::sin ((double) i * 0.0576);
        right[i] = (float) std::cos ((double) i * 0.0576);
    }

    for (auto _ : state)
    {
        for (int start = 0; start < 48000; start += blockSize)
        {
            const float* const in[] = { left.data() + start, right.data() + start };
            impl.pushFromProducer (in, juce::jmin (blockSize, 48000 - start));

            // Keep the FIFO from filling, as the host's reads would.
            impl.fifo.finishedRead (impl.fifo.getNumReady());
        }

        benchmark::ClobberMemory();
    }

    // Seconds of work per second of sound.
    state.counters["fraction_of_real_time"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate
                                                                            | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (readBlockOfStereo);
BENCHMARK (memcpyOfTheSameBytes);
BENCHMARK (resampleOneSecondOf48kTo44k1)->Arg (512)->Arg (1024)->Arg (4096)->Unit (benchmark::kMicrosecond);
