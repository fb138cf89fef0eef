// The CPU time of every thread of this process, to the nanosecond, read
// through each thread's own CPU clock (any thread of the process, not only
// the caller's).
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>

using ThreadCpuNs = std::map<pid_t, int64_t>;

inline int64_t CpuNsOfThread(pid_t tid) {
    // The kernel's per-thread scheduler clock of `tid`.
    const clockid_t clock = clockid_t((~unsigned(tid) << 3) | 6u);
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return -1;
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline ThreadCpuNs ReadThreadCpu() {
    ThreadCpuNs threads;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            const pid_t tid = pid_t(std::atoi(entry->d_name));
            if (tid <= 0) continue;
            if (const int64_t ns = CpuNsOfThread(tid); ns >= 0) threads[tid] = ns;
        }
        closedir(dir);
    }
    return threads;
}

// CPU spent by each thread between two readings; threads that came and went
// in between are not seen.
inline void AddCpuBetween(const ThreadCpuNs& before, const ThreadCpuNs& after, ThreadCpuNs* total) {
    for (const auto& [tid, ns] : after) {
        auto was = before.find(tid);
        const int64_t spent = ns - (was == before.end() ? 0 : was->second);
        if (spent > 0) (*total)[tid] += spent;
    }
}
