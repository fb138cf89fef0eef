// The codec's fixed-point DCT-IV of one frame: the forward one of the encoder's
// analysis and the inverse one of the decoder's synthesis, each bit-exact.
#pragma once

#include <cstdint>

namespace g7221c {

// data: kFrameSamples values, transformed in place.
void ForwardDctIv(int16_t* data);
void InverseDctIv(int16_t* data);

}  // namespace g7221c
