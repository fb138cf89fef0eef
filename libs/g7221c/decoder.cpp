#include "libs/g7221c/frame_coding.h"
#include "libs/g7221c/frame_format.h"
#include "libs/g7221c/frame_gatherer.h"
#include "libs/g7221c/g7221c.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace {

using namespace g7221c;

struct DecoderState {
    int frameWords = 0;  // 0: no decoder
    FrameGatherer<uint16_t, kMaxFrameWords> input;
    float overlap[kFrameSamples] = {};
};

DecoderState g_decoder;

short ToSample(float value) {
    return static_cast<short>(std::lrint(std::clamp(value, -32768.0f, 32767.0f)));
}

}  // namespace

extern "C" int InitG7221cDecoder(int bitRate) {
    g_decoder.frameWords = FrameWordsForBitRate(bitRate);
    if (g_decoder.frameWords == 0) return -1;
    g_decoder.input.Start(g_decoder.frameWords);
    std::fill(std::begin(g_decoder.overlap), std::end(g_decoder.overlap), 0.0f);
    return 0;
}

extern "C" int G7221cDecode(short* words, short* pcm, int* count) {
    if (count == nullptr) return -1;
    const int offered = *count;
    *count = 0;
    if (words == nullptr || pcm == nullptr || g_decoder.frameWords == 0 || offered < 1 ||
        offered > g_decoder.frameWords)
        return -1;
    const uint16_t* frame = g_decoder.input.Add(words, offered);
    if (frame == nullptr) return 0;
    float window[kWindowSamples];
    DecodeFrame(frame, g_decoder.frameWords, window);
    for (int n = 0; n < kFrameSamples; ++n) {
        pcm[n] = ToSample(g_decoder.overlap[n] + window[n]);
        g_decoder.overlap[n] = window[kFrameSamples + n];
    }
    *count = kFrameSamples;
    return 0;
}

extern "C" void UninitG7221cDecoder(void) { g_decoder.frameWords = 0; }
