/*
 * Keeps one decoder for the whole process behind a C interface. Words pass through a gatherer, and
 * a call yields samples only when it completes a frame; otherwise it succeeds with a count of 0.
 * Initialisation has to come first.
 */
#include "libs/g7221c/frame_decoder.h"
#include "libs/g7221c/frame_format.h"
#include "libs/g7221c/frame_gatherer.h"
#include "libs/g7221c/g7221c.h"

#include <cstdint>

namespace {

using namespace g7221c;

struct DecoderState {
    int frameWords = 0;  // 0: no decoder
    FrameGatherer<uint16_t, kMaxFrameWords> input;
    FrameDecoder decoder;
};

DecoderState g_decoder;

}  // namespace

extern "C" int InitG7221cDecoder(int bitRate) {
    // An unsupported rate leaves 0 here, so later decode calls are refused.
    g_decoder.frameWords = FrameWordsForBitRate(bitRate);
    if (g_decoder.frameWords == 0) return -1;
    g_decoder.input.Start(g_decoder.frameWords);
    g_decoder.decoder.Reset();
    return 0;
}

extern "C" int G7221cDecode(short* words, short* pcm, int* count) {
    if (count == nullptr) return -1;
    // The count is both input and output, so it is saved before being cleared for the early
    // returns.
    const int offered = *count;
    *count = 0;
    if (words == nullptr || pcm == nullptr || g_decoder.frameWords == 0 || offered < 1 ||
        offered > g_decoder.frameWords)
        return -1;
    const uint16_t* frame = g_decoder.input.Add(words, offered);
    if (frame == nullptr) return 0;
    g_decoder.decoder.Decode(frame, g_decoder.frameWords, false, pcm);
    *count = kFrameSamples;
    return 0;
}

extern "C" void UninitG7221cDecoder(void) { g_decoder.frameWords = 0; }
