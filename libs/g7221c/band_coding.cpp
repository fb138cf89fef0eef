/*
 * Turns the coefficients of one band into bits and back. A table built on first use gives each
 * category its step, its packing and its bit cost, and the coder, the decoder and the two cost
 * queries all read from it. Encoder and decoder work out the step from the category, the energy
 * index and a range code in the stream, so both need the same category and index; another category
 * would also shift every later read.
 */
#include "libs/g7221c/band_coding.h"

#include "libs/g7221c/band_energy.h"
#include "libs/g7221c/frame_format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace g7221c {
namespace {

// Odd counts put a level at exactly zero and as many below it as above. Entry 0 is not read, since
// category 0 keeps the defaults of Category: no bits and distortion 0.
constexpr int kLevels[kCategoryCount] = {1, 3, 5, 7, 9, 13, 19, 27, 39, 55, 79, 113, 161, 227};

// Step relative to the band's root mean square: the quantiser spans about
// +-kLoading * sqrt(ln L) rms, wider for finer quantisers.
constexpr double kLoading = 3.5;

// Each coded band also picks one of these widenings of its quantiser's step,
// so that a band with a few strong peaks (a tone) is not clipped.
constexpr int kRangeBits = 2;
constexpr int kRangeCount = 1 << kRangeBits;
constexpr float kRangeScales[kRangeCount] = {1.0f, 1.6f, 2.6f, 4.2f};

struct Category {
    int levels = 1;
    float step = 0;
    int groupSize = kBandWidth;
    int groupBits = 0;
    int lastGroupBits = 0;
    int bandBits = 0;
    int distortion = 0;
};

// Bits for a base-`levels` number of `count` digits.
int DigitsBits(int levels, int count) {
    // The largest number is levels^count - 1: three digits of base 3 reach 26, which takes 5 bits.
    // A count of 0 leaves span at 1 and gives 0 bits, so a band that divides evenly into groups
    // pays nothing for a last group.
    uint64_t span = 1;
    for (int i = 0; i < count; ++i) span *= static_cast<uint64_t>(levels);
    return std::bit_width(span - 1);
}

struct Categories {
    Category entries[kCategoryCount];

    Categories() {
        for (int c = 1; c < kCategoryCount; ++c) {
            Category& category = entries[c];
            category.levels = kLevels[c];
            category.step = static_cast<float>(kLoading * std::sqrt(std::log(kLevels[c])) / kLevels[c]);
            uint64_t span = 1;
            int size = 0;
            // Takes as many digits as keep the group's value within a uint32_t, which is what the
            // bit writer and reader carry. With 227 levels that is four, as 227^4 = 2655237841
            // still fits and 227^5 does not.
            while (size < kBandWidth && span * kLevels[c] <= (uint64_t{1} << 32)) {
                span *= kLevels[c];
                ++size;
            }
            category.groupSize = size;
            category.groupBits = DigitsBits(kLevels[c], size);
            category.lastGroupBits = DigitsBits(kLevels[c], kBandWidth % size);
            category.bandBits = kRangeBits + (kBandWidth / size) * category.groupBits + category.lastGroupBits;
            // A uniform quantiser has a mean square error of step squared over 12. For 3 levels
            // the step is about 1.223 and the error about 0.125, so the distortion is -24.
            const double meanSquareError = category.step * category.step / 12.0;
            category.distortion = static_cast<int>(std::lround(8.0 * std::log2(meanSquareError)));
        }
    }
};

const Category& GetCategory(int category) {
    // Built once, on the first call, and only read afterwards. The category is not checked, so
    // callers keep it from 0 to kCategoryCount - 1.
    static const Categories categories;
    return categories.entries[category];
}

}  // namespace

int BandBits(int category) { return GetCategory(category).bandBits; }

int BandDistortion(int category) { return GetCategory(category).distortion; }

void EncodeBand(const float* coefficients, int energyIndex, int category, BitWriter& writer) {
    if (category == 0) return;
    const Category& quantiser = GetCategory(category);
    const int half = quantiser.levels / 2;
    int best[kBandWidth];
    int bestRange = 0;
    float bestError = 0;
    // Quantises the whole band with each widening and keeps the one with the least squared error.
    // A wider step clips peaks less but rounds more coarsely; on a tie the narrower one stays.
    for (int range = 0; range < kRangeCount; ++range) {
        const float step = quantiser.step * kRangeScales[range] * BandRms(energyIndex);
        int levels[kBandWidth];
        float error = 0;
        for (int i = 0; i < kBandWidth; ++i) {
            // Clamping before rounding keeps each level within half either way, so the digit
            // packed below lies between 0 and levels - 1.
            const float scaled = std::clamp(coefficients[i] / step, static_cast<float>(-half), static_cast<float>(half));
            levels[i] = static_cast<int>(std::lround(scaled));
            const float difference = coefficients[i] - static_cast<float>(levels[i]) * step;
            error += difference * difference;
        }
        if (range == 0 || error < bestError) {
            bestRange = range;
            bestError = error;
            std::copy_n(levels, kBandWidth, best);
        }
    }
    writer.Write(static_cast<uint32_t>(bestRange), kRangeBits);
    for (int start = 0; start < kBandWidth; start += quantiser.groupSize) {
        const int size = std::min(quantiser.groupSize, kBandWidth - start);
        uint64_t value = 0;
        // Packs from the last value down, so the first becomes the lowest digit and the decoder
        // can peel them off in order. With 3 levels, the values -1, 0, 1 become digits 0, 1, 2 and
        // the number 2 * 9 + 1 * 3 + 0 = 21.
        for (int i = size - 1; i >= 0; --i) value = value * quantiser.levels + static_cast<uint64_t>(best[start + i] + half);
        writer.Write(static_cast<uint32_t>(value), size == quantiser.groupSize ? quantiser.groupBits : quantiser.lastGroupBits);
    }
}

void DecodeBand(BitReader& reader, int energyIndex, int category, float* coefficients) {
    if (category == 0) {
        std::fill_n(coefficients, kBandWidth, 0.0f);
        return;
    }
    const Category& quantiser = GetCategory(category);
    const int half = quantiser.levels / 2;
    // The range code is read first because EncodeBand writes it ahead of the groups.
    const float step = quantiser.step * kRangeScales[reader.Read(kRangeBits)] * BandRms(energyIndex);
    for (int start = 0; start < kBandWidth; start += quantiser.groupSize) {
        const int size = std::min(quantiser.groupSize, kBandWidth - start);
        uint32_t value = reader.Read(size == quantiser.groupSize ? quantiser.groupBits : quantiser.lastGroupBits);
        for (int i = 0; i < size; ++i) {
            // The remainder keeps the level in range even for numbers the encoder does not
            // produce, such as 27 to 31 in the 5 bits of three base-3 digits.
            const int level = static_cast<int>(value % static_cast<uint32_t>(quantiser.levels)) - half;
            value /= static_cast<uint32_t>(quantiser.levels);
            coefficients[start + i] = static_cast<float>(level) * step;
        }
    }
}

}  // namespace g7221c
