// Coefficient coding of one band. A band's category fixes its quantiser: a
// uniform quantiser with an odd number of levels and a step in proportion to
// the band's coded root mean square. Category 0 codes nothing (the band
// decodes as silence). A coded band first names one of a few widenings of
// that step, chosen by the encoder for the least error. The quantised values
// of a band are packed as base-L numbers of as many values as fit in 32 bits,
// so a band costs close to log2(L) bits per coefficient.
#pragma once

#include "libs/g7221c/bit_stream.h"

namespace g7221c {

constexpr int kCategoryCount = 14;

// Bits that one band of the category takes.
int BandBits(int category);

// Eight times log2 of the category's mean square error relative to the
// band's mean square: 0 for category 0, falling as the category rises.
int BandDistortion(int category);

void EncodeBand(const float* coefficients, int energyIndex, int category, BitWriter& writer);

// Writes kBandWidth coefficients; any bits decode to values within the
// quantiser's range.
void DecodeBand(BitReader& reader, int energyIndex, int category, float* coefficients);

}  // namespace g7221c
