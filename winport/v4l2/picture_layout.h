// How a Video4Linux2 device lays out one picture of its format, and the copy
// of such a picture into the layout of the platform's samples: packed YUY2
// rows, I420 planes one after the other, bottom-up RGB24 rows padded to 4
// bytes (as bitmaps are), Motion JPEG as it comes.
#pragma once

#include "winport/dshow_types.h"

#include <cstddef>
#include <cstdint>

namespace winport::v4l2 {

// The subtype a device format is delivered as (GUID_NULL: one the engine
// does not take), and whether taking it means swapping colours or planes.
GUID SubtypeOf(uint32_t fourcc);
bool Swapped(uint32_t fourcc);

struct DeviceLayout {
    uint32_t fourcc = 0;
    LONG width = 0;
    LONG height = 0;
    uint32_t bytesPerLine = 0;  // of the first plane; each 4:2:0 chroma plane has half
    uint32_t sizeImage = 0;

    bool Compressed() const;
    // Bytes an uncompressed picture fills with these rows (0 when compressed).
    size_t PictureBytes() const;
    // Rows at least as long as the width needs, and room for the whole picture.
    bool Holds() const;
};

// Copies `bytes` of one picture into `out` in the layout of `subtype` (rows
// bottom-up for RGB24 when `bottomUp`); the bytes written, 0 when the picture
// is short of what the layout needs or `out` cannot hold it.
size_t CopyPicture(const DeviceLayout& layout, const BYTE* picture, size_t bytes, const GUID& subtype, bool bottomUp,
                   BYTE* out, size_t capacity);

}  // namespace winport::v4l2
