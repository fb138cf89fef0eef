/*
 * Carries out everything about a conversion to RGB24 but the pixels. It offers one output type
 * derived from the input, accepts only outputs of the same size, and for each sample checks the
 * output buffer before handing both pointers to the derived class's Convert.
 */
#include "winport/rgb24_transform.h"

#include <cstdlib>

namespace winport {

Rgb24Transform::Rgb24Transform(REFCLSID clsid, const wchar_t* inputName, const wchar_t* outputName)
    : TransformFilter(clsid, inputName, outputName) {}

HRESULT Rgb24Transform::GetOutputType(int index, const AM_MEDIA_TYPE& in, AM_MEDIA_TYPE* out) {
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    const VIDEOINFOHEADER* vih = VideoInfo(in);
    LONG height = std::abs(vih->bmiHeader.biHeight);
    MediaType rgb = MakeVideoType(MEDIASUBTYPE_RGB24, vih->bmiHeader.biWidth, height, vih->AvgTimePerFrame);
    return CopyMediaType(out, rgb.Get());
}

HRESULT Rgb24Transform::CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) {
    const VIDEOINFOHEADER* src = VideoInfo(in);
    const VIDEOINFOHEADER* dst = VideoInfo(out);
    if (!src || !dst || out.majortype != MEDIATYPE_Video || out.subtype != MEDIASUBTYPE_RGB24)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The output height must be positive, which means rows bottom-up, while the input may have
    // either sign: an input of -480 goes with an output of 480, never with -480.
    if (dst->bmiHeader.biWidth != src->bmiHeader.biWidth ||
        dst->bmiHeader.biHeight != std::abs(src->bmiHeader.biHeight))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT Rgb24Transform::Transform(IMediaSample* in, IMediaSample* out) {
    MediaType inType = InputSide().ConnectedType();
    const VIDEOINFOHEADER* vih = VideoInfo(inType.Get());
    if (!vih) return VFW_E_NOT_CONNECTED;
    int width = vih->bmiHeader.biWidth;
    int height = std::abs(vih->bmiHeader.biHeight);
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    LONG needOut = static_cast<LONG>(ImageBytes(MEDIASUBTYPE_RGB24, width, height));
    if (out->GetSize() < needOut) return VFW_E_BUFFER_OVERFLOW;
    // The stride is the padded row size: a picture 5 wide has 15 bytes of colour in a row of 16.
    // Only S_OK sets the output length; S_FALSE and failures go back to the caller as they are.
    HRESULT hr = Convert(inType.Get(), src, in->GetActualDataLength(), width, height, dst, static_cast<int>(needOut / height));
    return hr == S_OK ? out->SetActualDataLength(needOut) : hr;
}

}  // namespace winport
