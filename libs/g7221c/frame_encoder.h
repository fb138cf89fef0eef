// The encoder of G.722.1 Annex C: one frame of PCM in, one frame of bits out.
#pragma once

#include "libs/g7221c/frame_format.h"

#include <cstdint>

namespace g7221c {

class FrameEncoder {
public:
    // Back to the start: the previous frame is silence.
    void Reset();
    // Codes kFrameSamples samples into frameWords words (30, 40 or 60).
    void Encode(const int16_t* frame, int frameWords, uint16_t* words);

private:
    int16_t previous_[kFrameSamples] = {};
};

}  // namespace g7221c
