// Vector quantisation of one region's coefficients at one category.
#pragma once

#include "libs/g7221c/bit_stream.h"
#include "libs/g7221c/frame_format.h"

#include <cstdint>

namespace g7221c {

struct QuantisedRegion {
    int bits = 0;  // code words and sign bits together
    int vectors = 0;
    uint16_t code[kMaxVectorsPerRegion];
    int codeLength[kMaxVectorsPerRegion];
    uint32_t signs[kMaxVectorsPerRegion];  // 1 for positive, first coefficient highest
    int signCount[kMaxVectorsPerRegion];

    void Write(BitWriter& writer) const;
};

// Quantises kRegionSize coefficients whose RMS has the table index rmsIndex
// (0 to 40) at category 0 to 7; category 7 sends nothing.
void QuantiseRegion(const int16_t* coefficients, int category, int rmsIndex, QuantisedRegion& result);

}  // namespace g7221c
