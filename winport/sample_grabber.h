// The Sample Grabber: a pass-through filter that accepts the media type set
// on it and hands every sample to a callback, either the sample itself
// (SampleCB, mode 0) or its bytes where they are (BufferCB, mode 1; what
// the callback writes there travels on). Its output, when connected,
// carries the samples on after the callback.
//
// SetCallback waits for a callback in progress on another thread: once it
// returns, the old callback is not called again (a callback may change it
// from inside itself). No lock of the grabber is held while the callback
// runs, so what the callback calls never waits for a SetCallback that waits
// for the callback.
#pragma once

#include "winport/transform_filter.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace winport {

class SampleGrabber : public TransformFilter, public ISampleGrabber {
public:
    SampleGrabber();
    WINPORT_IUNKNOWN

    HRESULT SetOneShot(BOOL oneShot) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT SetBufferSamples(BOOL buffer) override;
    HRESULT GetCurrentBuffer(LONG* bytes, LONG* buffer) override;
    HRESULT GetCurrentSample(IMediaSample** sample) override;
    HRESULT SetCallback(ISampleGrabberCB* callback, LONG which) override;

protected:
    void* GetInterface(REFIID iid) override;
    HRESULT CheckInputType(const AM_MEDIA_TYPE& in) override;
    HRESULT GetOutputType(int index, const AM_MEDIA_TYPE& in, AM_MEDIA_TYPE* out) override;
    HRESULT CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) override;
    HRESULT Receive(IMediaSample* in) override;

private:
    std::mutex settings_mutex_;
    MediaType accepted_;  // empty: any type
    bool buffer_samples_ = false;
    std::vector<BYTE> current_;
    bool has_current_ = false;

    std::mutex callback_mutex_;  // guards the three below, never held while the callback runs
    std::condition_variable callback_returned_;
    ISampleGrabberCB* callback_ = nullptr;
    LONG which_ = 0;
    std::vector<std::thread::id> delivering_;  // the threads inside the callback now
};

}  // namespace winport
