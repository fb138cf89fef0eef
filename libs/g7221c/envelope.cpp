#include "libs/g7221c/envelope.h"

#include "libs/g7221c/fixed_point.h"
#include "libs/g7221c/frame_format.h"
#include "libs/g7221c/tables.h"

#include <algorithm>
#include <iterator>

namespace g7221c {

namespace {

using namespace fx;

constexpr int kLowestIndex = -15, kHighestIndex = 24;
constexpr int kLowestFirstIndex = -6;
constexpr int kFirstIndexOffset = 7;   // region 0 is sent as index + 7
constexpr int kDifferenceOffset = 12;  // differences are sent as d + 12
constexpr int kMaxRise = 11;           // the largest difference a code exists for
constexpr int kRmsTableOffset = 24;
constexpr int kRmsTableSize = int(std::size(table::int_region_standard_deviation_table));

// log2 of the region's RMS in half steps, for the unscaled signal.
int RegionPowerIndex(const int16_t* region, int scale) {
    int32_t energy = 0;
    for (int j = 0; j < kRegionSize; ++j) energy = LAdd(energy, int32_t(region[j]) * region[j]);
    int shift = 0;
    while (energy >= 65536) energy >>= 1, ++shift;
    while (energy <= 32767 && shift >= -15) energy = Shl32(energy, 1), --shift;
    energy >>= 1;
    if (energy >= 28963) ++shift;  // 20480 * sqrt(2): round to the nearer half step
    return shift - 2 * scale + 11;
}

// An index outside the table (only from a corrupt envelope) reads its nearest
// entry; such a frame is rejected before its values are used.
int16_t RegionRms(int index) {
    return table::int_region_standard_deviation_table[std::clamp(index, 0, kRmsTableSize - 1)];
}

}  // namespace

int EncodeEnvelope(const int16_t* coefficients, int scale, int* powerIndex, BitWriter& writer) {
    for (int r = 0; r < kRegions; ++r) powerIndex[r] = RegionPowerIndex(coefficients + r * kRegionSize, scale);
    // A region far below the next one costs more than it saves: lift it.
    for (int r = kRegions - 2; r >= 0; --r) powerIndex[r] = std::max(powerIndex[r], powerIndex[r + 1] - kMaxRise);
    powerIndex[0] = std::clamp(powerIndex[0], kLowestFirstIndex, kHighestIndex);
    for (int r = 1; r < kRegions; ++r) powerIndex[r] = std::clamp(powerIndex[r], kLowestIndex, kHighestIndex);

    writer.Write(uint32_t(powerIndex[0] + kFirstIndexOffset), kRegion0PowerBits);
    int bits = kRegion0PowerBits;
    for (int r = 1; r < kRegions; ++r) {
        const int difference = std::max(powerIndex[r] - powerIndex[r - 1], -kDifferenceOffset);
        const int code = difference + kDifferenceOffset;
        powerIndex[r] = powerIndex[r - 1] + difference;
        const int length = table::differential_region_power_bits[r][code];
        writer.Write(table::differential_region_power_codes[r][code], length);
        bits += length;
    }
    return bits;
}

int DecodeEnvelope(BitReader& reader, int* powerIndex) {
    powerIndex[0] = int(reader.Read(kRegion0PowerBits)) - kFirstIndexOffset;
    int bits = kRegion0PowerBits;
    for (int r = 1; r < kRegions; ++r) {
        int node = 0;
        do {
            node = table::differential_region_power_decoder_tree[r][node][reader.Bit()];
            ++bits;
        } while (node > 0);
        powerIndex[r] = powerIndex[r - 1] - node - kDifferenceOffset;
    }
    return bits;
}

bool EnvelopeIsValid(const int* powerIndex) {
    return std::all_of(powerIndex, powerIndex + kRegions,
                       [](int index) { return index >= kLowestIndex && index <= kHighestIndex; });
}

int DecoderScale(const int* powerIndex, int16_t* rms) {
    int16_t sum = 0;
    int highest = 0;
    for (int r = 0; r < kRegions; ++r) {
        const int index = powerIndex[r] + kRmsTableOffset;
        highest = std::max(highest, index);
        sum = Add(sum, RegionRms(index));
    }
    int scale = 9;
    while (scale >= 0 && (sum >= 8 || highest > 28)) {
        --scale;
        sum = int16_t(sum >> 1);
        highest -= 2;
    }
    for (int r = 0; r < kRegions; ++r) rms[r] = RegionRms(powerIndex[r] + kRmsTableOffset + 2 * scale);
    return scale;
}

}  // namespace g7221c
