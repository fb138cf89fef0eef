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

bool DrawTestPattern(const GUID& subtype, LONG width, LONG height, int64_t index, BYTE* out, size_t bytes) {
    if (width <= 0 || height <= 0 || bytes < ImageBytes(subtype, width, height)) return false;
    std::vector<BYTE> row(static_cast<size_t>(width) * 3);
    auto drawRow = [&](LONG y) {
        for (LONG x = 0; x < width; ++x) TestPatternColour(width, height, index, x, y, &row[static_cast<size_t>(x) * 3]);
    };
    if (subtype == MEDIASUBTYPE_RGB24) {
        size_t stride = ImageBytes(subtype, width, 1);
        for (LONG y = 0; y < height; ++y) {
            drawRow(y);
            std::copy(row.begin(), row.end(), out + static_cast<size_t>(height - 1 - y) * stride);
        }
        return true;
    }
    if (subtype == MEDIASUBTYPE_YUY2) {
        for (LONG y = 0; y < height; ++y) {
            drawRow(y);
            BYTE* dst = out + static_cast<size_t>(y) * width * 2;
            for (LONG x = 0; x + 1 < width; x += 2) {
                const BYTE* a = &row[static_cast<size_t>(x) * 3];
                dst[x * 2 + 0] = Y(a);
                dst[x * 2 + 1] = U(a);
                dst[x * 2 + 2] = Y(a + 3);
                dst[x * 2 + 3] = V(a);
            }
        }
        return true;
    }
    if (subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV) {
        BYTE* yPlane = out;
        BYTE* uPlane = out + static_cast<size_t>(width) * height;
        BYTE* vPlane = uPlane + static_cast<size_t>(width / 2) * (height / 2);
        for (LONG y = 0; y < height; ++y) {
            drawRow(y);
            for (LONG x = 0; x < width; ++x) {
                const BYTE* p = &row[static_cast<size_t>(x) * 3];
                yPlane[static_cast<size_t>(y) * width + x] = Y(p);
                if (y % 2 == 0 && x % 2 == 0 && x / 2 < width / 2 && y / 2 < height / 2) {
                    size_t c = static_cast<size_t>(y / 2) * (width / 2) + x / 2;
                    uPlane[c] = U(p);
                    vPlane[c] = V(p);
                }
            }
        }
        return true;
    }
    return false;
}

}  // namespace winport::sim
