#include "winport/colour_converter.h"

#include <algorithm>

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

ColourConverter::ColourConverter() : Rgb24Transform(CLSID_Colour, L"Input", L"XForm Out") {}

HRESULT ColourConverter::CheckInputType(const AM_MEDIA_TYPE& in) {
    const VIDEOINFOHEADER* vih = VideoInfo(in);
    if (in.majortype != MEDIATYPE_Video || !vih || !IsConvertible(in.subtype)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight == 0 || vih->bmiHeader.biWidth % 2) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT ColourConverter::Convert(const AM_MEDIA_TYPE& in, const BYTE* data, LONG bytes, int width, int height, BYTE* out,
                                 int stride) {
    if (bytes < static_cast<LONG>(ImageBytes(in.subtype, width, height))) return VFW_E_BUFFER_OVERFLOW;
    ConvertToRgb24(in.subtype, data, width, height, out, stride);
    return S_OK;
}

}  // namespace winport
