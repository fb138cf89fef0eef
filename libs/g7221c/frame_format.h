// Frame geometry of G.722.1 Annex C, shared by the encoder and the decoder.
#pragma once

namespace g7221c {

constexpr int kFrameSamples = 640;  // 20 ms at 32000 Hz: the transform length
constexpr int kHalfFrame = kFrameSamples / 2;
constexpr int kRegionSize = 20;     // coefficients per region, 500 Hz
constexpr int kRegions = 28;        // regions up to 14 kHz; the rest is not coded
constexpr int kCodedCoefficients = kRegionSize * kRegions;
constexpr int kNoBitsCategory = 7;
constexpr int kMaxVectorsPerRegion = 10;
constexpr int kRegion0PowerBits = 5;
constexpr int kControlBits = 5;     // the categorisation control
constexpr int kControlValues = 1 << kControlBits;
constexpr int kMaxFrameWords = 60;
constexpr int kBitsPerWord = 16;

// Words in one frame at bitRate, or 0 for a rate the codec does not take.
constexpr int FrameWordsForBitRate(int bitRate) {
    switch (bitRate) {
    case 24000: return 30;
    case 32000: return 40;
    case 48000: return 60;
    default: return 0;
    }
}

}  // namespace g7221c
