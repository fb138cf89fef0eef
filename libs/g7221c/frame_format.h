// Frame geometry shared by the encoder and the decoder.
#pragma once

namespace g7221c {

constexpr int kFrameSamples = 640;       // 20 ms at 32000 Hz
constexpr int kWindowSamples = 2 * kFrameSamples;
constexpr int kBandWidth = 20;           // coefficients per band, 500 Hz
constexpr int kBandCount = 28;           // bands up to 14 kHz; the rest is not coded
constexpr int kCodedCoefficients = kBandWidth * kBandCount;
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
