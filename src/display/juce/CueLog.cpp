/*
 * Keeps one process-wide ring of the last ringSize entries. note overwrites the oldest slot. The
 * reader copies the newest entries since the last reset. Reset only moves the start mark.
 */
#include "display/juce/CueLog.h"

#include <array>

namespace
{
constexpr uint64_t ringSize = 4096;

std::array<CueLogEntry, ringSize> entries {};
uint64_t written = 0;
uint64_t firstKept = 0;
} // namespace

void CueLog::note (const CueLogEntry& entry)
{
    entries[written % ringSize] = entry;
    ++written;
}

int tessarine_cue_log (CueLogEntry* out, int capacity)
{
    if (out == nullptr || capacity <= 0)
        return 0;

    auto begin = firstKept;

    // Entries older than the ring were overwritten, so copying starts no further back than
    // ringSize.
    if (written - begin > ringSize)
        begin = written - ringSize;

    if (written - begin > (uint64_t) capacity)
        begin = written - (uint64_t) capacity;

    int count = 0;

    for (auto i = begin; i < written; ++i)
        out[count++] = entries[i % ringSize];

    return count;
}

void tessarine_cue_log_reset()
{
    firstKept = written;
}
