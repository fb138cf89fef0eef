#include "winport/colour_converter.h"

#include <algorithm>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace winport {
namespace {

bool IsConvertible(const GUID& subtype) {
    return subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV;
}

}  // namespace

bool ConvertToRgb24(BitmapConverter& bitmap, const GUID& subtype, const BYTE* in, int width, int height, BYTE* out,
                    int stride) {
    if (subtype == MEDIASUBTYPE_YUY2) {
        const BYTE* planes[1] = {in};
        const int strides[1] = {width * 2};
        return bitmap.Convert(AV_PIX_FMT_YUYV422, false, planes, strides, width, height, out, stride);
    }
    if (subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV) {
        const BYTE* u = in + static_cast<size_t>(width) * height;
        const BYTE* planes[3] = {in, u, u + static_cast<size_t>(width / 2) * (height / 2)};
        const int strides[3] = {width, width / 2, width / 2};
        return bitmap.Convert(AV_PIX_FMT_YUV420P, false, planes, strides, width, height, out, stride);
    }
    return false;
}

bool ConvertToRgb24(const GUID& subtype, const BYTE* in, int width, int height, BYTE* out, int stride) {
    BitmapConverter bitmap;
    return ConvertToRgb24(bitmap, subtype, in, width, height, out, stride);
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
    return ConvertToRgb24(bitmap_, in.subtype, data, width, height, out, stride) ? S_OK : E_FAIL;
}

}  // namespace winport
