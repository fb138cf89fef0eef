// Draws a planar YUV 4:2:0 picture into packed 32-bit BGRX pixels (bytes blue,
// green, red, unused), scaled into a rectangle of the target, with libswscale.
#pragma once

#include <cstddef>
#include <cstdint>

struct SwsContext;

struct PixelRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The largest rectangle of the picture's aspect centred in area (letterbox or pillarbox).
PixelRect FitKeepingAspect(int pictureWidth, int pictureHeight, const PixelRect& area);

class YuvToBgrxConverter {
public:
    YuvToBgrxConverter() = default;
    ~YuvToBgrxConverter();
    YuvToBgrxConverter(const YuvToBgrxConverter&) = delete;
    YuvToBgrxConverter& operator=(const YuvToBgrxConverter&) = delete;

    // yuv: Y, then U, then V, chroma planes of ((width + 1) / 2) x ((height + 1) / 2).
    // target: targetHeight rows of targetStride bytes, each row targetWidth BGRX pixels.
    // False, and nothing written, when the rectangle does not lie inside the target
    // or a size is not positive.
    bool Draw(const uint8_t* yuv, int width, int height, uint8_t* target, int targetWidth, int targetHeight,
              size_t targetStride, const PixelRect& into);

private:
    SwsContext* context_ = nullptr;
};
