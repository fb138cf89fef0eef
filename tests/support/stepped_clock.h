// A winport clock that only moves when a test steps it, safe to read from
// any thread: a streaming callback steps it to make a real-time chain exact.
#pragma once

#include "winport/kernel.h"

#include <atomic>
#include <cstdint>

class SteppedClock : public winport::Clock {
public:
    bool HasPerformanceCounter() override { return true; }
    int64_t PerformanceFrequency() override { return 1000000000; }
    int64_t PerformanceCounter() override { return ns_.load(); }
    uint32_t TimerMs() override { return uint32_t(ns_.load() / 1000000); }
    int64_t NowMs() const { return ns_.load() / 1000000; }
    void AdvanceMs(int ms) { ns_ += int64_t(ms) * 1000000; }
    void AdvanceNs(int64_t ns) { ns_ += ns; }
    int64_t NowNs() const { return ns_.load(); }

private:
    std::atomic<int64_t> ns_{0};
};
