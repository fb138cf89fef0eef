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

using Rotation = const int16_t (*)[2];
constexpr Rotation kAnalysisRotations[kStages] = {table::a_cos_msin_2,  table::a_cos_msin_4,  table::a_cos_msin_8,
                                                  table::a_cos_msin_16, table::a_cos_msin_32, table::a_cos_msin_64};
constexpr Rotation kSynthesisRotations[kStages] = {table::s_cos_msin_2,  table::s_cos_msin_4,  table::s_cos_msin_8,
                                                   table::s_cos_msin_16, table::s_cos_msin_32, table::s_cos_msin_64};

enum class Direction { kForward, kInverse };

// Splits every set of `span` values into its pairwise sums and differences.
void SumDifferenceStage(Direction direction, int stage, const int16_t* in, int16_t* out) {
    const int span = kFrameSamples >> stage;
    for (int set = 0; set < kFrameSamples; set += span) {
        const int16_t* from = in + set;
        int16_t* to = out + set;
        for (int i = 0; i < span / 2; ++i) {
            const int16_t a = from[2 * i], b = from[2 * i + 1];
            if (direction == Direction::kForward) {
                to[i] = int16_t((int32_t(a) + b) >> 1);
                to[span - 1 - i] = int16_t((int32_t(a) - b) >> 1);
            } else if (stage == 0) {
                // The first inverse stage halves and adds a dither against the rounding bias.
                to[i] = int16_t((int32_t(Add(a, table::max_dither[2 * i])) + b) >> 1);
                to[span - 1 - i] = int16_t((int32_t(Add(a, table::max_dither[2 * i + 1])) - b) >> 1);
            } else {
                to[i] = Add(a, b);
                to[span - 1 - i] = Add(a, Neg(b));
            }
        }
    }
}

void CoreStage(const int16_t (&core)[kCoreSize][kCoreSize], const int16_t* in, int16_t* out) {
    for (int block = 0; block < kFrameSamples; block += kCoreSize) {
        for (int k = 0; k < kCoreSize; ++k) {
            int32_t acc = 0;
            for (int i = 0; i < kCoreSize; ++i) acc = FMac(acc, in[block + i], core[i][k]);
            out[block + k] = Round(acc);
        }
    }
}

void RotationStage(Direction direction, int stage, const int16_t* in, int16_t* out) {
    const int span = kFrameSamples >> stage, half = span / 2;
    const int tableIndex = kStages - 1 - stage;
    const Rotation rotation =
        direction == Direction::kForward ? kAnalysisRotations[tableIndex] : kSynthesisRotations[tableIndex];
    // The inverse doubles every sum: its stages do not halve.
    const int gainShift = direction == Direction::kForward ? 0 : 1;
    auto rotate = [gainShift](int16_t c, int16_t x, int16_t m, int16_t y) {
        return Round(Shl32(FMac(FMul(c, x), m, y), gainShift));
    };
    for (int set = 0; set < kFrameSamples; set += span) {
        const int16_t* lo = in + set;
        const int16_t* hi = lo + half;
        int16_t* to = out + set;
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

void Transform(Direction direction, int16_t* data) {
    int16_t scratch[kFrameSamples];
    int16_t* in = data;
    int16_t* out = scratch;
    for (int stage = 0; stage < kStages; ++stage) {
        SumDifferenceStage(direction, stage, in, out);
        std::swap(in, out);
    }
    CoreStage(direction == Direction::kForward ? table::dct_core_a : table::dct_core_s, in, out);
    std::swap(in, out);
    for (int stage = kStages - 1; stage >= 0; --stage) {
        RotationStage(direction, stage, in, out);
        std::swap(in, out);
    }
    if (in != data) std::copy(in, in + kFrameSamples, data);
}

}  // namespace

void ForwardDctIv(int16_t* data) { Transform(Direction::kForward, data); }
void InverseDctIv(int16_t* data) { Transform(Direction::kInverse, data); }

}  // namespace g7221c
