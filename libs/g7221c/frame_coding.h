// One frame between samples and words: transform, band energies, bit
// allocation and band coefficients, filling exactly frameWords words.
#pragma once

#include <cstdint>

namespace g7221c {

// window: the previous and the current frame's samples (kWindowSamples).
void EncodeFrame(const float* window, int frameWords, uint16_t* words);

// Writes kWindowSamples windowed samples for overlap-add; any words decode
// to finite samples.
void DecodeFrame(const uint16_t* words, int frameWords, float* window);

}  // namespace g7221c
