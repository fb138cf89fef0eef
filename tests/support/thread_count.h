// Threads of this process, so a test sees a thread that nobody joined.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

inline size_t ThreadCount() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// The count before the code under test starts a thread. A thread sanitizer's
// runtime starts one of its own with the process's first thread, so one is
// started and joined first; and a joined thread may stay in the list for a
// moment while the kernel lets it go, so the least of a few looks counts.
inline size_t ThreadsAtRest() {
    std::thread([] {}).join();
    size_t count = ThreadCount();
    for (int look = 0; look < 20; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = std::min(count, ThreadCount());
    }
    return count;
}
