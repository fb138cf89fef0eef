/*
 * Turns raw I420 pictures into H.264 units by driving an encoder core inside a transform filter.
 * Parameters collect in the core until CommitParams opens it; CheckInputType refuses every type
 * before that, so the commit has to precede connecting the input. For each picture, Receive notes
 * the times and calls the core, which hands units back through a callback to DeliverUnit. The two
 * share the times and delivery_result_, which carries a downstream error back to Receive's caller.
 */
#include "components/h264_encoder_filter.h"

#include "winport/media_type.h"

#include <cstdlib>

using winport::MediaType;

namespace {

// An encoded picture never needs more room than twice its raw size: beyond
// that the encoder codes macroblocks raw.
LONG LargestUnitBytes(const H264EncoderCore::Settings& s) { return static_cast<LONG>(int64_t{s.width} * s.height * 3); }

// In units of 100 ns, from a rate in thousandths of a frame per second: 25000 gives 10000000000 /
// 25000 = 400000, or 40 ms. Without a positive rate the interval is 0, which also avoids a
// division by zero.
REFERENCE_TIME FrameInterval(const H264EncoderCore::Settings& s) {
    return s.frameRateMilli > 0 ? 10000000000LL / s.frameRateMilli : 0;
}

}  // namespace

CH264EncoderFilter::CH264EncoderFilter()
    : TransformFilter(CLSID_H264EncoderFilter),
      core_([this](const uint8_t* data, size_t length, bool idr) { DeliverUnit(data, length, idr); }) {}

void* CH264EncoderFilter::GetInterface(REFIID iid) {
    if (void* p = winport::OfferInterface<IH264VEncParam>(this, iid)) return p;
    if (void* p = winport::OfferInterface<IH264VEncIDR>(this, iid)) return p;
    if (void* p = winport::OfferInterface<IH264VEncESRate>(this, iid)) return p;
    return TransformFilter::GetInterface(iid);
}

// ---- set-up -----------------------------------------------------------------------

HRESULT CH264EncoderFilter::SetHostValue(int slot, uint32_t value) {
    // CommitParams takes the same lock, so a value cannot arrive while the core is being opened.
    std::lock_guard<std::mutex> lock(setup_mutex_);
    return core_.SetHostValue(slot, value);
}

HRESULT CH264EncoderFilter::SetHostValue4(uint32_t value) { return SetHostValue(4, value); }
HRESULT CH264EncoderFilter::SetHostValue7(uint32_t value) { return SetHostValue(7, value); }
HRESULT CH264EncoderFilter::SetHostValue9(uint32_t value) { return SetHostValue(9, value); }
HRESULT CH264EncoderFilter::SetHostValue11(uint32_t value) { return SetHostValue(11, value); }

HRESULT CH264EncoderFilter::SetPayloadSize(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(setup_mutex_);
    return core_.SetPayloadSize(bytes);
}

HRESULT CH264EncoderFilter::SetParam(const wchar_t* name, BSTR value) {
    std::lock_guard<std::mutex> lock(setup_mutex_);
    return core_.SetParam(name, value);
}

HRESULT CH264EncoderFilter::CommitParams() {
    std::lock_guard<std::mutex> lock(setup_mutex_);
    return core_.Open();
}

// ---- requests while running ---------------------------------------------------------

HRESULT CH264EncoderFilter::InsertIDRFrame() { return core_.RequestIdr(); }

HRESULT CH264EncoderFilter::SetESRate(uint32_t kbps) {
    if (!core_.IsOpen()) return E_UNEXPECTED;
    return core_.SetBitrateKbps(kbps);
}

// ---- media types --------------------------------------------------------------------

HRESULT CH264EncoderFilter::CheckInputType(const AM_MEDIA_TYPE& in) {
    if (!core_.IsOpen()) return VFW_E_TYPE_NOT_ACCEPTED;
    const VIDEOINFOHEADER* vih = winport::VideoInfo(in);
    if (in.majortype != MEDIATYPE_Video || (in.subtype != MEDIASUBTYPE_I420 && in.subtype != MEDIASUBTYPE_IYUV) || !vih)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const H264EncoderCore::Settings& s = core_.CurrentSettings();
    // The sign of the height is ignored: 480 and -480 both match a configured 480.
    if (vih->bmiHeader.biWidth != s.width || std::abs(vih->bmiHeader.biHeight) != s.height)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CH264EncoderFilter::GetOutputType(int index, const AM_MEDIA_TYPE&, AM_MEDIA_TYPE* out) {
    if (!out) return E_POINTER;
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    const H264EncoderCore::Settings& s = core_.CurrentSettings();
    MediaType type = winport::MakeVideoType(MEDIASUBTYPE_H264, s.width, s.height, FrameInterval(s));
    AM_MEDIA_TYPE& mt = type.Get();
    mt.bFixedSizeSamples = FALSE;
    mt.bTemporalCompression = TRUE;
    // An upper bound: 640 x 480 gives 640 * 480 * 3 = 921600 bytes, twice the raw I420 picture.
    // OutputBufferBytes returns the same figure, so type and buffers agree.
    mt.lSampleSize = static_cast<ULONG>(LargestUnitBytes(s));
    VIDEOINFOHEADER* vih = winport::VideoInfo(mt);
    vih->dwBitRate = static_cast<DWORD>(s.bitrateKbps) * 1000;
    vih->bmiHeader.biBitCount = 0;
    vih->bmiHeader.biSizeImage = mt.lSampleSize;
    return winport::CopyMediaType(out, mt);
}

HRESULT CH264EncoderFilter::CheckTransform(const AM_MEDIA_TYPE&, const AM_MEDIA_TYPE& out) {
    return out.majortype == MEDIATYPE_Video && out.subtype == MEDIASUBTYPE_H264 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

LONG CH264EncoderFilter::OutputBufferBytes(const AM_MEDIA_TYPE&) { return LargestUnitBytes(core_.CurrentSettings()); }

// ---- encoding -----------------------------------------------------------------------

HRESULT CH264EncoderFilter::Receive(IMediaSample* in) {
    BYTE* picture = nullptr;
    HRESULT hr = in->GetPointer(&picture);
    if (FAILED(hr)) return hr;
    const REFERENCE_TIME interval = FrameInterval(core_.CurrentSettings());
    // A picture without times gets them from its position in the stream: with an interval of
    // 400000, the fourth (pictures_ is 3) runs from 1200000 to 1600000. Pictures that bring their
    // own times are counted too.
    if (FAILED(in->GetTime(&unit_start_, &unit_end_))) {
        unit_start_ = pictures_ * interval;
        unit_end_ = unit_start_ + interval;
    }
    ++pictures_;
    // Must be reset for each picture, because DeliverUnit drops units while a failure stands.
    delivery_result_ = S_OK;
    hr = core_.Encode(picture, static_cast<size_t>(in->GetActualDataLength()));
    return FAILED(hr) ? hr : delivery_result_;
}

// Without a connected output the units have nowhere to go and the picture
// counts as consumed.
void CH264EncoderFilter::DeliverUnit(const uint8_t* data, size_t length, bool idr) {
    // After one unit fails, the picture's remaining units are dropped and the first error is kept.
    if (FAILED(delivery_result_) || !OutputSide().IsConnected()) return;
    delivery_result_ = DeliverOutput(data, static_cast<LONG>(length), unit_start_, unit_end_, idr);
}
