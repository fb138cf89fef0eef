// The envelope: one power index per region, in steps of 3 dB, sent as the
// first region's value and the differences between neighbours.
#pragma once

#include "libs/g7221c/bit_stream.h"

#include <cstdint>

namespace g7221c {

// Measures the regions of the coefficients (scaled by 2^scale), quantises and
// writes the envelope. powerIndex (kRegions) receives what the decoder will
// rebuild. Returns the bits written.
int EncodeEnvelope(const int16_t* coefficients, int scale, int* powerIndex, BitWriter& writer);

// Reads an envelope into powerIndex (kRegions). Returns the bits read.
int DecodeEnvelope(BitReader& reader, int* powerIndex);

// True when every index is one an encoder can send.
bool EnvelopeIsValid(const int* powerIndex);

// The decoder's scale for the frame, and each region's RMS (kRegions) at it.
int DecoderScale(const int* powerIndex, int16_t* rms);

}  // namespace g7221c
