// Decoded frame rate from the arrival times of pictures over a sliding window,
// on the winport clock so that tests can drive it.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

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

    std::mutex lock_;
    uint32_t window_ms_;
    std::deque<double> arrivals_ms_;
};
