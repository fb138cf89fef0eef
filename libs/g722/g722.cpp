/*
 * Keeps one spandsp encoder state and one decoder state for the process and runs G.722 audio
 * through them. The matching init has to come before the coding calls, which return -1 until then.
 * Frames go in stream order, since each state carries its filter history from one call to the
 * next.
 */
#include "libs/g722/g722.h"

#include <climits>
#include <cstdint>

#include <spandsp/telephony.h>
#include <spandsp/g722.h>

namespace {

constexpr int kBitRate = 64000;
constexpr short kMode64k = 1;

g722_encode_state_t* s_encoder = nullptr;
g722_decode_state_t* s_decoder = nullptr;

// spandsp takes the count as an int, so a long that would not fit is refused before the cast.
bool CountFits(long count) { return count >= 0 && count <= INT_MAX; }

}  // namespace

void InitG722Encoder() {
    // Freeing the earlier state first makes a restart begin with fresh history and leak nothing.
    UinitG722Encoder();
    s_encoder = g722_encode_init(nullptr, kBitRate, 0);
}

int G722Encode(short* samples, char* out, long sampleCount) {
    if (!s_encoder || !samples || !out || !CountFits(sampleCount)) return -1;
    return g722_encode(s_encoder, reinterpret_cast<uint8_t*>(out), samples, int(sampleCount));
}

void UinitG722Encoder() {
    if (s_encoder) g722_encode_free(s_encoder);
    s_encoder = nullptr;
}

void InitG722Decoder() {
    UinitG722Decoder();
    s_decoder = g722_decode_init(nullptr, kBitRate, 0);
}

int G722Decode(char* data, short* pcm, short mode, long byteCount) {
    if (!s_decoder || !data || !pcm || mode != kMode64k || !CountFits(byteCount)) return -1;
    return g722_decode(s_decoder, pcm, reinterpret_cast<const uint8_t*>(data), int(byteCount));
}

void UinitG722Decoder() {
    if (s_decoder) g722_decode_free(s_decoder);
    s_decoder = nullptr;
}
