/*
 * Adapts the G.722 library to the encoder and decoder interfaces: the input size is checked, the
 * library runs, and the output size is worked out from the input size. The destructors stop the
 * library.
 */
#include "codec/audio/g722_control.h"

#include "libs/g722/g722.h"
#include "winport/base.h"

#include <cstring>

G722EncoderControl::~G722EncoderControl() { UinitG722Encoder(); }

int G722EncoderControl::Encode(const short* pcm, uint32_t pcmBytes, char* out, int* outBytes) {
    if (!pcm || !out || !outBytes) return E_POINTER;
    // Exactly one frame: the frame buffer holds no more.
    if (pcmBytes != kG722FramePcmBytes) return E_INVALIDARG;
    short frame[kG722FramePcmBytes / 2];
    std::memcpy(frame, pcm, pcmBytes);
    // The library takes a sample count, 640 / 2 = 320, and two samples make one byte, so 160 bytes
    // come out.
    G722Encode(frame, out, long(pcmBytes / 2));
    *outBytes = int(pcmBytes / 4);
    return 0;
}

G722DecoderControl::~G722DecoderControl() {
    m_closed = true;
    UinitG722Decoder();
}

int G722DecoderControl::Decode(const char* data, uint32_t bytes, short* pcm, int* pcmBytes) {
    if (m_closed) return 0;
    if (!data || !pcm || !pcmBytes) return E_POINTER;
    if (bytes == 0 || bytes > kG722MaxDecodeBytes) return E_INVALIDARG;
    // The library only reads the received bytes.
    G722Decode(const_cast<char*>(data), pcm, m_mode, long(bytes));
    *pcmBytes = int(bytes * 4);
    return 0;
}
