#include "winport/bitmap_converter.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace winport {

BitmapConverter::~BitmapConverter() { sws_freeContext(scaler_); }

bool BitmapConverter::Convert(int format, bool fullRange, const BYTE* const planes[], const int strides[], int width,
                              int height, BYTE* out, int stride) {
    // Nearest chroma: each sample colours the pixels it covers. Accurate
    // rounding: to nearest, as libyuv's conversions round.
    scaler_ = sws_getCachedContext(scaler_, width, height, static_cast<AVPixelFormat>(format), width, height,
                                   AV_PIX_FMT_BGR24, SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!scaler_) return false;
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(scaler_, bt601, fullRange ? 1 : 0, bt601, 0, 0, 1 << 16, 1 << 16);
    // Bitmaps keep their bottom row first: written from the last row up.
    uint8_t* into[1] = {out + static_cast<size_t>(height - 1) * static_cast<size_t>(stride)};
    int intoStrides[1] = {-stride};
    return sws_scale(scaler_, planes, strides, 0, height, into, intoStrides) == height;
}

}  // namespace winport
