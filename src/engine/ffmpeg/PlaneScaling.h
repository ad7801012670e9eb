#pragma once

#include <cstdint>
#include <vector>

/** Each pixel of destination the mean of a 2 x 2 block of source, for a plane at least twice
    as wide and high as width x height. */
void halvePlane (const uint8_t* source, int sourceStride, uint8_t* destination, int destinationStride, int width, int height);

/**
    Makes one 8-bit plane smaller by a factor between one half and one (bilinear, weights in
    64ths): the last step of shrinking a picture for the display, after any halving, where
    libswscale's general scaler spends several times as long. Below one half, bilinear
    sampling would skip source pixels and alias; a picture is halved first instead.

    Source rows are read in whole blocks of 16 bytes as far as the stride allows; destination
    rows are written in blocks of 8 bytes, so each needs room for up to 7 bytes past its width.

    Thread rules: one thread at a time per object (it keeps a row of its own between calls).
*/
class PlaneShrinker
{
public:
    /** Whether this processor runs the vector code the shrinker needs. */
    static bool isAvailable();

    /** Whether a plane of sourceWidth x sourceHeight can be made width x height this way. */
    static bool canShrink (int sourceWidth, int sourceHeight, int width, int height);

    void shrink (const uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight,
                 uint8_t* destination, int destinationStride, int width, int height);

private:
    struct Tap
    {
        int first;   // the left (or upper) source pixel
        int weight;  // of the pixel after it, in 64ths
    };

    /** The two source pixels and weight for each of count destination pixels spread over
        sourceCount. */
    static void taps (std::vector<Tap>& into, int sourceCount, int count);

    void prepare (int sourceWidth, int sourceHeight, int width, int height);

    std::vector<Tap> columns, rows;
    std::vector<uint8_t> shuffles, weights;   // 16 bytes for each block of 8 columns
    std::vector<int> blockStarts;             // the first source column of each block
    std::vector<uint8_t> blended;             // one source row, blended vertically
    int madeFor[4] {};
};
