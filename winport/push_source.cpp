#include "winport/push_source.h"

#include <pthread.h>

namespace winport {

bool PushPin::Control::WaitUntil(uint64_t mine, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait_until(lock, deadline, [&] { return generation != mine; });
    return generation == mine;
}

bool PushPin::Control::Current(uint64_t mine) {
    std::lock_guard<std::mutex> lock(mutex);
    return generation == mine;
}

PushPin::PushPin(FilterBase* filter, const wchar_t* name) : OutputPin(filter, name) {}

bool PushPin::GrowBuffers(Control& control, uint64_t mine, LONG bytes) {
    ComPtr<IMemAllocator> allocator = Allocator();
    ALLOCATOR_PROPERTIES properties{}, actual{};
    if (!allocator || FAILED(allocator->GetProperties(&properties)) || properties.cbBuffer >= bytes) return true;
    // Under the control lock, so that a stop's decommit, which follows its
    // new generation, is never undone here.
    std::lock_guard<std::mutex> lock(control.mutex);
    if (control.generation != mine) return false;
    allocator->Decommit();
    properties.cbBuffer = bytes;
    allocator->SetProperties(&properties, &actual);
    allocator->Commit();
    return true;
}

PushPin::~PushPin() {
    StopStreaming();
    std::lock_guard<std::mutex> lock(thread_mutex_);
    // Destroyed from inside its own stopped thread: that thread ends without
    // touching the pin again.
    if (stopped_.joinable()) stopped_.detach();
}

void PushPin::JoinStopped() {
    std::thread stopped;
    {
        std::lock_guard<std::mutex> lock(thread_mutex_);
        if (!stopped_.joinable() || stopped_.get_id() == std::this_thread::get_id()) return;
        std::swap(stopped, stopped_);
    }
    stopped.join();
}

HRESULT PushPin::StartStreaming(REFERENCE_TIME) {
    JoinStopped();
    if (!IsConnected()) return S_OK;
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (thread_.joinable()) return S_OK;
    HRESULT hr = Activate();  // a pause in between gave the buffers back
    if (FAILED(hr)) return hr;
    uint64_t mine;
    {
        std::lock_guard<std::mutex> controlLock(control_->mutex);
        mine = ++control_->generation;
    }
    thread_ = std::thread(&PushPin::StreamingLoop, this, control_, mine);
    return S_OK;
}

void PushPin::StopStreaming() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(thread_mutex_);
        if (!thread_.joinable()) {
            // Nothing streams; a thread stopped from inside itself may still end.
        } else {
            std::swap(thread, thread_);
            std::lock_guard<std::mutex> controlLock(control_->mutex);
            ++control_->generation;
        }
    }
    if (thread.joinable()) {
        control_->wake.notify_all();
        // A thread waiting for a free buffer gets VFW_E_NOT_COMMITTED.
        if (ComPtr<IMemAllocator> allocator = Allocator()) allocator->Decommit();
        if (thread.get_id() == std::this_thread::get_id()) {
            std::lock_guard<std::mutex> lock(thread_mutex_);
            stopped_ = std::move(thread);
            return;
        }
        thread.join();
    }
    JoinStopped();
}

void PushPin::StreamingLoop(std::shared_ptr<Control> control, uint64_t mine) {
    // Named, so that a profile or a benchmark's per-thread split tells it apart.
    pthread_setname_np(pthread_self(), "push source");
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::nanoseconds(SampleInterval() * 100);
    auto due = Clock::now();
    while (control->WaitUntil(mine, due)) {
        IMediaSample* sample = nullptr;
        if (!GrowBuffers(*control, mine, NextSampleBytes())) break;  // the pin is stopping
        HRESULT hr = GetDeliveryBuffer(&sample);
        if (hr == VFW_E_TIMEOUT) continue;  // every buffer still held downstream
        if (FAILED(hr)) break;              // decommitted: the pin is stopping
        hr = FillSample(sample, next_index_);
        // After a stop from inside the filling or the delivery the pin may be
        // gone: touch nothing of it.
        if (hr == S_OK && control->Current(mine)) {
            ++next_index_;
            hr = Deliver(sample);
        } else if (hr == kSkipSample) {
            hr = S_OK;
        }
        sample->Release();
        if (!control->Current(mine)) return;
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
