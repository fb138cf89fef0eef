/*
 * Converts top-down YUY2 and I420 frames to bottom-up RGB24 with libyuv. CheckInputType screens
 * the type on connection; Convert then checks a frame's length and hands it to ConvertToRgb24,
 * which does the work for outside callers too. YUY2 takes two steps through a strip of 32-bit
 * rows, while I420 goes straight to 24 bits. The strip belongs to the caller and must not be
 * shared by conversions running at once.
 */
#include "winport/colour_converter.h"

#include "winport/media_type.h"

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <new>

namespace winport {
namespace {

// Must agree with the branches of ConvertToRgb24: a subtype added only here would connect and then
// fail on each frame.
bool IsConvertible(const GUID& subtype) {
    return subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV;
}

// Rows of 32-bit pixels YUY2 goes through on its way to 24 bits: few enough
// that they stay in the cache between the two steps.
constexpr int kStripRows = 16;

bool Yuy2ToRgb24(const BYTE* in, int inStride, int width, int height, BYTE* out, int stride, Rgb24Strip* strip) {
    const int stripStride = width * 4;
    BYTE* const rowsOf32 = strip->Rows(size_t(stripStride) * kStripRows);
    if (!rowsOf32) return false;
    // Strips are placed from the bottom of the output upwards, and the negative row count flips
    // the rows within a strip. For height 40 the strips hold 16, 16 and 8 rows and start at output
    // rows 24, 8 and 0.
    for (int top = 0; top < height; top += kStripRows) {
        const int rows = std::min(kStripRows, height - top);
        // The strip's rows land bottom-up: its first row lowest.
        BYTE* into = out + size_t(height - top - rows) * size_t(stride);
        if (libyuv::YUY2ToARGB(in + size_t(top) * size_t(inStride), inStride, rowsOf32, stripStride, width, rows) !=
                0 ||
            libyuv::ARGBToRGB24(rowsOf32, stripStride, into, stride, width, -rows) != 0)
            return false;
    }
    return true;
}

}  // namespace

BYTE* Rgb24Strip::Rows(size_t bytes) {
    // The buffer only grows, and growing drops its contents. If allocation fails, the size returns
    // to 0, so a later call tries again.
    if (bytes > size_) {
        // Left uninitialised: every row is written before it is read.
        bytes_.reset(new (std::nothrow) BYTE[bytes]);
        size_ = bytes_ ? bytes : 0;
    }
    return bytes_.get();
}

bool ConvertToRgb24(const GUID& subtype, const BYTE* in, int inStride, int width, int height, BYTE* out,
                    int stride) {
    Rgb24Strip strip;
    return ConvertToRgb24(subtype, in, inStride, width, height, out, stride, &strip);
}

bool ConvertToRgb24(const GUID& subtype, const BYTE* in, int inStride, int width, int height, BYTE* out, int stride,
                    Rgb24Strip* strip) {
    // No buffer lengths are passed in, so the caller must make sure that both buffers hold the
    // full picture.
    if (!in || !out || width <= 0 || height <= 0 || stride < width * 3) return false;
    if (subtype == MEDIASUBTYPE_YUY2) {
        if (inStride == 0) inStride = width * 2;
        return inStride >= width * 2 && Yuy2ToRgb24(in, inStride, width, height, out, stride, strip);
    }
    if (subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV) {
        if (inStride == 0) inStride = width;
        // Chroma rows are half the luma stride, so an odd stride has no exact half.
        if (inStride < width || inStride % 2) return false;
        const int chromaStride = inStride / 2;
        const BYTE* u = in + size_t(inStride) * size_t(height);
        // Odd heights round up: 5 luma rows have 3 chroma rows. For 640 by 480, U starts at byte
        // 307200 and V at 384000.
        const BYTE* v = u + size_t(chromaStride) * size_t((height + 1) / 2);
        // A negative height reads the frame from its last row: bottom-up rows.
        return libyuv::I420ToRGB24(in, inStride, u, chromaStride, v, chromaStride, out, stride, width, -height) == 0;
    }
    return false;
}

ColourConverter::ColourConverter() : Rgb24Transform(CLSID_Colour, L"Input", L"XForm Out") {}

HRESULT ColourConverter::CheckInputType(const AM_MEDIA_TYPE& in) {
    const VIDEOINFOHEADER* vih = VideoInfo(in);
    if (in.majortype != MEDIATYPE_Video || !vih || !IsConvertible(in.subtype)) return VFW_E_TYPE_NOT_ACCEPTED;
    // Pixels share chroma in pairs, and Convert passes no stride, so an odd I420 width would be
    // refused later as an odd stride.
    if (vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight == 0 || vih->bmiHeader.biWidth % 2) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT ColourConverter::Convert(const AM_MEDIA_TYPE& in, const BYTE* data, LONG bytes, int width, int height, BYTE* out,
                                 int stride) {
    // The sign is tested first, since a negative length cast to DWORD would look huge and pass the
    // size check.
    if (bytes < 0 || DWORD(bytes) < ImageBytes(in.subtype, width, height)) return VFW_E_BUFFER_OVERFLOW;
    return ConvertToRgb24(in.subtype, data, 0, width, height, out, stride, &strip_) ? S_OK : E_FAIL;
}

}  // namespace winport
