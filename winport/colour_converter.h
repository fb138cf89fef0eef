// The colour space converter that intelligent connection inserts between a
// YUV video pin (YUY2, I420, IYUV) and a pin that asks for RGB24. Output rows
// are bottom-up, bytes blue, green, red, as bitmaps are; the conversion uses
// the ITU-R BT.601 studio-range coefficients.
#pragma once

#include "winport/transform_filter.h"

namespace winport {

class ColourConverter : public TransformFilter {
public:
    ColourConverter();

protected:
    HRESULT CheckInputType(const AM_MEDIA_TYPE& in) override;
    HRESULT GetOutputType(int index, const AM_MEDIA_TYPE& in, AM_MEDIA_TYPE* out) override;
    HRESULT CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) override;
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
};

// One frame of the subtype (top-down, as YUV frames are) into bottom-up RGB24
// rows of `stride` bytes. Unknown subtypes give false.
bool ConvertToRgb24(const GUID& subtype, const BYTE* in, int width, int height, BYTE* out, int stride);

}  // namespace winport
