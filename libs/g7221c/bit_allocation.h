// Bit allocation from the coded band energies alone, so that the decoder
// repeats the encoder's choice without side information.
#pragma once

namespace g7221c {

// Chooses a category per band: repeatedly refines the band whose expected
// error is largest while the refinement still fits in availableBits
// (reverse water-filling on the log error).
void AllocateBits(const int* energyIndices, int availableBits, int* categories);

}  // namespace g7221c
