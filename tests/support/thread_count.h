// Threads of this process, so a test sees a thread that nobody joined.
#pragma once

#include <cstddef>
#include <filesystem>

inline size_t ThreadCount() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}
