#include "winport/push_source.h"

namespace winport {

PushPin::PushPin(FilterBase* filter, const wchar_t* name) : OutputPin(filter, name) {}

PushPin::~PushPin() { StopStreaming(); }

HRESULT PushPin::StartStreaming(REFERENCE_TIME) {
    if (!IsConnected()) return S_OK;
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (thread_.joinable()) return S_OK;
    HRESULT hr = Activate();  // a pause in between gave the buffers back
    if (FAILED(hr)) return hr;
    stop_requested_ = false;
    thread_ = std::thread(&PushPin::StreamingLoop, this);
    return S_OK;
}

void PushPin::StopStreaming() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(thread_mutex_);
        if (!thread_.joinable()) return;
        stop_requested_ = true;
        std::swap(thread, thread_);
    }
    wake_.notify_all();
    // A thread waiting for a free buffer gets VFW_E_NOT_COMMITTED.
    if (ComPtr<IMemAllocator> allocator = Allocator()) allocator->Decommit();
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

bool PushPin::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(thread_mutex_);
    wake_.wait_until(lock, deadline, [this] { return stop_requested_; });
    return !stop_requested_;
}

bool PushPin::GrowBuffers(LONG bytes) {
    ComPtr<IMemAllocator> allocator = Allocator();
    ALLOCATOR_PROPERTIES properties{}, actual{};
    if (!allocator || FAILED(allocator->GetProperties(&properties)) || properties.cbBuffer >= bytes) return true;
    // Under the thread lock, so that a stop's decommit is not undone here.
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (stop_requested_) return false;
    allocator->Decommit();
    properties.cbBuffer = bytes;
    allocator->SetProperties(&properties, &actual);
    allocator->Commit();
    return true;
}

void PushPin::StreamingLoop() {
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::nanoseconds(SampleInterval() * 100);
    auto due = Clock::now();
    while (WaitUntil(due)) {
        IMediaSample* sample = nullptr;
        if (!GrowBuffers(NextSampleBytes())) break;
        HRESULT hr = GetDeliveryBuffer(&sample);
        if (FAILED(hr)) break;  // decommitted: the pin is stopping
        hr = FillSample(sample, next_index_);
        if (hr == S_OK) {
            ++next_index_;
            hr = Deliver(sample);
        } else if (hr == kSkipSample) {
            hr = S_OK;
        }
        sample->Release();
        if (hr == S_FALSE) {
            DeliverEndOfStream();
            break;
        }
        if (FAILED(hr)) {
            // A receiver that stopped ahead of this source is not an error, nor
            // a lost device, which the pin reported itself.
            if (hr != VFW_E_WRONG_STATE && hr != VFW_E_NOT_COMMITTED && hr != HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED))
                filter_->NotifyEvent(EC_ERRORABORT, hr, 0);
            break;
        }
        due += interval;
        auto now = Clock::now();
        if (now > due + interval) due = now;
    }
}

}  // namespace winport
