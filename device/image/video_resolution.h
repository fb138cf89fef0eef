// The picture size of a camera frame, found from its byte count.
#pragma once

#include <cstdint>

struct VideoResolution {
    int32_t width;
    int32_t height;
};

inline constexpr int kResolutionTableSize = 44;
extern const VideoResolution g_ResolutionTable[kResolutionTableSize];

// 0 with width and height written for width x height x 3 bytes of a table
// entry, or for the padded sizes of 1366 x 768 and 854 x 480; -1 for any other
// size, a negative one or a null output, nothing written.
int ParserVideoResolution(int bytes, int* width, int* height);
