/*
 * Spends the bits greedily, one category step for one band per pass, until no further step fits.
 * It uses integers and its arguments only, so equal energies and equal bits give equal categories
 * at both ends.
 */
#include "libs/g7221c/bit_allocation.h"

#include "libs/g7221c/band_coding.h"
#include "libs/g7221c/frame_format.h"

namespace g7221c {

void AllocateBits(const int* energyIndices, int availableBits, int* categories) {
    int error[kBandCount];
    for (int band = 0; band < kBandCount; ++band) {
        categories[band] = 0;
        error[band] = 8 * energyIndices[band];
    }
    for (;;) {
        int chosen = -1;
        for (int band = 0; band < kBandCount; ++band) {
            const int category = categories[band];
            if (category + 1 >= kCategoryCount) continue;
            // A step that is too dear rules out this band for the pass only; a cheaper step
            // elsewhere may still fit.
            if (BandBits(category + 1) - BandBits(category) > availableBits) continue;
            // The strict comparison gives ties to the lowest band, a choice both ends must share.
            if (chosen < 0 || error[band] > error[chosen]) chosen = band;
        }
        if (chosen < 0) return;
        const int category = categories[chosen];
        availableBits -= BandBits(category + 1) - BandBits(category);
        error[chosen] += BandDistortion(category + 1) - BandDistortion(category);
        categories[chosen] = category + 1;
    }
}

}  // namespace g7221c
