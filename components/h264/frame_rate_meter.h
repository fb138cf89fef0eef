// Decoded frame rate from the arrival times of pictures over a sliding window,
// on the winport clock so that tests can drive it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

class FrameRateMeter {
public:
    explicit FrameRateMeter(uint32_t windowMs = 3000) : window_ms_(windowMs) {}

    void SetWindowMs(uint32_t windowMs);
    // A picture arrived now.
    void AddFrame();
    // Frames per second over the pictures of the last window; 0.0 with fewer than two.
    double FramesPerSecond();

private:
    void DropOlderThanWindow(double nowMs);
    double Arrival(size_t i) const { return ring_[(first_ + i) % ring_.size()]; }

    std::mutex lock_;
    uint32_t window_ms_;
    // Arrival times in a ring that grows only when a window holds more
    // pictures than ever before: steady streams allocate nothing.
    std::vector<double> ring_ = std::vector<double>(128);
    size_t first_ = 0;
    size_t count_ = 0;
};
