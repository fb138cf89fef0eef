#include "winport/bitmap_converter.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstring>

namespace winport {

BitmapConverter::~BitmapConverter() { sws_freeContext(scaler_); }

bool BitmapConverter::Convert(int format, bool fullRange, const BYTE* const planes[], const int strides[], int width,
                              int height, BYTE* out, int stride) {
    // Nearest chroma: each sample colours the pixels it covers. Accurate rounding
    // also keeps libswscale on its general path, which stays inside each row.
    scaler_ = sws_getCachedContext(scaler_, width, height, static_cast<AVPixelFormat>(format), width, height,
                                   AV_PIX_FMT_BGR24, SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!scaler_) return false;
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(scaler_, bt601, fullRange ? 1 : 0, bt601, 0, 0, 1 << 16, 1 << 16);
    rows_.resize(static_cast<size_t>(stride) * static_cast<size_t>(height));
    uint8_t* into[1] = {rows_.data()};
    int intoStrides[1] = {stride};
    if (sws_scale(scaler_, planes, strides, 0, height, into, intoStrides) != height) return false;
    // Bitmaps keep their bottom row first.
    for (int y = 0; y < height; ++y)
        std::memcpy(out + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(stride),
                    rows_.data() + static_cast<size_t>(y) * static_cast<size_t>(stride), static_cast<size_t>(stride));
    return true;
}

}  // namespace winport
