#include "winport/colour_converter.h"

#include <algorithm>
#include <cstdlib>

namespace winport {
namespace {

bool IsConvertible(const GUID& subtype) {
    return subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV;
}

BYTE Clamp(int v) { return static_cast<BYTE>(std::clamp(v, 0, 255)); }

// BT.601 studio range, in 8.8 fixed point.
void YuvToBgr(int y, int u, int v, BYTE* bgr) {
    int c = (y - 16) * 298;
    int d = u - 128;
    int e = v - 128;
    bgr[2] = Clamp((c + 409 * e + 128) >> 8);
    bgr[1] = Clamp((c - 100 * d - 208 * e + 128) >> 8);
    bgr[0] = Clamp((c + 516 * d + 128) >> 8);
}

}  // namespace

bool ConvertToRgb24(const GUID& subtype, const BYTE* in, int width, int height, BYTE* out, int stride) {
    for (int row = 0; row < height; ++row) {
        BYTE* dst = out + static_cast<size_t>(height - 1 - row) * static_cast<size_t>(stride);
        if (subtype == MEDIASUBTYPE_YUY2) {
            const BYTE* src = in + static_cast<size_t>(row) * static_cast<size_t>(width) * 2;
            for (int x = 0; x < width; ++x) {
                const BYTE* pair = src + (x / 2) * 4;
                YuvToBgr(pair[(x % 2) * 2], pair[1], pair[3], dst + x * 3);
            }
        } else if (subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV) {
            const BYTE* yPlane = in;
            const BYTE* uPlane = in + static_cast<size_t>(width) * height;
            const BYTE* vPlane = uPlane + static_cast<size_t>(width / 2) * (height / 2);
            for (int x = 0; x < width; ++x) {
                size_t chroma = static_cast<size_t>(row / 2) * (width / 2) + x / 2;
                YuvToBgr(yPlane[static_cast<size_t>(row) * width + x], uPlane[chroma], vPlane[chroma], dst + x * 3);
            }
        } else {
            return false;
        }
    }
    return true;
}

ColourConverter::ColourConverter() : TransformFilter(CLSID_Colour, L"Input", L"XForm Out") {}

HRESULT ColourConverter::CheckInputType(const AM_MEDIA_TYPE& in) {
    const VIDEOINFOHEADER* vih = VideoInfo(in);
    if (in.majortype != MEDIATYPE_Video || !vih || !IsConvertible(in.subtype)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight == 0 || vih->bmiHeader.biWidth % 2) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT ColourConverter::GetOutputType(int index, const AM_MEDIA_TYPE& in, AM_MEDIA_TYPE* out) {
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    const VIDEOINFOHEADER* vih = VideoInfo(in);
    LONG height = std::abs(vih->bmiHeader.biHeight);
    MediaType rgb = MakeVideoType(MEDIASUBTYPE_RGB24, vih->bmiHeader.biWidth, height, vih->AvgTimePerFrame);
    return CopyMediaType(out, rgb.Get());
}

HRESULT ColourConverter::CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) {
    const VIDEOINFOHEADER* src = VideoInfo(in);
    const VIDEOINFOHEADER* dst = VideoInfo(out);
    if (!src || !dst || out.majortype != MEDIATYPE_Video || out.subtype != MEDIASUBTYPE_RGB24)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (dst->bmiHeader.biWidth != src->bmiHeader.biWidth ||
        dst->bmiHeader.biHeight != std::abs(src->bmiHeader.biHeight))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT ColourConverter::Transform(IMediaSample* in, IMediaSample* out) {
    MediaType inType = InputSide().ConnectedType();
    MediaType outType = OutputSide().ConnectedType();
    const VIDEOINFOHEADER* vih = VideoInfo(inType.Get());
    if (!vih) return VFW_E_NOT_CONNECTED;
    int width = vih->bmiHeader.biWidth;
    int height = std::abs(vih->bmiHeader.biHeight);
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    LONG needIn = static_cast<LONG>(ImageBytes(inType->subtype, width, height));
    LONG needOut = static_cast<LONG>(ImageBytes(MEDIASUBTYPE_RGB24, width, height));
    if (in->GetActualDataLength() < needIn || out->GetSize() < needOut) return VFW_E_BUFFER_OVERFLOW;
    int stride = static_cast<int>(needOut / height);
    ConvertToRgb24(inType->subtype, src, width, height, dst, stride);
    return out->SetActualDataLength(needOut);
}

}  // namespace winport
