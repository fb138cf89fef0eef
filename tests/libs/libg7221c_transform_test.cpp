/*
 * Checks the lapped transform numerically on seeded noise, first the fast DCT-IV against its
 * cosine sum, then the forward and inverse transforms chained frame by frame. The chained test
 * carries two buffers from frame to frame, the analysis window and the held second half of the
 * last synthesis. Adding the halves restores the input, delayed by one frame.
 */
#include "libs/g7221c/frame_format.h"
#include "libs/g7221c/lapped_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using g7221c::kFrameSamples;
using g7221c::kWindowSamples;

std::vector<float> RandomSamples(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-10000.0f, 10000.0f);
    std::vector<float> samples(count);
    for (float& sample : samples) sample = value(random);
    return samples;
}

TEST(LappedTransform, FastDctIvMatchesItsDefinition) {
    const std::vector<float> input = RandomSamples(kFrameSamples, 1);
    std::vector<float> fast(kFrameSamples);
    g7221c::DctIv(input.data(), fast.data());
    // The factor sqrt(2 / N) makes the transform orthonormal, so the plain cosine sum needs it
    // before the two can be compared.
    const double scale = std::sqrt(2.0 / kFrameSamples);
    for (int k = 0; k < kFrameSamples; ++k) {
        double direct = 0;
        for (int n = 0; n < kFrameSamples; ++n)
            direct += input[n] * std::cos(std::numbers::pi / kFrameSamples * (n + 0.5) * (k + 0.5));
        ASSERT_NEAR(fast[k], direct * scale, 0.05) << "coefficient " << k;
    }
}

TEST(LappedTransform, OverlapAddRestoresTheInputOneFrameLate) {
    constexpr int kFrames = 6;
    const std::vector<float> input = RandomSamples(kFrames * kFrameSamples, 2);
    std::vector<float> analysis(kWindowSamples, 0.0f), synthesis(kWindowSamples);
    std::vector<float> overlap(kFrameSamples, 0.0f), output;
    std::vector<float> coefficients(kFrameSamples);
    for (int frame = 0; frame < kFrames; ++frame) {
        // The newer frame must move to the older half before the next one overwrites its place.
        std::copy(analysis.begin() + kFrameSamples, analysis.end(), analysis.begin());
        std::copy_n(input.begin() + frame * kFrameSamples, kFrameSamples, analysis.begin() + kFrameSamples);
        g7221c::ForwardLappedTransform(analysis.data(), coefficients.data());
        g7221c::InverseLappedTransform(coefficients.data(), synthesis.data());
        for (int n = 0; n < kFrameSamples; ++n) {
            output.push_back(overlap[n] + synthesis[n]);
            overlap[n] = synthesis[kFrameSamples + n];
        }
    }
    // The first output frame was added to an empty overlap, so comparison starts at
    // output[kFrameSamples] against input[0].
    for (int n = kFrameSamples; n < kFrames * kFrameSamples; ++n)
        ASSERT_NEAR(output[n], input[n - kFrameSamples], 0.05) << "sample " << n;
}

}  // namespace
