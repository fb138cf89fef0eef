// G.722.1 Annex C at 32 kHz: 1280 PCM bytes (640 samples) encode to 60, 80 or
// 120 bytes at 24000, 32000 or 48000 bit/s. Received words come high byte first.
#pragma once

#include "codec/audio/audio_decoder_control.h"
#include "codec/audio/audio_encoder_control.h"

inline constexpr uint32_t kG7221cFramePcmBytes = 1280;
inline constexpr uint32_t kG7221cMaxFrameBytes = 120;

class G7221cEncoderControl : public AudioEncoderControl {
public:
    ~G7221cEncoderControl() override;
    void Uninit() override;
    int Encode(const short* pcm, uint32_t pcmBytes, char* out, int* outBytes) override;
    uint32_t FrameBytes() const override { return kG7221cFramePcmBytes; }
};

class G7221cDecoderControl : public AudioDecoderControl {
public:
    ~G7221cDecoderControl() override;
    int Decode(const char* data, uint32_t bytes, short* pcm, int* pcmBytes) override;

    // A decoder at params' bit rate, or null when params is null or the library
    // refuses the rate.
    static G7221cDecoderControl* Create(const AudioCodecParams* params);

private:
    explicit G7221cDecoderControl(uint32_t frameBytes) : m_frameBytes(frameBytes) {}

    // Bytes of one frame at the decoder's bit rate; a decode takes a whole
    // fraction of it.
    uint32_t m_frameBytes;
};
