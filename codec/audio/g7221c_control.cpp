/*
 * Wraps the G.722.1 Annex C library as an encoder and a decoder object, each of which stops its
 * half of the library when destroyed. Encode and Decode check the sizes, hand the library 16-bit
 * units in a local array and turn the count it leaves into bytes. Decoder objects come from
 * Create, which starts the library first, so one exists only over a library that accepted the bit
 * rate.
 */
#include "codec/audio/g7221c_control.h"

#include "libs/g7221c/g7221c.h"
#include "winport/base.h"

#include <cstring>
#include <new>

namespace {

// One 20 ms frame carries bitRate / 50 bits.
constexpr int kFramesPerSecond = 50;

}  // namespace

G7221cEncoderControl::~G7221cEncoderControl() { UninitG7221cEncoder(); }

void G7221cEncoderControl::Uninit() { UninitG7221cEncoder(); }

int G7221cEncoderControl::Encode(const short* pcm, uint32_t pcmBytes, char* out, int* outBytes) {
    if (!pcm || !out || !outBytes) return E_POINTER;
    // The remainder test also bounds the copy: 1280 and 640 pass, while 2560 leaves a remainder of
    // 1280 and is refused.
    if (pcmBytes == 0 || kG7221cFramePcmBytes % pcmBytes != 0) return E_INVALIDARG;
    short frame[kG7221cFramePcmBytes / 2];
    std::memcpy(frame, pcm, pcmBytes);
    int count = int(pcmBytes / 2);
    int result = G7221cEncode(frame, out, &count);
    *outBytes = count * 2;
    return result;
}

G7221cDecoderControl::~G7221cDecoderControl() {
    m_closed = true;
    UninitG7221cDecoder();
}

int G7221cDecoderControl::Decode(const char* data, uint32_t bytes, short* pcm, int* pcmBytes) {
    if (m_closed) return 0;
    if (!data || !pcm || !pcmBytes) return E_POINTER;
    if (bytes == 0 || bytes > kG7221cMaxFrameBytes || m_frameBytes % bytes != 0) return E_INVALIDARG;
    short words[kG7221cMaxFrameBytes / 2];
    const auto* received = reinterpret_cast<const unsigned char*>(data);
    // High byte first: 0x12 then 0x34 becomes 0x1234, whatever the byte order of the machine.
    for (uint32_t i = 0; i < bytes / 2; ++i) words[i] = short(received[2 * i] * 256 + received[2 * i + 1]);
    int count = int(bytes / 2);
    int result = G7221cDecode(words, pcm, &count);
    *pcmBytes = count * 2;
    return result;
}

G7221cDecoderControl* G7221cDecoderControl::Create(const AudioCodecParams* params) {
    if (!params || InitG7221cDecoder(params->bitRate) != 0) return nullptr;
    auto* decoder = new (std::nothrow) G7221cDecoderControl(uint32_t(params->bitRate / kFramesPerSecond / 8));
    if (!decoder) UninitG7221cDecoder();
    return decoder;
}
