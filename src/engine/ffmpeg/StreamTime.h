#pragma once

extern "C"
{
#include <libavutil/avutil.h>
}

#include <cstdint>
#include <limits>

/** Arithmetic on a video stream's timestamps. They come from the file and may be anything:
    sums, differences and products stop at the ends of int64_t instead of overflowing. Pure
    functions, for any thread. */
namespace StreamTime
{
constexpr int64_t noTime = AV_NOPTS_VALUE;
constexpr int64_t endOfStream = std::numeric_limits<int64_t>::max();

inline int64_t addClamped (int64_t a, int64_t b)
{
    int64_t sum = 0;

    if (! __builtin_add_overflow (a, b, &sum))
        return sum;

    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

inline int64_t subtractClamped (int64_t a, int64_t b)
{
    int64_t difference = 0;

    if (! __builtin_sub_overflow (a, b, &difference))
        return difference;

    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

inline int64_t multiplyClamped (int64_t a, int64_t b)
{
    int64_t product = 0;

    if (! __builtin_mul_overflow (a, b, &product))
        return product;

    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

/** A whole number as int64_t, held at its ends (a cast of a double beyond them is undefined). */
inline int64_t toInt64Clamped (double value)
{
    constexpr auto limit = 9.2233720368547758e18;   // 2^63

    if (! (value < limit))
        return std::numeric_limits<int64_t>::max();

    if (! (value > -limit))
        return std::numeric_limits<int64_t>::min();

    return (int64_t) value;
}
} // namespace StreamTime
