#include "codec/audio_path.h"

#include "codec/audio/audio_decoder_control.h"
#include "codec/audio/audio_encoder_control.h"
#include "codec/codec_container.h"

namespace {

// The statistics code of a received codec: 2 is G.722.1 Annex C at 48 kbit/s.
int32_t ReceivedAudioCode(const AudioCodecParams& params) {
    if (params.codec != 2) return 1;
    return params.bitRate == 48000 ? 2 : 3;
}

int EncodeAudioLocked(short* pcm, int bytes) {
    if (!gp_AudioEncoderControl) return -2;
    int outBytes = 0;
    char* out = reinterpret_cast<char*>(g_EncodedAudioBuffer);
    if (gp_AudioEncoderControl->Encode(pcm, uint32_t(bytes), out, &outBytes) != 0) return -1;
    if (g_EncodedAudioCallback) g_EncodedAudioCallback(out, outBytes);
    return 0;
}

int DecodeAudioLocked(const void* data, int length) {
    if (!data) {
        if (!g_DecodedAudioSink) return -3;
        g_DecodedAudioSink(nullptr, length);
        return 0;
    }
    if (!gp_AudioDecoderControl) return -2;
    int pcmBytes = 0;
    short* pcm = reinterpret_cast<short*>(g_DecodedAudioBuffer);
    if (gp_AudioDecoderControl->Decode(static_cast<const char*>(data), uint32_t(length), pcm, &pcmBytes) != 0)
        return -1;
    if (g_DecodedAudioSink) g_DecodedAudioSink(pcm, pcmBytes);
    return 0;
}

}  // namespace

bool CodecCont_isAudioEncoderOpen() {
    EnterCriticalSection(&g_AudioEncoderControlLock);
    bool open = gp_AudioEncoderControl != nullptr;
    LeaveCriticalSection(&g_AudioEncoderControlLock);
    return open;
}

int CodecCont_openAudioEncoder(const AudioCodecParams* params) {
    if (!params) return -3;
    EnterCriticalSection(&g_AudioEncoderControlLock);
    if (gp_AudioEncoderControl) {
        LeaveCriticalSection(&g_AudioEncoderControlLock);
        CodecCont_closeAudioEncoder();
        EnterCriticalSection(&g_AudioEncoderControlLock);
    }
    int result = AudioEncoderControl::Create(params);
    if (result == 0) g_EncodedAudioCallback = params->onEncodedAudio;
    LeaveCriticalSection(&g_AudioEncoderControlLock);
    return result;
}

int CodecCont_closeAudioEncoder() {
    EnterCriticalSection(&g_AudioEncoderControlLock);
    AudioEncoderControl* encoder = gp_AudioEncoderControl;
    gp_AudioEncoderControl = nullptr;
    g_EncodedAudioCallback = nullptr;
    LeaveCriticalSection(&g_AudioEncoderControlLock);
    delete encoder;
    return 0;
}

int ORVANE_CALL CodecCont_encodeAudio(short* pcm, int bytes) {
    if (!pcm) return -3;
    EnterCriticalSection(&g_AudioEncoderControlLock);
    int result = EncodeAudioLocked(pcm, bytes);
    LeaveCriticalSection(&g_AudioEncoderControlLock);
    return result;
}

int CodecCont_openAudioDecoder(const AudioCodecParams* params) {
    if (!params) return -3;
    EnterCriticalSection(&g_AudioDecoderControlLock);
    if (gp_AudioDecoderControl) {
        LeaveCriticalSection(&g_AudioDecoderControlLock);
        CodecCont_closeAudioDecoder();
        EnterCriticalSection(&g_AudioDecoderControlLock);
    }
    int result = AudioDecoderControl::Create(params);
    if (result == 0) g_DecodedAudioSink = params->decodedSink;
    LeaveCriticalSection(&g_AudioDecoderControlLock);
    if (result == 0) {
        g_ReceivedAudioBitRate = params->bitRate;
        g_ReceivedAudioCode = ReceivedAudioCode(*params);
    }
    return result;
}

int CodecCont_closeAudioDecoder() {
    EnterCriticalSection(&g_AudioDecoderControlLock);
    AudioDecoderControl* decoder = gp_AudioDecoderControl;
    gp_AudioDecoderControl = nullptr;
    g_DecodedAudioSink = nullptr;
    LeaveCriticalSection(&g_AudioDecoderControlLock);
    delete decoder;
    return 0;
}

int CodecCont_decodeAudio(const void* data, int length) {
    EnterCriticalSection(&g_AudioDecoderControlLock);
    int result = DecodeAudioLocked(data, length);
    LeaveCriticalSection(&g_AudioDecoderControlLock);
    return result;
}
