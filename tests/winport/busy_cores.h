// Keeps every core of the machine busy for as long as it lives, for the
// tests that measure the machine's real processor load.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class BusyCores {
public:
    BusyCores() {
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            spinners_.emplace_back([this] {
                volatile uint64_t n = 0;
                while (run_.load(std::memory_order_relaxed)) n = n + 1;
            });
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
