#include "libs/g7221c/frame_coding.h"
#include "libs/g7221c/frame_format.h"
#include "libs/g7221c/frame_gatherer.h"
#include "libs/g7221c/g7221c.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

using namespace g7221c;

struct EncoderState {
    int frameWords = 0;  // 0: no encoder
    FrameGatherer<short, kFrameSamples> input;
    float window[kWindowSamples] = {};
};

EncoderState g_encoder;

}  // namespace

extern "C" int InitG7221cEncoder(int bitRate) {
    g_encoder.frameWords = FrameWordsForBitRate(bitRate);
    if (g_encoder.frameWords == 0) return -1;
    g_encoder.input.Start(kFrameSamples);
    std::fill(std::begin(g_encoder.window), std::end(g_encoder.window), 0.0f);
    return 0;
}

extern "C" int G7221cEncode(short* samples, void* out, int* count) {
    if (count == nullptr) return -1;
    const int offered = *count;
    *count = 0;
    if (samples == nullptr || out == nullptr || g_encoder.frameWords == 0 || offered < 1 || offered > kFrameSamples)
        return -1;
    const short* frame = g_encoder.input.Add(samples, offered);
    if (frame == nullptr) return 0;
    std::copy(g_encoder.window + kFrameSamples, g_encoder.window + kWindowSamples, g_encoder.window);
    std::copy(frame, frame + kFrameSamples, g_encoder.window + kFrameSamples);
    uint16_t words[kMaxFrameWords];
    EncodeFrame(g_encoder.window, g_encoder.frameWords, words);
    auto* bytes = static_cast<unsigned char*>(out);
    for (int i = 0; i < g_encoder.frameWords; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(words[i] >> 8);
        bytes[2 * i + 1] = static_cast<unsigned char>(words[i] & 0xFF);
    }
    *count = g_encoder.frameWords;
    return 0;
}

extern "C" void UninitG7221cEncoder(void) { g_encoder.frameWords = 0; }
