#include "components/h264/frame_rate_meter.h"

#include "winport/kernel.h"

namespace {

double NowMs() {
    LARGE_INTEGER frequency, counter;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0 && QueryPerformanceCounter(&counter))
        return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
    return timeGetTime();
}

}  // namespace

void FrameRateMeter::SetWindowMs(uint32_t windowMs) {
    std::lock_guard<std::mutex> guard(lock_);
    window_ms_ = windowMs;
}

void FrameRateMeter::AddFrame() {
    std::lock_guard<std::mutex> guard(lock_);
    double now = NowMs();
    DropOlderThanWindow(now);
    if (count_ == ring_.size()) {
        std::vector<double> larger(ring_.size() * 2);
        for (size_t i = 0; i < count_; ++i) larger[i] = Arrival(i);
        ring_.swap(larger);
        first_ = 0;
    }
    ring_[(first_ + count_) % ring_.size()] = now;
    ++count_;
}

double FrameRateMeter::FramesPerSecond() {
    std::lock_guard<std::mutex> guard(lock_);
    DropOlderThanWindow(NowMs());
    if (count_ < 2) return 0.0;
    double spanMs = Arrival(count_ - 1) - Arrival(0);
    if (spanMs <= 0.0) return 0.0;
    return static_cast<double>(count_ - 1) * 1000.0 / spanMs;
}

void FrameRateMeter::DropOlderThanWindow(double nowMs) {
    while (count_ > 0 && Arrival(0) < nowMs - window_ms_) {
        first_ = (first_ + 1) % ring_.size();
        --count_;
    }
}
