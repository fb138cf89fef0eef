// The H.264 decoder filter: input pin "In" takes one received unit per
// sample (H.264, Annex B), output pin "Out" gives planar I420 pictures. Each
// unit is decoded synchronously on the delivering thread and its picture, if
// any, delivered downstream before Receive returns.
#pragma once

#include "components/h264/h264_decoder_core.h"
#include "components/h264_decoder_interfaces.h"
#include "winport/filter_base.h"

#include <mutex>

struct SwsContext;

class CH264DecoderFilter : public winport::FilterBase,
                           public IH264VDecParam,
                           public IH264VDecProbe,
                           public IH264VDecProbeAux,
                           public IH264VDecDebug,
                           public IH264VDecDebugStatus {
public:
    CH264DecoderFilter();
    WINPORT_IUNKNOWN

    // IH264VDecParam
    HRESULT get_DecErrorSkip(int32_t* value) override;
    HRESULT put_DecErrorSkip(int32_t value) override;
    HRESULT get_PacketLossSkip(int32_t* value) override;
    HRESULT put_PacketLossSkip(int32_t value) override;
    HRESULT get_UseDXVA2(int32_t* value) override;
    HRESULT put_UseDXVA2(int32_t value) override;
    HRESULT get_OutputImageWidth(int32_t* value) override;
    HRESULT put_OutputImageWidth(int32_t value) override;
    HRESULT get_OutputImageHeight(int32_t* value) override;
    HRESULT put_OutputImageHeight(int32_t value) override;
    HRESULT get_UpdateOutputImageSize(int32_t* value) override;
    HRESULT put_UpdateOutputImageSize(int32_t value) override;
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved13() override { return E_NOTIMPL; }
    HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT Reserved15() override { return E_NOTIMPL; }
    HRESULT Reserved16() override { return E_NOTIMPL; }
    HRESULT Reserved17() override { return E_NOTIMPL; }

    // IH264VDecProbe
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT put_RateRefreshMs(int32_t ms) override;
    HRESULT get_RateRefreshMs(int32_t* ms) override;
    HRESULT put_RateWindowMs(int32_t ms) override;
    HRESULT get_RateWindowMs(int32_t* ms) override;
    HRESULT get_DecodedFrames(int32_t* count) override;
    HRESULT get_FailedUnits(int32_t* count) override;
    HRESULT GetCurrentFrameRate(double* fps) override;

    // IH264VDecDebugStatus (its slots 3 and 4 share the probe's Reserved3 and Reserved4)
    HRESULT GetStatus(int32_t* status, int32_t* received) override;

protected:
    ~CH264DecoderFilter() override;
    void* GetInterface(REFIID iid) override;

private:
    class In;
    class Out;

    HRESULT Decode(IMediaSample* unit);
    // The core's latest picture, at the output size, to the output pin.
    HRESULT DeliverPicture();
    // The size pictures leave with: the fixed size, the decoded size or the connected one.
    void OutputSize(int* width, int* height);
    // picture scaled into `to` at width x height.
    bool Scale(const Yuv420Picture& picture, int width, int height, BYTE* to);
    // Stores a put value while stopped.
    HRESULT PutWhileStopped(int32_t* field, int32_t value);

    In* in_;
    Out* out_;

    std::mutex settings_mutex_;
    int32_t output_width_ = 0;
    int32_t output_height_ = 0;
    int32_t update_output_size_ = 0;
    int32_t refresh_ms_ = 1000;
    int32_t window_ms_ = 3000;

    // Decoding state, under the filter's receive lock.
    H264DecoderCore core_;
    SwsContext* scaler_ = nullptr;

    std::mutex status_mutex_;
    int32_t last_status_ = 0;
    int32_t received_ = 0;
    int32_t decoded_ = 0;
    int32_t failed_ = 0;
    double reported_fps_ = 0.0;
    bool has_reported_fps_ = false;
    DWORD reported_at_ms_ = 0;
};
