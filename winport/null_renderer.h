// The Null Renderer: ends a stream by accepting every type and discarding
// every sample; reports EC_COMPLETE at the end of the stream.
#pragma once

#include "winport/filter_base.h"

namespace winport {

class NullRenderer : public FilterBase {
public:
    NullRenderer();
    // Samples discarded since the filter was made.
    long SamplesRendered() const { return rendered_.load(); }

private:
    class In : public InputPin {
    public:
        explicit In(NullRenderer* filter) : InputPin(filter, L"In"), owner_(filter) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE&) override { return S_OK; }

    protected:
        HRESULT OnReceive(IMediaSample*) override;
        HRESULT OnEndOfStream() override;

    private:
        NullRenderer* owner_;
    };
    std::atomic<long> rendered_{0};
};

}  // namespace winport
