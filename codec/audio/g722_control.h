// G.722 at 16 kHz: 640 PCM bytes (320 samples) encode to 160 bytes.
#pragma once

#include "codec/audio/audio_decoder_control.h"
#include "codec/audio/audio_encoder_control.h"

inline constexpr uint32_t kG722FramePcmBytes = 640;
// The most received bytes one decode takes: they decode to 1280 PCM bytes,
// which is what codec control's decode buffer holds.
inline constexpr uint32_t kG722MaxDecodeBytes = 320;

class G722EncoderControl : public AudioEncoderControl {
public:
    ~G722EncoderControl() override;
    int Encode(const short* pcm, uint32_t pcmBytes, char* out, int* outBytes) override;
    uint32_t FrameBytes() const override { return kG722FramePcmBytes; }
};

class G722DecoderControl : public AudioDecoderControl {
public:
    ~G722DecoderControl() override;
    int Decode(const char* data, uint32_t bytes, short* pcm, int* pcmBytes) override;

private:
    int16_t m_mode = 1;
};
