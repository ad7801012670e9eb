/*
 * Makes 8-bit planes smaller with vector code. halvePlane averages 2 x 2 blocks with AVX2 where
 * the processor has it, continues with SSE2 and finishes each row one pixel at a time.
 * PlaneShrinker::shrink calls prepare, which rebuilds the row and column taps and the per-block
 * shuffle and weight tables only when the sizes change. Each destination row is then blended
 * vertically into the shrinker's own row and narrowed eight pixels at a time.
 */
#include "engine/ffmpeg/PlaneScaling.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <immintrin.h>

namespace
{
/** Sixteen pixels a step: the mean of the two rows, then of each pair of columns. */
void halveRowsSse2 (const uint8_t* top, const uint8_t* bottom, uint8_t* row, int& x, int width)
{
    // Masks each 16-bit lane down to its even byte, while the shift below takes the odd byte, so
    // neighbouring columns are averaged as 16-bit values.
    const auto lowBytes = _mm_set1_epi16 (0x00ff);

    for (; x + 16 <= width; x += 16)
    {
        // Each step reads 32 bytes from each row for 16 destination pixels. Both means round
        // halves up, so results can differ slightly from the scalar tail's single rounding.
        const auto left = _mm_avg_epu8 (_mm_loadu_si128 ((const __m128i*) (top + 2 * x)),
                                        _mm_loadu_si128 ((const __m128i*) (bottom + 2 * x)));
        const auto right = _mm_avg_epu8 (_mm_loadu_si128 ((const __m128i*) (top + 2 * x + 16)),
                                         _mm_loadu_si128 ((const __m128i*) (bottom + 2 * x + 16)));
        const auto leftPairs = _mm_avg_epu16 (_mm_and_si128 (left, lowBytes), _mm_srli_epi16 (left, 8));
        const auto rightPairs = _mm_avg_epu16 (_mm_and_si128 (right, lowBytes), _mm_srli_epi16 (right, 8));
        _mm_storeu_si128 ((__m128i*) (row + x), _mm_packus_epi16 (leftPairs, rightPairs));
    }
}

/** The same, thirty-two pixels a step, asking for the next two rows meanwhile: a decoded
    picture is mostly out of the cache, and fetching it is the larger part of the time. */
__attribute__ ((target ("avx2"))) void halveRowsAvx2 (const uint8_t* top, const uint8_t* bottom, const uint8_t* nextTop,
                                                      const uint8_t* nextBottom, uint8_t* row, int& x, int width)
{
    const auto lowBytes = _mm256_set1_epi16 (0x00ff);

    // x is taken by reference, so the SSE2 loop and the scalar loop carry on where this one stops.
    for (; x + 32 <= width; x += 32)
    {
        // Fetches the two source rows that the next destination row will read.
        _mm_prefetch ((const char*) (nextTop + 2 * x), _MM_HINT_T0);
        _mm_prefetch ((const char*) (nextBottom + 2 * x), _MM_HINT_T0);
        const auto left = _mm256_avg_epu8 (_mm256_loadu_si256 ((const __m256i*) (top + 2 * x)),
                                           _mm256_loadu_si256 ((const __m256i*) (bottom + 2 * x)));
        const auto right = _mm256_avg_epu8 (_mm256_loadu_si256 ((const __m256i*) (top + 2 * x + 32)),
                                            _mm256_loadu_si256 ((const __m256i*) (bottom + 2 * x + 32)));
        const auto leftPairs = _mm256_avg_epu16 (_mm256_and_si256 (left, lowBytes), _mm256_srli_epi16 (left, 8));
        const auto rightPairs = _mm256_avg_epu16 (_mm256_and_si256 (right, lowBytes), _mm256_srli_epi16 (right, 8));

        // The pack works within each 128-bit half; the permute puts the quarters back in order.
        _mm256_storeu_si256 ((__m256i*) (row + x), _mm256_permute4x64_epi64 (_mm256_packus_epi16 (leftPairs, rightPairs), 0xd8));
    }
}
} // namespace

void halvePlane (const uint8_t* source, int sourceStride, uint8_t* destination, int destinationStride, int width, int height)
{
    // The processor is tested once, on the first call.
    static const bool avx2 = __builtin_cpu_supports ("avx2");

    for (int y = 0; y < height; ++y)
    {
        // Destination row y reads source rows 2y and 2y + 1.
        const auto* top = source + (ptrdiff_t) 2 * y * sourceStride;
        const auto* bottom = top + sourceStride;
        auto* row = destination + (ptrdiff_t) y * destinationStride;
        int x = 0;

        if (avx2)
        {
            const auto last = y + 1 == height;
            // On the last row, the prefetch points at the current rows, so it never points past
            // the plane.
            halveRowsAvx2 (top, bottom, last ? top : top + 2 * sourceStride, last ? bottom : bottom + 2 * sourceStride, row, x, width);
        }

        halveRowsSse2 (top, bottom, row, x, width);

        // Rounds to the nearest value: 10, 11, 12 and 13 give (46 + 2) >> 2 = 12.
        for (; x < width; ++x)
            row[x] = (uint8_t) ((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) >> 2);
    }
}

//==============================================================================
namespace
{
constexpr int unit = 64;   // weights in 64ths: two of them times 255 fit a signed 16-bit sum

inline int blend (int a, int b, int weight)
{
    // For example, blend (100, 200, 16) is (4800 + 3200 + 32) / 64, which gives 125.
    return (a * (unit - weight) + b * weight + unit / 2) / unit;
}

/** Two rows blended, 16 pixels a step; the rest one by one. */
__attribute__ ((target ("ssse3"))) void blendRows (const uint8_t* upper, const uint8_t* lower, int weight,
                                                   uint8_t* into, int count, int readable)
{
    // Each 16-bit lane holds unit - weight in its low byte and weight in its high byte. After a
    // and b are interleaved, maddubs gives a * (unit - weight) + b * weight.
    const auto weights = _mm_set1_epi16 ((short) ((weight << 8) | (unit - weight)));
    const auto half = _mm_set1_epi16 (unit / 2);
    int x = 0;

    // The vector loop runs only up to readable, which is a multiple of 16. The scalar loop
    // finishes up to count when readable falls short of it.
    for (; x + 16 <= readable; x += 16)
    {
        const auto a = _mm_loadu_si128 ((const __m128i*) (upper + x));
        const auto b = _mm_loadu_si128 ((const __m128i*) (lower + x));
        // The shift by 6 divides by unit. The largest sum, 255 * 64 + 32, stays below the signed
        // 16-bit limit, so the saturating add never clips.
        const auto low = _mm_srli_epi16 (_mm_add_epi16 (_mm_maddubs_epi16 (_mm_unpacklo_epi8 (a, b), weights), half), 6);
        const auto high = _mm_srli_epi16 (_mm_add_epi16 (_mm_maddubs_epi16 (_mm_unpackhi_epi8 (a, b), weights), half), 6);
        _mm_storeu_si128 ((__m128i*) (into + x), _mm_packus_epi16 (low, high));
    }

    for (; x < count; ++x)
        into[x] = (uint8_t) blend (upper[x], lower[x], weight);
}

/** One row made narrower, 8 pixels a step: each block's source pixels gathered from 16 bytes
    at its start, paired and weighted. */
__attribute__ ((target ("ssse3"))) void narrowRow (const uint8_t* source, const int* blockStarts, const uint8_t* shuffles,
                                                   const uint8_t* weights, int blocks, uint8_t* into)
{
    const auto half = _mm_set1_epi16 (unit / 2);

    for (int block = 0; block < blocks; ++block)
    {
        // The tables built by prepare keep every index within these 16 bytes, and blended has 16
        // spare bytes for the last block.
        const auto pixels = _mm_loadu_si128 ((const __m128i*) (source + blockStarts[block]));
        const auto pairs = _mm_shuffle_epi8 (pixels, _mm_loadu_si128 ((const __m128i*) (shuffles + 16 * block)));
        const auto sums = _mm_maddubs_epi16 (pairs, _mm_loadu_si128 ((const __m128i*) (weights + 16 * block)));
        const auto values = _mm_srli_epi16 (_mm_add_epi16 (sums, half), 6);
        // Writes 8 bytes for each block. With a width of 13 there are 2 blocks, and 16 bytes are
        // written, 3 of them past the row.
        _mm_storel_epi64 ((__m128i*) (into + 8 * block), _mm_packus_epi16 (values, values));
    }
}
} // namespace

bool PlaneShrinker::isAvailable()
{
    static const bool available = __builtin_cpu_supports ("ssse3");
    return available;
}

bool PlaneShrinker::canShrink (int sourceWidth, int sourceHeight, int width, int height)
{
    // 1920 to 1280 passes, since 1920 <= 2560. 1920 to 900 fails, since 1920 > 1800, so such a
    // plane has to be halved first.
    return width > 0 && height > 0 && width <= sourceWidth && height <= sourceHeight
           && sourceWidth <= 2 * width && sourceHeight <= 2 * height;
}

void PlaneShrinker::taps (std::vector<Tap>& into, int sourceCount, int count)
{
    into.resize ((size_t) count);
    // Under canShrink, step lies between 1 and 2.
    const auto step = (double) sourceCount / count;

    for (int i = 0; i < count; ++i)
    {
        // Pixel centres line up: the destination pixel's centre, in source pixels.
        const auto at = std::clamp ((i + 0.5) * step - 0.5, 0.0, (double) (sourceCount - 1));
        auto first = (int) at;
        auto weight = (int) std::lround ((at - first) * unit);

        // A weight that rounds up to a whole unit moves to the next pixel with weight 0.
        if (weight == unit)
        {
            ++first;
            weight = 0;
        }

        // The last source pixel has no pixel after it, so its weight is 0. That also makes shrink
        // read only one row there.
        if (first >= sourceCount - 1)
        {
            first = sourceCount - 1;
            weight = 0;
        }

        into[(size_t) i] = { first, weight };
    }
}

void PlaneShrinker::prepare (int sourceWidth, int sourceHeight, int width, int height)
{
    const int wanted[4] { sourceWidth, sourceHeight, width, height };

    // The tables are rebuilt only when any of the four sizes differs from the sizes last prepared.
    if (std::equal (wanted, wanted + 4, madeFor))
        return;

    std::copy (wanted, wanted + 4, madeFor);
    taps (columns, sourceWidth, width);
    taps (rows, sourceHeight, height);

    // At most two source pixels per destination pixel: a block of 8 spans at most 16 bytes.
    const auto blocks = (width + 7) / 8;
    blockStarts.assign ((size_t) blocks, 0);
    shuffles.assign ((size_t) blocks * 16, 0);
    weights.assign ((size_t) blocks * 16, 0);

    for (int block = 0; block < blocks; ++block)
    {
        const auto start = columns[(size_t) (8 * block)].first;
        blockStarts[(size_t) block] = start;

        for (int i = 0; i < 8; ++i)
        {
            // In the last block, columns past width repeat the last column, so their indices stay
            // within the block's bytes.
            const auto column = std::min (8 * block + i, width - 1);
            const auto& tap = columns[(size_t) column];
            // Clamped at the right edge, where the weight is 0 anyway.
            const auto next = std::min (tap.first + 1, sourceWidth - 1);
            const auto at = (size_t) (16 * block + 2 * i);
            // Shuffle entries are offsets from the block's start into the 16 bytes loaded.
            shuffles[at] = (uint8_t) (tap.first - start);
            shuffles[at + 1] = (uint8_t) (next - start);
            weights[at] = (uint8_t) (unit - tap.weight);
            weights[at + 1] = (uint8_t) tap.weight;
        }
    }

    // Room for the last block's 16-byte read.
    blended.assign ((size_t) sourceWidth + 16, 0);
}

void PlaneShrinker::shrink (const uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight,
                            uint8_t* destination, int destinationStride, int width, int height)
{
    prepare (sourceWidth, sourceHeight, width, height);
    const auto blocks = (width + 7) / 8;

    // Whole 16-byte reads only as far as every row's stride reaches.
    const auto readable = std::min (sourceWidth + 15, std::abs (sourceStride)) / 16 * 16;

    for (int y = 0; y < height; ++y)
    {
        const auto& tap = rows[(size_t) y];
        const auto* upper = source + (ptrdiff_t) tap.first * sourceStride;
        // With weight 0, only one row is read, so the last source row never reads the row after
        // it.
        const auto* lower = tap.weight > 0 ? upper + sourceStride : upper;
        blendRows (upper, lower, tap.weight, blended.data(), sourceWidth, readable);
        narrowRow (blended.data(), blockStarts.data(), shuffles.data(), weights.data(), blocks,
                   destination + (ptrdiff_t) y * destinationStride);
    }
}
