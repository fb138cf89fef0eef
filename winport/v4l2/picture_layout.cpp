/*
 * Copies a picture as the device lays it out, with rows that may be padded, into the layout of a
 * media type. SubtypeOf pairs device formats with subtypes, and Swapped marks those whose colour
 * parts come in the opposite order. CopyPicture counts on a layout that Holds has accepted; it
 * compares the picture's and the output's sizes before writing and returns the bytes written, or 0
 * when it copied nothing.
 */
#include "winport/v4l2/picture_layout.h"

#include "winport/media_type.h"

#include <linux/videodev2.h>

#include <cstring>

namespace winport::v4l2 {
namespace {

// Rows of `rowBytes` from rows `step` apart.
void CopyRows(const BYTE* from, size_t step, BYTE* to, ptrdiff_t toStep, size_t rowBytes, LONG rows) {
    // With no padding on either side the rows form one block. A negative toStep, used to flip a
    // picture, never matches and goes row by row.
    if (step == rowBytes && toStep == ptrdiff_t(rowBytes)) return void(std::memcpy(to, from, rowBytes * size_t(rows)));
    for (LONG row = 0; row < rows; ++row) std::memcpy(to + row * toStep, from + size_t(row) * step, rowBytes);
}

void SwapRedAndBlue(BYTE* row, LONG width) {
    for (LONG x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
}

}  // namespace

// GUID_NULL stands for a format not handled here, and Holds refuses it.
GUID SubtypeOf(uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_YUYV: return MEDIASUBTYPE_YUY2;
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_YVU420: return MEDIASUBTYPE_I420;
        case V4L2_PIX_FMT_BGR24:
        case V4L2_PIX_FMT_RGB24: return MEDIASUBTYPE_RGB24;
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG: return MEDIASUBTYPE_MJPG;
        default: return GUID_NULL;
    }
}

// I420 stores U before V and the RGB24 subtype blue before red; these two device formats do the
// reverse.
bool Swapped(uint32_t fourcc) { return fourcc == V4L2_PIX_FMT_YVU420 || fourcc == V4L2_PIX_FMT_RGB24; }

bool DeviceLayout::Compressed() const { return SubtypeOf(fourcc) == MEDIASUBTYPE_MJPG; }

// Row padding is counted in: YUV420 at 640x480 with rows of 640 bytes is 307200 + 2 * 320 * 240 =
// 460800. A compressed picture has no fixed size and gives 0.
size_t DeviceLayout::PictureBytes() const {
    const size_t rows = size_t(height), line = bytesPerLine;
    if (SubtypeOf(fourcc) == MEDIASUBTYPE_I420) return line * rows + 2 * (line / 2) * (rows / 2);
    return Compressed() ? 0 : line * rows;
}

bool DeviceLayout::Holds() const {
    if (width <= 0 || height <= 0) return false;
    if (Compressed()) return sizeImage > 0;
    const GUID subtype = SubtypeOf(fourcc);
    // The fewest bytes a row can have: 640 pixels need 1280 in YUY2, 1920 in RGB24, and 640 in the
    // luma plane of I420.
    const size_t minimum = subtype == MEDIASUBTYPE_YUY2 ? size_t(width) * 2
                           : subtype == MEDIASUBTYPE_RGB24 ? size_t(width) * 3
                                                           : size_t(width);
    return subtype != GUID_NULL && bytesPerLine >= minimum && sizeImage >= PictureBytes();
}

size_t CopyPicture(const DeviceLayout& layout, const BYTE* picture, size_t bytes, const GUID& subtype, bool bottomUp,
                   BYTE* out, size_t capacity) {
    if (subtype != SubtypeOf(layout.fourcc) && !(subtype == MEDIASUBTYPE_IYUV && SubtypeOf(layout.fourcc) == MEDIASUBTYPE_I420))
        return 0;
    if (layout.Compressed()) {
        // A compressed picture is copied as it is, so its size need only fit the output.
        if (bytes == 0 || bytes > capacity) return 0;
        std::memcpy(out, picture, bytes);
        return bytes;
    }
    const LONG width = layout.width, height = layout.height;
    const size_t written = ImageBytes(subtype, width, height);
    // A shorter picture would make the row copies below read past its end.
    if (bytes < layout.PictureBytes() || written > capacity) return 0;
    const size_t line = layout.bytesPerLine;
    if (subtype == MEDIASUBTYPE_YUY2) {
        CopyRows(picture, line, out, ptrdiff_t(width) * 2, size_t(width) * 2, height);
    } else if (subtype == MEDIASUBTYPE_RGB24) {
        // Derived from the image's size, so it includes whatever row padding ImageBytes counts.
        const ptrdiff_t stride = ptrdiff_t(written / size_t(height));
        // For a bottom-up picture the device's top row goes to the last output row and the step
        // runs backwards: of 480 rows, row 0 lands at 479 * stride.
        BYTE* first = bottomUp ? out + (height - 1) * stride : out;
        CopyRows(picture, line, first, bottomUp ? -stride : stride, size_t(width) * 3, height);
        // Done in the output, which leaves the device's buffer unwritten.
        if (Swapped(layout.fourcc))
            for (LONG row = 0; row < height; ++row) SwapRedAndBlue(out + row * stride, width);
    } else {
        const LONG halfWidth = width / 2, halfHeight = height / 2;
        const size_t chromaLine = line / 2, chromaPlane = chromaLine * size_t(halfHeight);
        // The planes follow one another: at 640x480 with rows of 640 bytes the first chroma plane
        // starts at 307200 and the second at 384000.
        const BYTE* u = picture + line * size_t(height);
        const BYTE* v = u + chromaPlane;
        // V comes first in YVU420, so exchanging the pointers is enough.
        if (Swapped(layout.fourcc)) std::swap(u, v);
        BYTE* y = out;
        BYTE* outU = y + size_t(width) * size_t(height);
        BYTE* outV = outU + size_t(halfWidth) * size_t(halfHeight);
        CopyRows(picture, line, y, width, size_t(width), height);
        CopyRows(u, chromaLine, outU, halfWidth, size_t(halfWidth), halfHeight);
        CopyRows(v, chromaLine, outV, halfWidth, size_t(halfWidth), halfHeight);
    }
    return written;
}

}  // namespace winport::v4l2
