/*
 * Keeps one encoder for the whole process behind a C interface. Samples are gathered until a frame
 * is complete, and only that call writes output; the others succeed with a count of 0.
 * Initialisation has to succeed before the first encode call.
 */
#include "libs/g7221c/frame_encoder.h"
#include "libs/g7221c/frame_format.h"
#include "libs/g7221c/frame_gatherer.h"
#include "libs/g7221c/g7221c.h"

#include <cstdint>

namespace {

using namespace g7221c;

struct EncoderState {
    int frameWords = 0;  // 0: no encoder
    FrameGatherer<int16_t, kFrameSamples> input;
    FrameEncoder encoder;
};

EncoderState g_encoder;

}  // namespace

extern "C" int InitG7221cEncoder(int bitRate) {
    g_encoder.frameWords = FrameWordsForBitRate(bitRate);
    if (g_encoder.frameWords == 0) return -1;
    g_encoder.input.Start(kFrameSamples);
    g_encoder.encoder.Reset();
    return 0;
}

extern "C" int G7221cEncode(short* samples, void* out, int* count) {
    if (count == nullptr) return -1;
    // On entry the count is in samples, on return in 16-bit words, so out needs two bytes for each
    // word reported.
    const int offered = *count;
    *count = 0;
    if (samples == nullptr || out == nullptr || g_encoder.frameWords == 0 || offered < 1 || offered > kFrameSamples)
        return -1;
    const int16_t* frame = g_encoder.input.Add(samples, offered);
    if (frame == nullptr) return 0;
    uint16_t words[kMaxFrameWords];
    g_encoder.encoder.Encode(frame, g_encoder.frameWords, words);
    auto* bytes = static_cast<unsigned char*>(out);
    // The high byte goes first whatever the machine's byte order: 0x1234 is stored as 0x12, 0x34.
    for (int i = 0; i < g_encoder.frameWords; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(words[i] >> 8);
        bytes[2 * i + 1] = static_cast<unsigned char>(words[i] & 0xFF);
    }
    *count = g_encoder.frameWords;
    return 0;
}

extern "C" void UninitG7221cEncoder(void) { g_encoder.frameWords = 0; }
