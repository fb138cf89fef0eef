/*
 * Runs the coding steps of one frame in both directions. Energies come first in the words because
 * the allocation, and through it the layout of the band data, follows from them.
 */
#include "libs/g7221c/frame_coding.h"

#include "libs/g7221c/band_coding.h"
#include "libs/g7221c/band_energy.h"
#include "libs/g7221c/bit_allocation.h"
#include "libs/g7221c/bit_stream.h"
#include "libs/g7221c/frame_format.h"
#include "libs/g7221c/lapped_transform.h"

#include <algorithm>

namespace g7221c {

void EncodeFrame(const float* window, int frameWords, uint16_t* words) {
    float coefficients[kFrameSamples];
    ForwardLappedTransform(window, coefficients);
    BitWriter writer(words, frameWords);
    int energies[kBandCount];
    EncodeBandEnergies(coefficients, writer, energies);
    int categories[kBandCount];
    // Uses the indices as coded and the bits left after them, the same two inputs DecodeFrame has
    // at this point. Moving this call or using measured energies would make the categories differ.
    AllocateBits(energies, writer.BitsLeft(), categories);
    for (int band = 0; band < kBandCount; ++band)
        EncodeBand(coefficients + band * kBandWidth, energies[band], categories[band], writer);
}

void DecodeFrame(const uint16_t* words, int frameWords, float* window) {
    BitReader reader(words, frameWords);
    int energies[kBandCount];
    DecodeBandEnergies(reader, energies);
    int categories[kBandCount];
    AllocateBits(energies, reader.BitsLeft(), categories);
    float coefficients[kFrameSamples];
    for (int band = 0; band < kBandCount; ++band)
        DecodeBand(reader, energies[band], categories[band], coefficients + band * kBandWidth);
    // The bands do not fill these upper coefficients, and the array starts uninitialised.
    std::fill(coefficients + kCodedCoefficients, coefficients + kFrameSamples, 0.0f);
    InverseLappedTransform(coefficients, window);
}

}  // namespace g7221c
