// The moving test pattern of the simulated cameras: eight colour bars that
// scroll left by 8 pixels a frame and a black square that moves diagonally.
// RGB frames are bottom-up rows padded to 4 bytes (bitmaps), YUV frames
// top-down, as the platform lays them out.
#pragma once

#include "winport/dshow_types.h"

#include <cstddef>

namespace winport::sim {

// Draws frame `index` into out, which holds `bytes`; false for a subtype the
// pattern cannot be drawn in (MJPG: the camera compresses the RGB picture) or
// a buffer too small for the image.
bool DrawTestPattern(const GUID& subtype, LONG width, LONG height, int64_t index, BYTE* out, size_t bytes);

// The colour of the pattern at (x, y), y counted from the top: blue, green, red.
void TestPatternColour(LONG width, LONG height, int64_t index, LONG x, LONG y, BYTE bgr[3]);

// Frame `index` as rows of blue, green, red from the top, `stride` bytes
// apart (a negative stride from the last row writes a bottom-up bitmap).
void DrawTestPatternBgr(LONG width, LONG height, int64_t index, BYTE* firstRow, ptrdiff_t stride);

}  // namespace winport::sim
