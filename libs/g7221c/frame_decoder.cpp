#include "libs/g7221c/frame_decoder.h"

#include "libs/g7221c/bit_stream.h"
#include "libs/g7221c/categorisation.h"
#include "libs/g7221c/envelope.h"
#include "libs/g7221c/fixed_point.h"
#include "libs/g7221c/lapped_transform.h"
#include "libs/g7221c/tables.h"

#include <algorithm>
#include <iterator>

namespace g7221c {

namespace {

using namespace fx;

using Tree = const int16_t (*)[2];
constexpr Tree kVectorTrees[kNoBitsCategory] = {
    table::mlt_decoder_tree_category_0, table::mlt_decoder_tree_category_1, table::mlt_decoder_tree_category_2,
    table::mlt_decoder_tree_category_3, table::mlt_decoder_tree_category_4, table::mlt_decoder_tree_category_5,
    table::mlt_decoder_tree_category_6};

constexpr int kMaxDimension = 5;
constexpr bool VectorsFitTheLevelRecord() {
    for (int category = 0; category < kNoBitsCategory; ++category)
        if (table::vector_dimension[category] > kMaxDimension) return false;
    return true;
}
static_assert(VectorsFitTheLevelRecord());

// Frame bits not yet read; decoding past zero marks the frame as overrun.
struct BitBudget {
    BitReader& reader;
    int left;
};

// Decodes one region of category 0 to 6 into kRegionSize values. Returns
// false when the frame runs out of bits inside it.
bool DecodeRegion(BitBudget& bits, int category, int16_t rms, int16_t* region) {
    const Tree tree = kVectorTrees[category];
    const int dimension = table::vector_dimension[category];
    const int levels = table::max_bin[category] + 1;
    const int inverseLevels = table::max_bin_plus_one_inverse[category];
    const int16_t* centroid = table::mlt_quant_centroid[category];
    for (int v = 0; v < table::number_of_vectors[category]; ++v) {
        int node = 0;
        do {
            if (bits.left <= 0) return false;
            node = tree[node][bits.reader.Bit()];
            --bits.left;
        } while (node > 0);
        int index = -node;
        int level[kMaxDimension];
        int nonZero = 0;
        for (int j = dimension - 1; j >= 0; --j) {
            const int quotient = (index * inverseLevels) >> 15;
            level[j] = index - quotient * levels;
            index = quotient;
            if (level[j] != 0) ++nonZero;
        }
        if (bits.left < nonZero) return false;
        const uint32_t signs = bits.reader.Read(nonZero);
        bits.left -= nonZero;
        uint32_t mask = nonZero > 0 ? 1u << (nonZero - 1) : 0;
        for (int j = 0; j < dimension; ++j) {
            int16_t value = Wrap16((int32_t(rms) * centroid[level[j]]) >> 12);
            // A level that rounds to zero at a tiny RMS takes no sign bit.
            if (value != 0) {
                if ((signs & mask) == 0) value = Neg(value);
                mask >>= 1;
            }
            *region++ = value;
        }
    }
    return true;
}

}  // namespace

void FrameDecoder::Reset() { *this = FrameDecoder{}; }

int16_t FrameDecoder::NextRandomWord() {
    int16_t word = Wrap16(int32_t(seeds_[0]) + seeds_[3]);
    if (word < 0) ++word;
    seeds_[3] = seeds_[2];
    seeds_[2] = seeds_[1];
    seeds_[1] = seeds_[0];
    seeds_[0] = word;
    return word;
}

// Categories 5 and 6 fill the values they left at zero with noise of a sign
// each; category 7 is all noise.
void FrameDecoder::FillNoise(int category, int16_t rms, int16_t* region) {
    if (category < 5) return;
    const int16_t factor = category == 5 ? 5793 : category == 6 ? 8192 : 23170;
    const int16_t level = MulQ15(rms, factor);
    for (int half = 0; half < 2; ++half) {
        int16_t word = NextRandomWord();
        for (int j = 0; j < kRegionSize / 2; ++j) {
            int16_t& value = region[half * kRegionSize / 2 + j];
            if (value != 0 && category != kNoBitsCategory) continue;
            value = (word & 1) ? level : Neg(level);
            word = int16_t(word >> 1);
        }
    }
}

bool FrameDecoder::ReadFrame(const uint16_t* words, int frameWords, int16_t* coefficients, int& scale) {
    BitReader reader(words, frameWords);
    BitBudget bits{reader, frameWords * kBitsPerWord};
    int powerIndex[kRegions];
    bits.left -= DecodeEnvelope(reader, powerIndex);
    int16_t rms[kRegions];
    scale = DecoderScale(powerIndex, rms);
    const int control = int(reader.Read(kControlBits));
    bits.left -= kControlBits;
    Categorisation categorisation;
    Categorise(powerIndex, bits.left, categorisation);
    int category[kRegions];
    CategoriesAt(categorisation, control, category);

    bool overrun = false;
    for (int r = 0; r < kRegions; ++r) {
        int16_t* region = coefficients + r * kRegionSize;
        if (!overrun && category[r] < kNoBitsCategory) overrun = !DecodeRegion(bits, category[r], rms[r], region);
        // Once the bits run out, the rest of the frame is noise.
        if (overrun) category[r] = kNoBitsCategory;
        FillNoise(category[r], rms[r], region);
    }
    if (overrun) --bits.left;

    bool good = EnvelopeIsValid(powerIndex);
    if (bits.left > 0) {
        // What is left must be the encoder's fill of ones.
        for (int i = 0; i < bits.left; ++i) good = reader.Bit() == 1 && good;
    } else if (control < kControlValues - 1 && bits.left < 0) {
        good = false;  // only the coarsest control value may overrun
    }
    return good;
}

void FrameDecoder::Decode(const uint16_t* words, int frameWords, bool lost, int16_t* pcm) {
    int16_t coefficients[kFrameSamples];
    int scale = 0;
    if (!lost && ReadFrame(words, frameWords, coefficients, scale)) {
        std::copy(coefficients, coefficients + kCodedCoefficients, lastGood_);
        lastGoodScale_ = scale;
    } else {
        // Repeat the last good frame once; a second bad frame in a row is silence.
        std::copy(std::begin(lastGood_), std::end(lastGood_), coefficients);
        std::fill(std::begin(lastGood_), std::end(lastGood_), int16_t{0});
        scale = lastGoodScale_;
        lastGoodScale_ = 0;
    }
    std::fill(coefficients + kCodedCoefficients, coefficients + kFrameSamples, int16_t{0});
    SynthesiseFrame(coefficients, scale, overlap_, pcm);
}

}  // namespace g7221c
