// One resize of an 8-bit three-channel image with the image kit.
#pragma once

#include "winport/base.h"

// level: 1 nearest, 2 linear, 6 cubic (B = C = 3.0), 8 super-sampling (linear
// when the image is enlarged in either direction), 16 Lanczos with 3 lobes.
// 0; the image kit's non-zero status; -4 when working memory cannot be had;
// -5 for any other level.
int ResizeImage(int level, const BYTE* src, int srcStep, BYTE* dst, int dstStep, int srcWidth, int srcHeight,
                int dstWidth, int dstHeight);
