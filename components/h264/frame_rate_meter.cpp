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
    arrivals_ms_.push_back(now);
    DropOlderThanWindow(now);
}

double FrameRateMeter::FramesPerSecond() {
    std::lock_guard<std::mutex> guard(lock_);
    DropOlderThanWindow(NowMs());
    if (arrivals_ms_.size() < 2) return 0.0;
    double spanMs = arrivals_ms_.back() - arrivals_ms_.front();
    if (spanMs <= 0.0) return 0.0;
    return static_cast<double>(arrivals_ms_.size() - 1) * 1000.0 / spanMs;
}

void FrameRateMeter::DropOlderThanWindow(double nowMs) {
    while (!arrivals_ms_.empty() && arrivals_ms_.front() < nowMs - window_ms_) arrivals_ms_.pop_front();
}
