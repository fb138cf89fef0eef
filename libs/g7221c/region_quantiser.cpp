/*
 * Turns one region's coefficients into code words and sign bits, and later writes them out.
 * Quantising only fills a record with its bit count, so a caller can try several categories
 * against a budget before anything reaches the stream.
 */
#include "libs/g7221c/region_quantiser.h"

#include "libs/g7221c/fixed_point.h"
#include "libs/g7221c/tables.h"

#include <algorithm>

namespace g7221c {

namespace {

using namespace fx;

constexpr const uint16_t* kCodes[kNoBitsCategory] = {
    table::mlt_sqvh_code_category_0, table::mlt_sqvh_code_category_1, table::mlt_sqvh_code_category_2,
    table::mlt_sqvh_code_category_3, table::mlt_sqvh_code_category_4, table::mlt_sqvh_code_category_5,
    table::mlt_sqvh_code_category_6};
constexpr const int16_t* kCodeLengths[kNoBitsCategory] = {
    table::mlt_sqvh_bitcount_category_0, table::mlt_sqvh_bitcount_category_1, table::mlt_sqvh_bitcount_category_2,
    table::mlt_sqvh_bitcount_category_3, table::mlt_sqvh_bitcount_category_4, table::mlt_sqvh_bitcount_category_5,
    table::mlt_sqvh_bitcount_category_6};

// Ties the table to the record's fixed arrays at compile time: a category with more vectors would
// write past their end.
constexpr bool VectorsFitTheRegionRecord() {
    for (int category = 0; category < kNoBitsCategory; ++category)
        if (table::number_of_vectors[category] > kMaxVectorsPerRegion) return false;
    return true;
}
static_assert(VectorsFitTheRegionRecord());

}  // namespace

// Each vector's signs follow its code word directly; together they take exactly the record's
// `bits`.
void QuantisedRegion::Write(BitWriter& writer) const {
    for (int v = 0; v < vectors; ++v) {
        writer.Write(code[v], codeLength[v]);
        writer.Write(signs[v], signCount[v]);
    }
}

void QuantiseRegion(const int16_t* coefficients, int category, int rmsIndex, QuantisedRegion& result) {
    result.bits = 0;
    result.vectors = 0;
    // The counts are cleared first because a record may be reused: here it ends with no vectors
    // and no bits, and the tables, which stop at category 6, are not read.
    if (category >= kNoBitsCategory) return;
    const int32_t inverseStep =
        (int32_t(table::step_size_inverse_table[category]) * table::standard_deviation_inverse_table[rmsIndex] + 4096) >>
        13;
    const int lowBits = inverseStep & 3;
    const int32_t step = inverseStep >> 2;
    const int32_t deadZone = table::int_dead_zone[category];
    const int deadZoneLowBits = table::int_dead_zone_low_bits[category];
    const int maxLevel = table::max_bin[category];
    const int dimension = table::vector_dimension[category];
    result.vectors = table::number_of_vectors[category];
    const int16_t* x = coefficients;
    for (int v = 0; v < result.vectors; ++v) {
        int index = 0, nonZero = 0;
        uint32_t signs = 0;
        for (int j = 0; j < dimension; ++j, ++x) {
            const int16_t magnitude = Abs(*x);
            // The step's two low bits apply apart, so the product keeps its precision.
            int16_t fine = int16_t(Wrap16(2 * magnitude * lowBits) >> 1);
            fine = int16_t(Wrap16(fine + deadZoneLowBits) >> 2);
            // The sum has 13 fraction bits; the dead zone is added before they are dropped and so
            // sets where a level begins.
            int level = LAdd(LAdd(Sat32(int64_t(magnitude) * step), deadZone), fine) >> 13;
            if (level != 0) {
                ++nonZero;
                // Only non-zero levels carry a sign: +, 0, - gives the bits 10 and a count of 2.
                signs = 2 * signs + (*x > 0 ? 1 : 0);
                level = std::min(level, maxLevel);
            }
            // The levels are digits in base maxLevel + 1, first coefficient highest: with a
            // maxLevel of 2, levels 1, 0, 2 give 1 * 9 + 0 * 3 + 2 = 11. The cap above keeps each
            // digit within its base.
            index = index * (maxLevel + 1) + level;
        }
        result.code[v] = kCodes[category][index];
        result.codeLength[v] = kCodeLengths[category][index];
        result.signs[v] = signs;
        result.signCount[v] = nonZero;
        result.bits += result.codeLength[v] + nonZero;
    }
}

}  // namespace g7221c
