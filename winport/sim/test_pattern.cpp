#include "winport/sim/test_pattern.h"

#include "winport/media_type.h"

#include <algorithm>
#include <vector>

namespace winport::sim {
namespace {

// Blue, green, red of the bars: white, yellow, cyan, green, magenta, red, blue, black.
constexpr BYTE kBars[8][3] = {{235, 235, 235}, {16, 235, 235}, {235, 235, 16}, {16, 235, 16},
                              {235, 16, 235},  {16, 16, 235},  {235, 16, 16},  {16, 16, 16}};

BYTE Y(const BYTE* bgr) { return static_cast<BYTE>(16 + ((66 * bgr[2] + 129 * bgr[1] + 25 * bgr[0] + 128) >> 8)); }
BYTE U(const BYTE* bgr) { return static_cast<BYTE>(128 + ((-38 * bgr[2] - 74 * bgr[1] + 112 * bgr[0] + 128) >> 8)); }
BYTE V(const BYTE* bgr) { return static_cast<BYTE>(128 + ((112 * bgr[2] - 94 * bgr[1] - 18 * bgr[0] + 128) >> 8)); }

}  // namespace

void TestPatternColour(LONG width, LONG height, int64_t index, LONG x, LONG y, BYTE bgr[3]) {
    LONG side = std::max<LONG>(8, height / 8);
    LONG bx = static_cast<LONG>((index * 4) % std::max<LONG>(1, width - side));
    LONG by = static_cast<LONG>((index * 2) % std::max<LONG>(1, height - side));
    if (x >= bx && x < bx + side && y >= by && y < by + side) {
        bgr[0] = bgr[1] = bgr[2] = 0;
        return;
    }
    int64_t shifted = (x + index * 8) % width;
    const BYTE* bar = kBars[shifted * 8 / width];
    std::copy(bar, bar + 3, bgr);
}

void DrawTestPatternBgr(LONG width, LONG height, int64_t index, BYTE* firstRow, ptrdiff_t stride) {
    for (LONG y = 0; y < height; ++y) {
        BYTE* row = firstRow + y * stride;
        for (LONG x = 0; x < width; ++x) TestPatternColour(width, height, index, x, y, row + x * 3);
    }
}

bool DrawTestPattern(const GUID& subtype, LONG width, LONG height, int64_t index, BYTE* out, size_t bytes) {
    if (width <= 0 || height <= 0 || bytes < ImageBytes(subtype, width, height)) return false;
    if (subtype == MEDIASUBTYPE_RGB24) {
        auto stride = static_cast<ptrdiff_t>(ImageBytes(subtype, width, 1));
        DrawTestPatternBgr(width, height, index, out + (height - 1) * stride, -stride);
        return true;
    }
    bool yuy2 = subtype == MEDIASUBTYPE_YUY2;
    if (!yuy2 && subtype != MEDIASUBTYPE_I420 && subtype != MEDIASUBTYPE_IYUV) return false;
    const auto stride = static_cast<ptrdiff_t>(width) * 3;
    std::vector<BYTE> bgr(static_cast<size_t>(stride * height));
    DrawTestPatternBgr(width, height, index, bgr.data(), stride);
    auto pixel = [&](LONG x, LONG y) { return &bgr[static_cast<size_t>(y * stride + x * 3)]; };
    // Chroma is the mean colour of the pixels it covers, as a camera's sensor pipeline makes it.
    auto mean = [&](LONG x, LONG y, LONG w, LONG h, BYTE avg[3]) {
        for (int k = 0; k < 3; ++k) {
            int sum = 0;
            for (LONG dy = 0; dy < h; ++dy)
                for (LONG dx = 0; dx < w; ++dx) sum += pixel(x + dx, y + dy)[k];
            avg[k] = static_cast<BYTE>((sum + w * h / 2) / (w * h));
        }
    };
    BYTE avg[3];
    if (yuy2) {
        for (LONG y = 0; y < height; ++y) {
            BYTE* dst = out + static_cast<size_t>(y) * width * 2;
            for (LONG x = 0; x + 1 < width; x += 2) {
                mean(x, y, 2, 1, avg);
                dst[x * 2 + 0] = Y(pixel(x, y));
                dst[x * 2 + 1] = U(avg);
                dst[x * 2 + 2] = Y(pixel(x + 1, y));
                dst[x * 2 + 3] = V(avg);
            }
        }
        return true;
    }
    BYTE* yPlane = out;
    BYTE* uPlane = out + static_cast<size_t>(width) * height;
    BYTE* vPlane = uPlane + static_cast<size_t>(width / 2) * (height / 2);
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) yPlane[static_cast<size_t>(y) * width + x] = Y(pixel(x, y));
    for (LONG cy = 0; cy < height / 2; ++cy)
        for (LONG cx = 0; cx < width / 2; ++cx) {
            mean(cx * 2, cy * 2, 2, 2, avg);
            size_t c = static_cast<size_t>(cy) * (width / 2) + cx;
            uPlane[c] = U(avg);
            vPlane[c] = V(avg);
        }
    return true;
}

}  // namespace winport::sim
