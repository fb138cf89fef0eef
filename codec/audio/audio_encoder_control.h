// The audio encoder interface over both codec libraries. Each library keeps
// one encoder state, so the module holds at most one encoder object, in
// gp_AudioEncoderControl.
#pragma once

#include "api/orvane.h"

#include <cstdint>

class AudioEncoderControl {
public:
    virtual ~AudioEncoderControl() = default;
    virtual void Uninit() {}
    // Encodes one frame of PCM into out and writes the encoded byte count.
    // Returns 0, E_POINTER, E_INVALIDARG or the codec library's result.
    virtual int Encode(const short* pcm, uint32_t pcmBytes, char* out, int* outBytes) { return 0; }
    // PCM bytes of one whole frame.
    virtual uint32_t FrameBytes() const { return 0; }

    // Makes the encoder for params' codec into gp_AudioEncoderControl: 0; -1 when
    // the codec library refuses the bit rate; -3 for null params, an unknown
    // codec or an encoder that already exists. Called with g_AudioEncoderControlLock held.
    static int Create(const AudioCodecParams* params);
};
