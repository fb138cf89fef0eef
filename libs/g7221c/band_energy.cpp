/*
 * Reduces each band to the rounded base-2 logarithm of its mean square and codes these indices in
 * band order. The first goes out as a plain 6-bit number and the others as limited differences
 * from the band before. The encoder builds each difference on the index it has just coded, not on
 * the one it measured, so a clipped jump is made up over the next bands and both ends stay in
 * step.
 */
#include "libs/g7221c/band_energy.h"

#include <algorithm>
#include <cmath>

namespace g7221c {
namespace {

constexpr int kFirstIndexBits = 6;
static_assert(kMaxEnergyIndex < 1 << kFirstIndexBits);

// Differences are mapped to 0, -1, 1, -2, 2, ... and written as a unary
// quotient of two (ended by a 0 unless it reaches the maximum) and one bit.
constexpr int kMaxDifference = 12;
constexpr int kMaxQuotient = kMaxDifference;

int MeasuredIndex(const float* band) {
    double sum = 0;
    for (int i = 0; i < kBandWidth; ++i) sum += static_cast<double>(band[i]) * band[i];
    const double meanSquare = sum / kBandWidth;
    // Silence and very weak bands stop here, which keeps log2 away from zero and the index from
    // going negative. A mean square of 1000 gives 9.97, so index 10.
    if (meanSquare <= 1.0) return 0;
    return std::min(kMaxEnergyIndex, static_cast<int>(std::lround(std::log2(meanSquare))));
}

void WriteDifference(BitWriter& writer, int difference) {
    // A difference of -2 maps to 3: quotient 1 and low bit 1, written as 1, 0, 1. ReadDifference
    // gets 3 back and returns -(3 + 1) / 2 = -2.
    const int mapped = difference >= 0 ? 2 * difference : -2 * difference - 1;
    const int quotient = mapped >> 1;
    for (int i = 0; i < quotient; ++i) writer.Write(1, 1);
    if (quotient < kMaxQuotient) writer.Write(0, 1);
    writer.Write(mapped & 1, 1);
}

int ReadDifference(BitReader& reader) {
    int quotient = 0;
    while (quotient < kMaxQuotient && reader.Read(1) == 1) ++quotient;
    const int mapped = (quotient << 1) | static_cast<int>(reader.Read(1));
    return (mapped & 1) ? -(mapped + 1) / 2 : mapped / 2;
}

}  // namespace

void EncodeBandEnergies(const float* coefficients, BitWriter& writer, int* indices) {
    indices[0] = MeasuredIndex(coefficients);
    writer.Write(static_cast<uint32_t>(indices[0]), kFirstIndexBits);
    for (int band = 1; band < kBandCount; ++band) {
        const int wanted = MeasuredIndex(coefficients + band * kBandWidth);
        const int previous = indices[band - 1];
        // The limits also keep previous + difference within 0..kMaxEnergyIndex, so the decoder's
        // clamp does not alter what is written here. From 60 the index can rise by 3 at most, from
        // 5 it can fall by 5.
        const int difference = std::clamp(wanted - previous, -std::min(kMaxDifference, previous),
                                          std::min(kMaxDifference, kMaxEnergyIndex - previous));
        WriteDifference(writer, difference);
        indices[band] = previous + difference;
    }
}

void DecodeBandEnergies(BitReader& reader, int* indices) {
    indices[0] = static_cast<int>(reader.Read(kFirstIndexBits));
    for (int band = 1; band < kBandCount; ++band)
        indices[band] = std::clamp(indices[band - 1] + ReadDifference(reader), 0, kMaxEnergyIndex);
}

float BandRms(int index) { return std::exp2(0.5f * static_cast<float>(index)); }

}  // namespace g7221c
