/*
 * Places a picture inside an area at its own aspect, and scales planar YUV 4:2:0 pixels into a
 * rectangle of a BGRX target. Draw checks sizes, rectangle and stride before it forms a plane
 * pointer, then reuses one libswscale context from call to call until the destructor frees it.
 */
#include "components/h264/yuv_to_bgrx.h"

#include <algorithm>
#include <climits>

extern "C" {
#include <libswscale/swscale.h>
}

PixelRect FitKeepingAspect(int pictureWidth, int pictureHeight, const PixelRect& area) {
    if (pictureWidth <= 0 || pictureHeight <= 0 || area.width <= 0 || area.height <= 0) return {};
    // Widened to 64 bits before multiplying, so large sides do not overflow int. For 1920x1080 in
    // an 800x800 area this gives 1422, wider than the area, so the width stays 800, the height
    // becomes 450 and top moves down by 175.
    int64_t widthAtFullHeight = int64_t{area.height} * pictureWidth / pictureHeight;
    PixelRect fit = area;
    if (widthAtFullHeight <= area.width) {
        fit.width = static_cast<int>(std::max<int64_t>(1, widthAtFullHeight));
    } else {
        fit.height = static_cast<int>(std::max<int64_t>(1, int64_t{area.width} * pictureHeight / pictureWidth));
    }
    fit.left = area.left + (area.width - fit.width) / 2;
    fit.top = area.top + (area.height - fit.height) / 2;
    return fit;
}

YuvToBgrxConverter::~YuvToBgrxConverter() { sws_freeContext(context_); }

bool YuvToBgrxConverter::Draw(const uint8_t* yuv, int width, int height, uint8_t* target, int targetWidth,
                              int targetHeight, size_t targetStride, const PixelRect& into) {
    if (!yuv || !target || width <= 0 || height <= 0 || into.width <= 0 || into.height <= 0) return false;
    // Subtracting on the target's side avoids overflow in left + width. The stride limit is there
    // because libswscale takes strides as int.
    if (into.left < 0 || into.top < 0 || into.left > targetWidth - into.width ||
        into.top > targetHeight - into.height || targetStride < static_cast<size_t>(targetWidth) * 4 ||
        targetStride > INT_MAX)
        return false;
    // Returns the same context while the sizes are unchanged, else frees it and builds another, so
    // the result must replace context_.
    context_ = sws_getCachedContext(context_, width, height, AV_PIX_FMT_YUV420P, into.width, into.height,
                                    AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!context_) return false;

    const int chromaWidth = (width + 1) / 2;
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    const size_t chromaBytes = static_cast<size_t>(chromaWidth) * ((height + 1) / 2);
    const uint8_t* planes[3] = {yuv, yuv + lumaBytes, yuv + lumaBytes + chromaBytes};
    const int strides[3] = {width, chromaWidth, chromaWidth};
    uint8_t* out[1] = {target + static_cast<size_t>(into.top) * targetStride + static_cast<size_t>(into.left) * 4};
    const int outStrides[1] = {static_cast<int>(targetStride)};
    return sws_scale(context_, planes, strides, 0, height, out, outStrides) == into.height;
}
