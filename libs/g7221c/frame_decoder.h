// The decoder of G.722.1 Annex C: one frame of bits in, one frame of PCM out,
// with the repetition of the last good frame in place of a bad or lost one.
#pragma once

#include "libs/g7221c/frame_format.h"

#include <cstdint>

namespace g7221c {

class FrameDecoder {
public:
    // Back to the start: silence before, no good frame yet.
    void Reset();
    // Decodes frameWords words (30, 40 or 60) into kFrameSamples samples of
    // pcm. A lost frame (words not read) is concealed as a bad one is.
    void Decode(const uint16_t* words, int frameWords, bool lost, int16_t* pcm);

private:
    // Reads the frame into coefficients (kFrameSamples) and its scale; false
    // for a frame that is bad.
    bool ReadFrame(const uint16_t* words, int frameWords, int16_t* coefficients, int& scale);
    int16_t NextRandomWord();
    void FillNoise(int category, int16_t rms, int16_t* region);

    int16_t overlap_[kHalfFrame] = {};
    int16_t lastGood_[kCodedCoefficients] = {};
    int lastGoodScale_ = 0;
    int16_t seeds_[4] = {1, 1, 1, 1};
};

}  // namespace g7221c
