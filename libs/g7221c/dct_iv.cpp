/*
 * Computes the transform of a frame in fixed point by splitting it into short blocks and merging
 * them again. Six sum and difference stages cut the 640 values into 64 blocks of 10, a matrix
 * product transforms each block, and six rotation stages join the blocks in the reverse order of
 * the splits. Each pass reads one buffer and fills the other, so no pass overwrites its own input.
 * The two directions share this path and differ in tables, scaling and dither.
 */
#include "libs/g7221c/dct_iv.h"

#include "libs/g7221c/fixed_point.h"
#include "libs/g7221c/frame_format.h"
#include "libs/g7221c/tables.h"

#include <algorithm>

namespace g7221c {

namespace {

using namespace fx;

constexpr int kCoreSize = 10;
constexpr int kStages = 6;  // kFrameSamples = kCoreSize * 2^kStages

using Core = int16_t[kCoreSize][kCoreSize];
using Rotation = const int16_t (*)[2];
// Ordered from the shortest span to the longest, the opposite of the stage numbers.
constexpr Rotation kAnalysisRotations[kStages] = {table::a_cos_msin_2,  table::a_cos_msin_4,  table::a_cos_msin_8,
                                                  table::a_cos_msin_16, table::a_cos_msin_32, table::a_cos_msin_64};
constexpr Rotation kSynthesisRotations[kStages] = {table::s_cos_msin_2,  table::s_cos_msin_4,  table::s_cos_msin_8,
                                                   table::s_cos_msin_16, table::s_cos_msin_32, table::s_cos_msin_64};

// The largest sum of magnitudes over one output of the core: it bounds how far
// an accumulation can run for a given input peak.
constexpr int32_t LargestColumnSum(const Core& core) {
    int32_t largest = 0;
    for (int k = 0; k < kCoreSize; ++k) {
        int32_t sum = 0;
        for (int i = 0; i < kCoreSize; ++i) sum += core[i][k] < 0 ? -core[i][k] : core[i][k];
        largest = std::max(largest, sum);
    }
    return largest;
}

// Products of two 16-bit values saturate only for -32768 squared; without
// that value in a rotation table its products are exact.
template <size_t Pairs>
constexpr bool HoldsNoMinimum(const int16_t (&rotation)[Pairs][2]) {
    for (const auto& pair : rotation)
        if (pair[0] == INT16_MIN || pair[1] == INT16_MIN) return false;
    return true;
}
// This lets RotationStage add both products in 64 bits and saturate once, with the same result as
// saturating each product first. It also makes Neg of a table value an exact negation.
static_assert(HoldsNoMinimum(table::a_cos_msin_2) && HoldsNoMinimum(table::a_cos_msin_4) &&
              HoldsNoMinimum(table::a_cos_msin_8) && HoldsNoMinimum(table::a_cos_msin_16) &&
              HoldsNoMinimum(table::a_cos_msin_32) && HoldsNoMinimum(table::a_cos_msin_64) &&
              HoldsNoMinimum(table::s_cos_msin_2) && HoldsNoMinimum(table::s_cos_msin_4) &&
              HoldsNoMinimum(table::s_cos_msin_8) && HoldsNoMinimum(table::s_cos_msin_16) &&
              HoldsNoMinimum(table::s_cos_msin_32) && HoldsNoMinimum(table::s_cos_msin_64));

// Splits every set of `span` values into its pairwise sums and differences.
template <bool kInverse>
void SumDifferenceStage(int stage, const int16_t* in, int16_t* out) {
    const int span = kFrameSamples >> stage;
    for (int set = 0; set < kFrameSamples; set += span) {
        const int16_t* from = in + set;
        int16_t* to = out + set;
        for (int i = 0; i < span / 2; ++i) {
            // Sums fill the set from its start and differences from its end backwards, an order
            // that RotationStage relies on when it merges the halves.
            const int16_t a = from[2 * i], b = from[2 * i + 1];
            if (!kInverse) {
                // The 32-bit sum cannot overflow, and halving brings it back into 16 bits: 10 and
                // 4 become 7 and 3.
                to[i] = int16_t((int32_t(a) + b) >> 1);
                to[span - 1 - i] = int16_t((int32_t(a) - b) >> 1);
            } else if (stage == 0) {
                // The first inverse stage halves and adds a dither against the rounding bias.
                to[i] = int16_t((int32_t(Add(a, table::max_dither[2 * i])) + b) >> 1);
                to[span - 1 - i] = int16_t((int32_t(Add(a, table::max_dither[2 * i + 1])) - b) >> 1);
            } else {
                // Without the halving these results can leave the 16-bit range, so they saturate;
                // 7 and 3 give back 10 and 4.
                to[i] = Add(a, b);
                to[span - 1 - i] = Add(a, Neg(b));
            }
        }
    }
}

void CoreStage(const Core& core, int32_t columnSum, const int16_t* in, int16_t* out) {
    for (int block = 0; block < kFrameSamples; block += kCoreSize) {
        const int16_t* p = in + block;
        int32_t peak = 0;
        // The magnitude is taken in 32 bits because that of -32768, 32768, does not fit in 16.
        for (int i = 0; i < kCoreSize; ++i) peak = std::max(peak, p[i] < 0 ? -int32_t(p[i]) : int32_t(p[i]));
        // Most blocks cannot reach saturation at any step: sum them plainly.
        const bool exact = 2 * int64_t(peak) * columnSum + 32768 <= INT32_MAX;
        for (int k = 0; k < kCoreSize; ++k) {
            int32_t acc = 0;
            if (exact) {
                // The bound on peak and columnSum covers every partial sum and the rounding term,
                // so both branches give the same bits and this one only saves the clamping. If the
                // bound or the tables change, that equality must still hold.
                for (int i = 0; i < kCoreSize; ++i) acc += 2 * int32_t(p[i]) * core[i][k];
                out[block + k] = int16_t((acc + 32768) >> 16);
            } else {
                for (int i = 0; i < kCoreSize; ++i) acc = FMac(acc, p[i], core[i][k]);
                out[block + k] = Round(acc);
            }
        }
    }
}

template <bool kInverse>
void RotationStage(int stage, const int16_t* in, int16_t* out) {
    const int span = kFrameSamples >> stage, half = span / 2;
    // The last split, stage 5 with span 20, takes entry 0, and stage 0 with span 640 takes entry
    // 5.
    const Rotation rotation = (kInverse ? kSynthesisRotations : kAnalysisRotations)[kStages - 1 - stage];
    // round(sat(2cx + 2my)); the inverse doubles the sum, as its stages do not halve.
    auto rotate = [](int16_t c, int16_t x, int16_t m, int16_t y) {
        // With c = 16384, x = 1000 and m = 0 the sum is 32768000, which rounds to 500, or to 1000
        // after the inverse's doubling.
        int32_t sum = Sat32(2 * (int64_t(c) * x + int64_t(m) * y));
        if (kInverse) sum = Shl32(sum, 1);
        return Round(sum);
    };
    for (int set = 0; set < kFrameSamples; set += span) {
        const int16_t* lo = in + set;
        const int16_t* hi = lo + half;
        int16_t* to = out + set;
        // The signs alternate between even and odd positions, so values are taken in pairs. The
        // half span is even at every stage, from 10 up to 320, and no value is left over.
        for (int i = 0; i < half; i += 2) {
            const int16_t c0 = rotation[i][0], m0 = rotation[i][1];
            const int16_t c1 = rotation[i + 1][0], m1 = rotation[i + 1][1];
            to[i] = rotate(c0, lo[i], Neg(m0), hi[i]);
            to[span - 1 - i] = rotate(m0, lo[i], c0, hi[i]);
            to[i + 1] = rotate(c1, lo[i + 1], m1, hi[i + 1]);
            to[span - 2 - i] = rotate(m1, lo[i + 1], Neg(c1), hi[i + 1]);
        }
    }
}

template <bool kInverse>
void Transform(int16_t* data) {
    int16_t scratch[kFrameSamples];
    int16_t* in = data;
    int16_t* out = scratch;
    for (int stage = 0; stage < kStages; ++stage) {
        SumDifferenceStage<kInverse>(stage, in, out);
        std::swap(in, out);
    }
    if (kInverse) {
        static constexpr int32_t kColumnSum = LargestColumnSum(table::dct_core_s);
        CoreStage(table::dct_core_s, kColumnSum, in, out);
    } else {
        static constexpr int32_t kColumnSum = LargestColumnSum(table::dct_core_a);
        CoreStage(table::dct_core_a, kColumnSum, in, out);
    }
    std::swap(in, out);
    // The stages run backwards, since the shortest blocks have to be merged first.
    for (int stage = kStages - 1; stage >= 0; --stage) {
        RotationStage<kInverse>(stage, in, out);
        std::swap(in, out);
    }
    // Six, one and six passes make 13 swaps, an odd number, so the result is in scratch and must
    // be copied back. With an even number of passes it would already be in data.
    std::copy(in, in + kFrameSamples, data);
}

}  // namespace

void ForwardDctIv(int16_t* data) { Transform<false>(data); }
void InverseDctIv(int16_t* data) { Transform<true>(data); }

}  // namespace g7221c
