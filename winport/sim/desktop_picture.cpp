/*
 * Paints frames of the simulated display from the picture size, position and frame index alone, so
 * any pixel of any frame can be worked out again without the buffer.
 */
#include "winport/sim/desktop_picture.h"

#include "winport/media_type.h"

#include <algorithm>

namespace winport::sim {

void DesktopPictureColour(LONG width, LONG height, int64_t index, LONG x, LONG y, BYTE bgr[3]) {
    const LONG side = std::max<LONG>(8, height / 10);
    // For 640x480 the square is 48 wide and wraps at 592, so frame 74 is back at the left edge.
    const LONG px = static_cast<LONG>((index * 8) % std::max<LONG>(1, width - side));
    const LONG py = std::max<LONG>(0, (height - side) / 2);
    if (x >= px && x < px + side && y >= py && y < py + side) {
        bgr[0] = bgr[1] = bgr[2] = 255;
        return;
    }
    bgr[0] = 96;
    bgr[1] = static_cast<BYTE>(int64_t(y) * 256 / std::max<LONG>(1, height));
    bgr[2] = static_cast<BYTE>(int64_t(x) * 256 / std::max<LONG>(1, width));
}

bool DrawDesktopPicture(LONG width, LONG height, int64_t index, BYTE* out, size_t bytes) {
    const size_t stride = ImageBytes(MEDIASUBTYPE_RGB24, width, 1);
    if (width <= 0 || height <= 0 || bytes < stride * static_cast<size_t>(height)) return false;
    for (LONG y = 0; y < height; ++y) {
        // Row 0 is the top of the picture but the last in memory.
        BYTE* row = out + static_cast<size_t>(height - 1 - y) * stride;
        for (LONG x = 0; x < width; ++x) DesktopPictureColour(width, height, index, x, y, row + size_t(x) * 3);
        std::fill(row + size_t(width) * 3, row + stride, BYTE{0});
    }
    return true;
}

}  // namespace winport::sim
