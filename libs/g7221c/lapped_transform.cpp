/*
 * Carries a frame through the lapped transform in both directions, in fixed point. Analysis folds
 * the windowed frame with the one before it, shifts the block by a scale chosen from its size and
 * runs the DCT-IV; synthesis runs the inverse, undoes the shift and adds the half block kept from
 * the previous call. The caller owns that history, so the frames of one stream must pass in order
 * with the same buffer.
 */
#include "libs/g7221c/lapped_transform.h"

#include "libs/g7221c/dct_iv.h"
#include "libs/g7221c/fixed_point.h"
#include "libs/g7221c/frame_format.h"
#include "libs/g7221c/tables.h"

#include <algorithm>

namespace g7221c {

namespace {

using namespace fx;

// The scale that brings the folded block's peak near full range without
// letting a dense block overflow the transform.
int BlockScale(const int16_t* folded) {
    int16_t peak = 0;
    int32_t sum = 0;
    for (int i = 0; i < kFrameSamples; ++i) {
        const int16_t magnitude = Abs(folded[i]);
        peak = std::max(peak, magnitude);
        sum = LAdd(sum, magnitude);
    }
    int scale = 0;
    if (peak < 14000) {
        const int16_t raised = peak < 438 ? int16_t(peak + 1) : peak;
        const int16_t estimate = int16_t(FMul(raised, 9587) >> 20);
        const int norm = Norm16(estimate);
        scale = norm == 0 ? 9 : norm - 6;
    }
    // The sum over 128 exceeds the peak when the mean magnitude is above about a fifth of it: 640
    // values of 14000 give 70000, so the scale drops from 0 to -1.
    if (peak < (sum >> 7)) --scale;
    return scale;
}

}  // namespace

int AnalyseFrame(const int16_t* frame, int16_t* previous, int16_t* coefficients) {
    const auto& window = table::max_samples_to_rmlt_window;
    constexpr int N = kFrameSamples, h = kHalfFrame;
    for (int i = 0; i < h; ++i) {
        coefficients[i] = Round(FMac(FMul(window[h - 1 - i], previous[h - 1 - i]), window[h + i], previous[h + i]));
        coefficients[h + i] = Round(FMac(FMul(window[N - 1 - i], frame[i]), Neg(window[i]), frame[N - 1 - i]));
    }
    // The fold above still needs the old frame, so it is replaced only here.
    std::copy(frame, frame + N, previous);
    const int scale = BlockScale(coefficients);
    for (int i = 0; i < N; ++i) coefficients[i] = Shl16(coefficients[i], scale);
    ForwardDctIv(coefficients);
    return scale;
}

void SynthesiseFrame(int16_t* coefficients, int scale, int16_t* overlap, int16_t* pcm) {
    InverseDctIv(coefficients);
    for (int i = 0; i < kFrameSamples; ++i) coefficients[i] = Shl16(coefficients[i], -scale);
    const auto& window = table::max_rmlt_to_samples_window;
    const int16_t* y = coefficients;
    constexpr int N = kFrameSamples, h = kHalfFrame;
    for (int i = 0; i < h; ++i) {
        pcm[i] = Round(Shl32(FMac(FMul(window[i], y[h - 1 - i]), window[N - 1 - i], overlap[i]), 2));
        pcm[h + i] = Round(Shl32(FMac(FMul(window[h + i], y[i]), Neg(window[h - 1 - i]), overlap[h - 1 - i]), 2));
    }
    // Both halves of pcm read the old overlap, so it is replaced only after the loop; this frame
    // used just the first half of y.
    std::copy(y + h, y + N, overlap);
}

}  // namespace g7221c
