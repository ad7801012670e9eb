#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

/**
    A small value that one thread publishes and any thread reads whole, without locks: a
    sequence lock over atomic words.

    The value is copied into 64-bit atomic words between two steps of a sequence number; an
    odd number marks a publication under way. Readers copy the words out and retry while a
    publication was under way or the number moved, so they never see half of one value and
    half of another. The writer never waits.

    Thread rules: store() from one thread at a time (callers with several writers serialise
    them themselves); load() from any thread. Both are lock-free, allocation-free and make no
    system call. T must be trivially copyable.
*/
template <typename T>
class SequenceLocked
{
public:
    static_assert (std::is_trivially_copyable_v<T>, "the value is copied word by word");
    static_assert (std::atomic<uint64_t>::is_always_lock_free, "the words must be lock-free");

    SequenceLocked() noexcept : SequenceLocked (T {}) {}

    explicit SequenceLocked (const T& initial) noexcept { store (initial); }

    void store (const T& value) noexcept
    {
        std::array<uint64_t, wordCount> source {};
        std::memcpy (source.data(), &value, sizeof (T));

        // Release stores keep every word behind the odd mark, so a reader that sees any new
        // word also sees the sequence move.
        const auto s = sequence.load (std::memory_order_relaxed);
        sequence.store (s + 1, std::memory_order_relaxed);

        for (size_t i = 0; i < wordCount; ++i)
            words[i].store (source[i], std::memory_order_release);

        sequence.store (s + 2, std::memory_order_release);
    }

    T load() const noexcept
    {
        std::array<uint64_t, wordCount> copy {};

        for (;;)
        {
            const auto s = sequence.load (std::memory_order_acquire);

            // Acquire loads keep the second look at the sequence behind the words.
            for (size_t i = 0; i < wordCount; ++i)
                copy[i] = words[i].load (std::memory_order_acquire);

            if ((s & 1u) == 0 && sequence.load (std::memory_order_relaxed) == s)
                break;
        }

        // (Through void*: T may have default member initialisers, which do not stop a copy.)
        T value;
        std::memcpy (static_cast<void*> (&value), copy.data(), sizeof (T));
        return value;
    }

private:
    static constexpr size_t wordCount = (sizeof (T) + sizeof (uint64_t) - 1) / sizeof (uint64_t);

    std::atomic<uint32_t> sequence { 0 };
    std::array<std::atomic<uint64_t>, wordCount> words {};
};
