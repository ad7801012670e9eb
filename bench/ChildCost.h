#pragma once

// Wall and CPU seconds of work done here and of commands run in child processes, for benchmarks
// that set this product against a command-line tool in the same run.

#include <juce_core/juce_core.h>

#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace bench
{
struct Cost
{
    double wall = 0.0, cpu = 0.0;
};

inline double cpuSeconds (const rusage& usage)
{
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
         + ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec) * 1.0e-6;
}

inline double now()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

/** Runs a command in a child process, its standard error into errorFile when one is named; its
    wall and CPU time, or a negative wall on failure. */
inline Cost runChild (const juce::StringArray& command, const juce::File& errorFile = {})
{
    std::vector<std::string> words;

    for (const auto& word : command)
        words.push_back (word.toStdString());

    std::vector<char*> argv;

    for (auto& word : words)
        argv.push_back (word.data());

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);

    if (errorFile != juce::File())
        posix_spawn_file_actions_addopen (&actions, 2, errorFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    const auto start = now();
    pid_t child = 0;
    const auto spawned = posix_spawnp (&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    if (spawned != 0)
        return { -1.0, 0.0 };

    int status = 0;
    rusage usage {};
    wait4 (child, &status, 0, &usage);
    const auto wall = now() - start;
    return { WIFEXITED (status) && WEXITSTATUS (status) == 0 ? wall : -1.0, cpuSeconds (usage) };
}

/** The wall and CPU time of this whole process (all its threads) while work() runs. */
template <typename Work>
Cost measureHere (Work&& work)
{
    rusage before {}, after {};
    getrusage (RUSAGE_SELF, &before);
    const auto start = now();
    const auto ok = work();
    const auto wall = now() - start;
    getrusage (RUSAGE_SELF, &after);
    return { ok ? wall : -1.0, cpuSeconds (after) - cpuSeconds (before) };
}
} // namespace bench
