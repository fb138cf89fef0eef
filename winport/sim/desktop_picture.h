// The picture on the simulated display: a colour ramp across the screen (red
// grows to the right, green downwards) with a white square, the pointer,
// that moves right by 8 pixels a frame. Every pixel of a row differs from
// its neighbours, so a shear, a flip or a lost row shows.
#pragma once

#include "winport/dshow_types.h"

namespace winport::sim {

// The colour at (x, y) of frame `index`, y counted from the top: blue, green, red.
void DesktopPictureColour(LONG width, LONG height, int64_t index, LONG x, LONG y, BYTE bgr[3]);

// Frame `index` as the display delivers it: blue, green, red, rows bottom-up,
// each row padded to a multiple of 4 bytes. False when `bytes` cannot hold it.
bool DrawDesktopPicture(LONG width, LONG height, int64_t index, BYTE* out, size_t bytes);

}  // namespace winport::sim
