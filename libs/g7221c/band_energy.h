// Band energies: each band's mean square coefficient as an index of 3 dB
// steps (mean square about 2^index), coded as a first value and differences.
#pragma once

#include "libs/g7221c/bit_stream.h"
#include "libs/g7221c/frame_format.h"

namespace g7221c {

constexpr int kMaxEnergyIndex = 63;

// Measures and writes the energies of the coded bands; indices receives them
// as the decoder will read them.
void EncodeBandEnergies(const float* coefficients, BitWriter& writer, int* indices);

// Reads kBandCount indices, each within 0..kMaxEnergyIndex whatever the bits.
void DecodeBandEnergies(BitReader& reader, int* indices);

// The root mean square that an index stands for.
float BandRms(int index);

}  // namespace g7221c
