#include "libs/g7221c/frame_encoder.h"

#include "libs/g7221c/bit_stream.h"
#include "libs/g7221c/categorisation.h"
#include "libs/g7221c/envelope.h"
#include "libs/g7221c/fixed_point.h"
#include "libs/g7221c/frame_format.h"
#include "libs/g7221c/lapped_transform.h"
#include "libs/g7221c/region_quantiser.h"

#include <algorithm>
#include <iterator>

namespace g7221c {

namespace {

constexpr int kMaxRmsIndex = 40;

// The quantiser's RMS index of the region, for its scaled coefficients. A
// region louder than the quantiser's range is shifted down into it.
int RmsIndexFor(int powerIndex, int scale, int16_t* region) {
    int index = powerIndex + 2 * scale + 24;
    const int shift = (index - (kMaxRmsIndex - 1)) >> 1;
    if (shift > 0) {
        for (int j = 0; j < kRegionSize; ++j)
            region[j] = int16_t((fx::Shl32(region[j], 16) + 32768) >> (shift + 16));
        index -= 2 * shift;
    }
    return index;
}

}  // namespace

void FrameEncoder::Reset() { std::fill(std::begin(previous_), std::end(previous_), int16_t{0}); }

void FrameEncoder::Encode(const int16_t* frame, int frameWords, uint16_t* words) {
    int16_t coefficients[kFrameSamples];
    const int scale = AnalyseFrame(frame, previous_, coefficients);

    BitWriter writer(words, frameWords);
    int powerIndex[kRegions];
    const int envelopeBits = EncodeEnvelope(coefficients, scale, powerIndex, writer);
    const int budget = frameWords * kBitsPerWord - envelopeBits - kControlBits;
    Categorisation categorisation;
    Categorise(powerIndex, budget, categorisation);

    int rmsIndex[kRegions];
    for (int r = 0; r < kRegions; ++r) rmsIndex[r] = RmsIndexFor(powerIndex[r], scale, coefficients + r * kRegionSize);

    // From the middle control value, step to the finest categorisation that
    // fits the budget.
    int control = kControlValues / 2 - 1;
    int category[kRegions];
    CategoriesAt(categorisation, control, category);
    QuantisedRegion regions[kRegions];
    int total = 0;
    for (int r = 0; r < kRegions; ++r) {
        QuantiseRegion(coefficients + r * kRegionSize, category[r], rmsIndex[r], regions[r]);
        total += regions[r].bits;
    }
    auto requantise = [&](int r) {
        CategoriesAt(categorisation, control, category);
        total -= regions[r].bits;
        QuantiseRegion(coefficients + r * kRegionSize, category[r], rmsIndex[r], regions[r]);
        total += regions[r].bits;
    };
    while (total < budget && control > 0) {
        --control;
        requantise(categorisation.coarsening[control]);
    }
    while (total > budget && control < kControlValues - 1) {
        ++control;
        requantise(categorisation.coarsening[control - 1]);
    }

    writer.Write(uint32_t(control), kControlBits);
    // At the coarsest control value the data may still overrun: it is cut at the frame's end.
    for (const QuantisedRegion& region : regions) region.Write(writer);
    writer.FillWithOnes();
}

}  // namespace g7221c
