// The codec's lapped transform: an MDCT with a sine window over two frames,
// scaled so that analysis followed by synthesis and overlap-add restores the
// input exactly, one frame late.
#pragma once

namespace g7221c {

// window holds kWindowSamples input samples (previous frame, then current);
// coefficients receives kFrameSamples values.
void ForwardLappedTransform(const float* window, float* coefficients);

// Turns kFrameSamples coefficients into kWindowSamples windowed samples; the
// first half is added to the second half of the previous frame's output.
void InverseLappedTransform(const float* coefficients, float* window);

// The orthonormal DCT-IV of kFrameSamples values (its own inverse), exposed
// for testing the fast algorithm against its definition.
void DctIv(const float* input, float* output);

}  // namespace g7221c
