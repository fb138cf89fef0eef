// Keeps every core of the machine busy for as long as it lives, for the
// tests that measure the machine's real processor load. Each spinner is
// bound to a core of its own, so the load is the whole machine's even when
// the test itself was confined to fewer cores (taskset).
#pragma once

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class BusyCores {
public:
    BusyCores() {
        const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
        for (long i = 0; i < cores; ++i) {
            spinners_.emplace_back([this] {
                volatile uint64_t n = 0;
                while (run_.load(std::memory_order_relaxed)) n = n + 1;
            });
            cpu_set_t core;
            CPU_ZERO(&core);
            CPU_SET(int(i), &core);
            pthread_setaffinity_np(spinners_.back().native_handle(), sizeof core, &core);
        }
    }
    ~BusyCores() {
        run_ = false;
        for (std::thread& t : spinners_) t.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::atomic<bool> run_{true};
    std::vector<std::thread> spinners_;
};
