// The camera record that the sender start hands to codec control, for the
// encoding tests and benchmark.
#pragma once

#include "api/orvane.h"

namespace video_encoding_test {

inline VideoEncodeParams CameraRecord(int width, int height, uint32_t bitRate, uint8_t profile,
                                      EncodedVideoCallback onUnit) {
    VideoEncodeParams p{};
    p.sourceKind = 1;
    p.fpsNum = 30;
    p.fpsDen = 1;
    p.bitRate = bitRate;
    p.level = 31;
    p.profile = profile;
    p.onEncodedVideo = onUnit;
    p.width = width;
    p.height = height;
    p.fps = 30;
    return p;
}

}  // namespace video_encoding_test
