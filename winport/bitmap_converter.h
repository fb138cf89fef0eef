// Turns a YUV picture in any layout libswscale reads into an RGB24 bitmap of
// the same size: rows bottom-up, bytes blue, green, red, each row `stride`
// bytes (padded to 4, as bitmaps are), BT.601. Keeps its swscale context from
// one picture to the next. For the layouts libyuv has no call for.
#pragma once

#include "winport/base.h"

struct SwsContext;

namespace winport {

class BitmapConverter {
public:
    BitmapConverter() = default;
    ~BitmapConverter();
    BitmapConverter(const BitmapConverter&) = delete;
    BitmapConverter& operator=(const BitmapConverter&) = delete;

    // `format` is the AVPixelFormat of the planes; full range as JPEG has
    // it, else studio range. False when libswscale cannot convert it.
    bool Convert(int format, bool fullRange, const BYTE* const planes[], const int strides[], int width, int height,
                 BYTE* out, int stride);

private:
    SwsContext* scaler_ = nullptr;
};

}  // namespace winport
