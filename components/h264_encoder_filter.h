// The H.264 encoder filter: input pin "In" takes planar I420 pictures of the
// configured size, output pin "Out" gives H.264 (Annex B), one media sample
// per NAL unit in single-NAL mode, else one per picture. Each picture is
// encoded synchronously on the delivering thread, and its units are delivered
// downstream before Receive returns: no lookahead, no B-frames.
#pragma once

#include "components/h264/h264_encoder_core.h"
#include "components/h264_encoder_interfaces.h"
#include "winport/transform_filter.h"

class CH264EncoderFilter : public winport::TransformFilter,
                           public IH264VEncParam,
                           public IH264VEncIDR,
                           public IH264VEncESRate {
public:
    CH264EncoderFilter();
    WINPORT_IUNKNOWN

    // IH264VEncParam
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT SetHostValue4(uint32_t value) override;
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT SetHostValue7(uint32_t value) override;
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT SetHostValue9(uint32_t value) override;
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT SetHostValue11(uint32_t value) override;
    HRESULT Reserved12() override { return E_NOTIMPL; }
    HRESULT SetPayloadSize(uint32_t bytes) override;
    HRESULT SetParam(const wchar_t* name, BSTR value) override;
    HRESULT Reserved15() override { return E_NOTIMPL; }
    HRESULT CommitParams() override;

    // IH264VEncIDR (its reserved slots 3, 5 and 6 share the bodies above)
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT InsertIDRFrame() override;

    // IH264VEncESRate
    HRESULT SetESRate(uint32_t kbps) override;

protected:
    void* GetInterface(REFIID iid) override;
    HRESULT CheckInputType(const AM_MEDIA_TYPE& in) override;
    HRESULT GetOutputType(int index, const AM_MEDIA_TYPE& in, AM_MEDIA_TYPE* out) override;
    HRESULT CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) override;
    LONG OutputBufferBytes(const AM_MEDIA_TYPE& out) override;
    HRESULT Receive(IMediaSample* in) override;

private:
    HRESULT SetHostValue(int slot, uint32_t value);
    void DeliverUnit(const uint8_t* data, size_t length, bool idr);

    std::mutex setup_mutex_;  // the set-up calls and the commit
    H264EncoderCore core_;    // once committed, encodes under the filter's receive lock

    // The picture being encoded: its times go with its units.
    int64_t pictures_ = 0;
    REFERENCE_TIME unit_start_ = 0;
    REFERENCE_TIME unit_end_ = 0;
    HRESULT delivery_result_ = S_OK;
};
