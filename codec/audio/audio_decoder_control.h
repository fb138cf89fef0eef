// The audio decoder interface over both codec libraries. Each library keeps
// one decoder state, so the module holds at most one decoder object, in
// gp_AudioDecoderControl.
#pragma once

#include "api/orvane.h"

#include <cstdint>

class AudioDecoderControl {
public:
    virtual ~AudioDecoderControl() { m_closed = true; }
    // Decodes received data into pcm and writes the PCM byte count. Returns 0
    // (also, doing nothing, once closed), E_POINTER, E_INVALIDARG or the codec
    // library's result.
    virtual int Decode(const char* data, uint32_t bytes, short* pcm, int* pcmBytes) { return 0; }

    // Makes the decoder for params' codec into gp_AudioDecoderControl: 0; -1 when
    // the codec library refuses the bit rate; -3 for null params, an unknown
    // codec or a decoder that already exists. Called with g_AudioDecoderControlLock held.
    static int Create(const AudioCodecParams* params);

protected:
    bool m_closed = false;
};
