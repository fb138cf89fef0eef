// The modulated lapped transform around the DCT-IV: the encoder's windowing,
// block scaling and forward transform, and the decoder's inverse transform,
// scaling back and overlap-add.
#pragma once

#include <cstdint>

namespace g7221c {

// Transforms the frame with the previous one (`previous`, kFrameSamples
// values, then replaced by `frame`) into kFrameSamples coefficients. Returns
// the block's scale: the coefficients are the signal's times 2^scale.
int AnalyseFrame(const int16_t* frame, int16_t* previous, int16_t* coefficients);

// Turns the coefficients (scaled by 2^scale; overwritten) into one frame of
// pcm, overlapping with `overlap` (kFrameSamples / 2 values kept from the
// previous frame, then replaced).
void SynthesiseFrame(int16_t* coefficients, int scale, int16_t* overlap, int16_t* pcm);

}  // namespace g7221c
