/*
 * Passes samples through unchanged while letting an application look at them. Receive first keeps
 * a copy if buffering is on, then calls the callback, then delivers the same sample downstream.
 * Two mutexes split the state: one for the accepted type and the kept copy, the other for the
 * callback and the list of threads inside it, which SetCallback waits on.
 */
#include "winport/sample_grabber.h"

#include "winport/sim/faults.h"

#include <cstring>

namespace winport {

SampleGrabber::SampleGrabber() : TransformFilter(CLSID_SampleGrabber, L"Input", L"Output") {}

void* SampleGrabber::GetInterface(REFIID iid) {
    if (void* p = OfferInterface<ISampleGrabber>(this, iid)) return p;
    return TransformFilter::GetInterface(iid);
}

HRESULT SampleGrabber::SetOneShot(BOOL) { return E_NOTIMPL; }

HRESULT SampleGrabber::SetMediaType(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    HRESULT injected = sim::InjectedResult("ISampleGrabber::SetMediaType");
    if (FAILED(injected)) return injected;
    std::lock_guard<std::mutex> lock(settings_mutex_);
    // Only CheckInputType reads this, so a new type counts from the next check of an input type
    // on.
    accepted_ = MediaType(*type);
    return S_OK;
}

HRESULT SampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    HRESULT injected = sim::InjectedResult("ISampleGrabber::GetConnectedMediaType");
    if (FAILED(injected)) return injected;
    MediaType connected = InputSide().ConnectedType();
    if (connected.IsEmpty()) return VFW_E_NOT_CONNECTED;
    return CopyMediaType(type, connected.Get());
}

HRESULT SampleGrabber::SetBufferSamples(BOOL buffer) {
    HRESULT injected = sim::InjectedResult("ISampleGrabber::SetBufferSamples");
    if (FAILED(injected)) return injected;
    std::lock_guard<std::mutex> lock(settings_mutex_);
    buffer_samples_ = buffer != FALSE;
    return S_OK;
}

HRESULT SampleGrabber::GetCurrentBuffer(LONG* bytes, LONG* buffer) {
    if (!bytes) return E_POINTER;
    std::lock_guard<std::mutex> lock(settings_mutex_);
    // Turning buffering off hides the kept sample without erasing it; turned on again, it is
    // readable until the next one replaces it.
    if (!buffer_samples_) return E_INVALIDARG;
    if (!has_current_) return VFW_E_WRONG_STATE;
    LONG size = static_cast<LONG>(current_.size());
    // A call without a buffer asks for the size, so that the caller can allocate and call again. A
    // sample that arrives in between may be larger, and the second call then fails on the size
    // check.
    if (!buffer) {
        *bytes = size;
        return S_OK;
    }
    if (*bytes < size) return E_OUTOFMEMORY;
    std::memcpy(buffer, current_.data(), current_.size());
    *bytes = size;
    return S_OK;
}

HRESULT SampleGrabber::GetCurrentSample(IMediaSample**) { return E_NOTIMPL; }

HRESULT SampleGrabber::SetCallback(ISampleGrabberCB* callback, LONG which) {
    if (which != 0 && which != 1) return E_INVALIDARG;
    HRESULT injected = sim::InjectedResult("ISampleGrabber::SetCallback");
    if (FAILED(injected)) return injected;
    std::unique_lock<std::mutex> lock(callback_mutex_);
    callback_ = callback;
    which_ = which;
    const std::thread::id me = std::this_thread::get_id();
    // The wait releases the mutex, which lets Receive take its thread off the list and wake this
    // one. The calling thread's own entries are passed over, or a callback that changes the
    // callback would wait for itself.
    callback_returned_.wait(lock, [&] {
        for (const std::thread::id& thread : delivering_)
            if (thread != me) return false;
        return true;
    });
    return S_OK;
}

HRESULT SampleGrabber::CheckInputType(const AM_MEDIA_TYPE& in) {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    if (accepted_.IsEmpty() || MediaTypeMatches(accepted_.Get(), in)) return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT SampleGrabber::GetOutputType(int index, const AM_MEDIA_TYPE& in, AM_MEDIA_TYPE* out) {
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    return CopyMediaType(out, in);
}

HRESULT SampleGrabber::CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) {
    // The input sample itself is delivered, so the output can have no type but the input's.
    return MediaTypesEqual(in, out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT SampleGrabber::Receive(IMediaSample* in) {
    BYTE* data = nullptr;
    HRESULT hr = in->GetPointer(&data);
    if (FAILED(hr)) return hr;
    LONG length = in->GetActualDataLength();
    {
        std::lock_guard<std::mutex> lock(settings_mutex_);
        if (buffer_samples_) {
            // Copied before the callback runs: GetCurrentBuffer called from inside it already
            // finds this sample, without what the callback writes.
            current_.assign(data, data + length);
            has_current_ = true;
        }
    }
    REFERENCE_TIME start = 0, end = 0;
    // A start of 5000000 is 0.5 s; a sample without times counts as 0.
    double seconds = SUCCEEDED(in->GetTime(&start, &end)) ? static_cast<double>(start) / 1e7 : 0.0;
    ISampleGrabberCB* callback = nullptr;
    LONG which = 0;
    const std::thread::id me = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(callback_mutex_);
        callback = callback_;
        which = which_;
        // Listed under the same lock that read the callback, so SetCallback either replaces it
        // before this read or sees the entry and waits.
        if (callback) delivering_.push_back(me);
    }
    if (callback) {
        if (which == 0) {
            callback->SampleCB(seconds, in);
        } else {
            // The sample is ours until Receive returns: the callback reads
            // its bytes where they are.
            callback->BufferCB(seconds, data, length);
        }
        std::lock_guard<std::mutex> lock(callback_mutex_);
        // Takes off one entry only, since a thread that comes back into Receive from its callback
        // is listed twice.
        for (auto it = delivering_.begin(); it != delivering_.end(); ++it) {
            if (*it == me) {
                delivering_.erase(it);
                break;
            }
        }
        callback_returned_.notify_all();
    }
    return OutputSide().IsConnected() ? OutputSide().Deliver(in) : S_OK;
}

}  // namespace winport
