// The Sample Grabber: a pass-through filter that accepts the media type set
// on it and hands every sample to a callback, either the sample itself
// (SampleCB, mode 0) or a copy of its bytes (BufferCB, mode 1). Its output,
// when connected, carries the samples on unchanged.
//
// SetCallback waits for a callback in progress: once it returns, the old
// callback is not called again (a callback may change it from inside itself).
#pragma once

#include "winport/transform_filter.h"

#include <mutex>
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

    std::recursive_mutex callback_mutex_;  // held while the callback runs
    ISampleGrabberCB* callback_ = nullptr;
    LONG which_ = 0;
    std::vector<BYTE> copy_;  // the bytes handed to BufferCB
};

}  // namespace winport
