/*
 * Carries samples through a filter with one input and one output pin. A sample reaching the input
 * pin goes to Receive, which takes a buffer from the output pin, lets Transform fill it and
 * delivers it; DeliverOutput sends data that is already made. The pins hold no format rules of
 * their own but ask the filter, and the output side can settle its type only after the input is
 * connected.
 */
#include "winport/transform_filter.h"

#include <cstring>

namespace winport {

TransformFilter::TransformFilter(REFCLSID clsid, const wchar_t* inputName, const wchar_t* outputName)
    : FilterBase(clsid) {
    auto input = std::make_unique<Input>(this, inputName);
    auto output = std::make_unique<Output>(this, outputName);
    // The raw pointers are taken before the pins are moved into AddPin; they own nothing and hold
    // only while the filter keeps its pins.
    input_ = input.get();
    output_ = output.get();
    AddPin(std::move(input));
    AddPin(std::move(output));
}

// With this body Receive passes E_NOTIMPL back and delivers nothing.
HRESULT TransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_NOTIMPL; }

LONG TransformFilter::OutputBufferBytes(const AM_MEDIA_TYPE& out) {
    // A bitmap header may leave biSizeImage at 0 for uncompressed pictures, so the sample size of
    // the media type stands in then.
    if (const VIDEOINFOHEADER* vih = VideoInfo(out); vih && vih->bmiHeader.biSizeImage)
        return static_cast<LONG>(vih->bmiHeader.biSizeImage);
    return static_cast<LONG>(out.lSampleSize);
}

HRESULT TransformFilter::Receive(IMediaSample* in) {
    if (!output_->IsConnected()) return S_OK;
    IMediaSample* out = nullptr;
    HRESULT hr = output_->GetDeliveryBuffer(&out);
    if (FAILED(hr)) return hr;
    REFERENCE_TIME start = 0, end = 0;
    if (SUCCEEDED(in->GetTime(&start, &end))) out->SetTime(&start, &end);
    // IsSyncPoint answers S_FALSE for no, which SUCCEEDED would take for yes, hence the comparison
    // with S_OK.
    out->SetSyncPoint(in->IsSyncPoint() == S_OK);
    hr = Transform(in, out);
    // S_FALSE from Transform means there is no output for this input. It becomes S_OK, because
    // S_FALSE returned from Receive tells the upstream filter to stop sending. What Deliver
    // returns is passed on unchanged.
    if (hr == S_OK) hr = output_->Deliver(out);
    else if (hr == S_FALSE) hr = S_OK;
    out->Release();
    return hr;
}

HRESULT TransformFilter::DeliverOutput(const BYTE* data, LONG bytes, REFERENCE_TIME start, REFERENCE_TIME end,
                                       bool syncPoint) {
    IMediaSample* out = nullptr;
    HRESULT hr = output_->GetDeliveryBuffer(&out);
    if (FAILED(hr)) return hr;
    BYTE* buffer = nullptr;
    out->GetPointer(&buffer);
    // The length is set before the copy, so that a length the sample refuses never reaches memcpy.
    hr = out->SetActualDataLength(bytes);
    if (SUCCEEDED(hr)) {
        std::memcpy(buffer, data, static_cast<size_t>(bytes));
        out->SetTime(&start, &end);
        out->SetSyncPoint(syncPoint ? TRUE : FALSE);
        hr = output_->Deliver(out);
    }
    out->Release();
    return hr;
}

// ---- pins -----------------------------------------------------------------------

TransformFilter::Input::Input(TransformFilter* filter, const wchar_t* name) : InputPin(filter, name), owner_(filter) {}

HRESULT TransformFilter::Input::CheckMediaType(const AM_MEDIA_TYPE& type) { return owner_->CheckInputType(type); }

HRESULT TransformFilter::Input::OnReceive(IMediaSample* sample) { return owner_->Receive(sample); }

HRESULT TransformFilter::Input::OnEndOfStream() {
    return owner_->output_->IsConnected() ? owner_->output_->DeliverEndOfStream() : S_OK;
}

TransformFilter::Output::Output(TransformFilter* filter, const wchar_t* name)
    : OutputPin(filter, name), owner_(filter) {}

HRESULT TransformFilter::Output::CheckMediaType(const AM_MEDIA_TYPE& type) {
    // The output type is judged against the input's, so the input has to be connected first.
    MediaType in = owner_->input_->ConnectedType();
    if (in.IsEmpty()) return VFW_E_NOT_CONNECTED;
    return owner_->CheckTransform(in.Get(), type);
}

HRESULT TransformFilter::Output::GetMediaType(int index, AM_MEDIA_TYPE* type) {
    MediaType in = owner_->input_->ConnectedType();
    if (in.IsEmpty()) return VFW_S_NO_MORE_ITEMS;
    return owner_->GetOutputType(index, in.Get(), type);
}

HRESULT TransformFilter::Output::DecideBufferSize(const AM_MEDIA_TYPE& type, ALLOCATOR_PROPERTIES* request) {
    // Without a positive size no buffers can be asked for, and the connection is refused.
    LONG bytes = owner_->OutputBufferBytes(type);
    if (bytes <= 0) return VFW_E_SIZENOTSET;
    request->cBuffers = 2;
    request->cbBuffer = bytes;
    request->cbAlign = 1;
    request->cbPrefix = 0;
    return S_OK;
}

}  // namespace winport

