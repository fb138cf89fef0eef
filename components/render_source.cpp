/*
 * Feeds a filter graph with data pushed in by the caller, copying each delivery into a media
 * sample and passing it downstream. The format is set first, while the pin is unconnected; from it
 * OfferedType builds the single type the pin proposes and accepts. Connecting then fixes the
 * largest delivery, which Deliver checks before it asks for a buffer.
 */
#include "components/render_source.h"

#include <cstring>

using winport::MediaType;

CRenderSource::CRenderSource() : FilterBase(CLSID_RenderSource) {
    auto out = std::make_unique<Out>(this);
    // The pointer is taken before the move, since AddPin receives the ownership and out_ only
    // refers to the pin.
    out_ = out.get();
    AddPin(std::move(out));
}

void* CRenderSource::GetInterface(REFIID iid) {
    if (void* p = winport::OfferInterface<IRenderSource>(this, iid)) return p;
    return FilterBase::GetInterface(iid);
}

HRESULT CRenderSource::SetFrameFormat(const BITMAPINFOHEADER* format) {
    if (!format) return E_POINTER;
    // A negative height passes, as OfferedType drops the sign; a zero biSizeImage would leave no
    // room for any compressed unit.
    if (format->biWidth <= 0 || format->biHeight == 0 || format->biSizeImage == 0) return E_INVALIDARG;
    if (out_->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    std::lock_guard<std::mutex> lock(format_mutex_);
    format_ = *format;
    return S_OK;
}

HRESULT CRenderSource::SetUncompressed(int32_t uncompressed) {
    if (uncompressed != 0 && uncompressed != 1) return E_INVALIDARG;
    if (out_->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    std::lock_guard<std::mutex> lock(format_mutex_);
    uncompressed_ = uncompressed == 1;
    return S_OK;
}

HRESULT CRenderSource::GetFrameFormat(BITMAPINFOHEADER* format) {
    if (!format) return E_POINTER;
    std::lock_guard<std::mutex> lock(format_mutex_);
    *format = format_;
    return S_OK;
}

MediaType CRenderSource::OfferedType() {
    std::lock_guard<std::mutex> lock(format_mutex_);
    // Until a format is set the width is 0, and the empty type makes the pin offer nothing and
    // refuse every connection.
    if (format_.biWidth <= 0) return MediaType();
    LONG height = format_.biHeight < 0 ? -format_.biHeight : format_.biHeight;
    MediaType type = winport::MakeVideoType(uncompressed_ ? MEDIASUBTYPE_I420 : MEDIASUBTYPE_H264, format_.biWidth,
                                            height, 0);
    if (!uncompressed_) {
        // A unit is never larger than the format says; units vary in size.
        type.Get().bFixedSizeSamples = FALSE;
        type.Get().bTemporalCompression = TRUE;
        type.Get().lSampleSize = format_.biSizeImage;
        VIDEOINFOHEADER* vih = winport::VideoInfo(type.Get());
        vih->bmiHeader.biSizeImage = format_.biSizeImage;
        vih->bmiHeader.biBitCount = 0;
    }
    return type;
}

HRESULT CRenderSource::Out::OnConnected() {
    HRESULT hr = OutputPin::OnConnected();
    if (SUCCEEDED(hr)) largest_delivery_ = static_cast<LONG>(ConnectedType()->lSampleSize);
    return hr;
}

void CRenderSource::Out::OnDisconnecting() {
    // With the limit at 0, a delivery of even one byte counts as too long from here on.
    largest_delivery_ = 0;
    OutputPin::OnDisconnecting();
}

HRESULT CRenderSource::Deliver(const BYTE* data, int length) {
    if (!data) return E_POINTER;
    if (length <= 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(deliver_mutex_);
    // Tested before the length: the limit is 0 while unconnected, so the other order would report
    // an overflow instead of the missing connection.
    if (!out_->IsConnected()) return VFW_E_NOT_CONNECTED;
    if (length > out_->LargestDelivery()) return VFW_E_BUFFER_OVERFLOW;
    if (State() != State_Running) return VFW_E_WRONG_STATE;

    IMediaSample* raw = nullptr;
    HRESULT hr = out_->GetDeliveryBuffer(&raw);
    if (FAILED(hr)) return hr;
    // Takes over the reference from GetDeliveryBuffer, so every return below releases the sample.
    auto sample = winport::ComPtr<IMediaSample>::Adopt(raw);
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    // The earlier check used the size in the media type; this one uses the actual buffer, which
    // memcpy must not overrun.
    if (sample->GetSize() < length) return VFW_E_BUFFER_OVERFLOW;
    std::memcpy(buffer, data, static_cast<size_t>(length));
    sample->SetActualDataLength(length);
    sample->SetSyncPoint(TRUE);
    return out_->Deliver(sample.Get());
}

HRESULT CRenderSource::Out::CheckMediaType(const AM_MEDIA_TYPE& type) {
    MediaType offered = owner_->OfferedType();
    if (offered.IsEmpty()) return VFW_E_TYPE_NOT_ACCEPTED;
    return winport::MediaTypesEqual(offered.Get(), type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CRenderSource::Out::GetMediaType(int index, AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    MediaType offered = owner_->OfferedType();
    if (index != 0 || offered.IsEmpty()) return VFW_S_NO_MORE_ITEMS;
    return winport::CopyMediaType(type, offered.Get());
}
