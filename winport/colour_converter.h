// The colour space converter that intelligent connection inserts between a
// YUV video pin (YUY2, I420, IYUV) and a pin that asks for RGB24. Output rows
// are bottom-up, bytes blue, green, red, as bitmaps are; libyuv converts
// with the ITU-R BT.601 studio-range coefficients, rounding to nearest.
#pragma once

#include "winport/rgb24_transform.h"

#include <memory>

namespace winport {

// The rows a YUY2 frame passes through on its way to 24 bits, kept by their
// owner from frame to frame.
class Rgb24Strip {
public:
    // At least `bytes` bytes, or null when they cannot be had.
    BYTE* Rows(size_t bytes);

private:
    std::unique_ptr<BYTE[]> bytes_;
    size_t size_ = 0;
};

class ColourConverter : public Rgb24Transform {
public:
    ColourConverter();

protected:
    HRESULT CheckInputType(const AM_MEDIA_TYPE& in) override;
    HRESULT Convert(const AM_MEDIA_TYPE& in, const BYTE* data, LONG bytes, int width, int height, BYTE* out,
                    int stride) override;

private:
    Rgb24Strip strip_;  // used by the streaming thread, under the receive lock
};

// One frame of the subtype (top-down, as YUV frames are) into bottom-up RGB24
// rows of `stride` bytes, as the converter delivers it, in one pass. `inStride`
// is the bytes from one row of the frame to the next (YUY2's packed rows, or
// I420's luma rows, whose chroma rows are half as long); 0 means unpadded
// rows. Unknown subtypes and strides too short for the width give false.
bool ConvertToRgb24(const GUID& subtype, const BYTE* in, int inStride, int width, int height, BYTE* out,
                    int stride);
// The same with the caller's strip, for a caller that converts frame after frame.
bool ConvertToRgb24(const GUID& subtype, const BYTE* in, int inStride, int width, int height, BYTE* out, int stride,
                    Rgb24Strip* strip);
inline bool ConvertToRgb24(const GUID& subtype, const BYTE* in, int width, int height, BYTE* out, int stride) {
    return ConvertToRgb24(subtype, in, 0, width, height, out, stride);
}

}  // namespace winport
