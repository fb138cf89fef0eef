// The colour space converter that intelligent connection inserts between a
// YUV video pin (YUY2, I420, IYUV) and a pin that asks for RGB24. Output rows
// are bottom-up, bytes blue, green, red, as bitmaps are; libswscale converts
// with the ITU-R BT.601 studio-range coefficients.
#pragma once

#include "winport/bitmap_converter.h"
#include "winport/rgb24_transform.h"

namespace winport {

class ColourConverter : public Rgb24Transform {
public:
    ColourConverter();

protected:
    HRESULT CheckInputType(const AM_MEDIA_TYPE& in) override;
    HRESULT Convert(const AM_MEDIA_TYPE& in, const BYTE* data, LONG bytes, int width, int height, BYTE* out,
                    int stride) override;

private:
    BitmapConverter bitmap_;  // under the receive lock
};

// One frame of the subtype (top-down, as YUV frames are) into bottom-up RGB24
// rows of `stride` bytes, as the converter delivers it. Unknown subtypes give
// false.
bool ConvertToRgb24(const GUID& subtype, const BYTE* in, int width, int height, BYTE* out, int stride);
bool ConvertToRgb24(BitmapConverter& bitmap, const GUID& subtype, const BYTE* in, int width, int height, BYTE* out,
                    int stride);

}  // namespace winport
