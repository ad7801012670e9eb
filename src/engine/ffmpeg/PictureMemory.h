#pragma once

#include <atomic>
#include <cstdint>

/**
    The bytes of decoded pictures that the players' frame caches hold, over the whole process:
    memory that is meant to be there, so that a measure of the process's memory can leave it out.

    Thread rules: any thread, lock-free.
*/
namespace PictureMemory
{
inline std::atomic<int64_t>& counter()
{
    static std::atomic<int64_t> bytes { 0 };
    return bytes;
}

inline void add (int64_t bytes) { counter().fetch_add (bytes, std::memory_order_relaxed); }

inline int64_t cachedBytes() { return counter().load (std::memory_order_relaxed); }
} // namespace PictureMemory
