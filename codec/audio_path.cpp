/*
 * Opens, closes and runs the single audio encoder and the single audio decoder. Each direction has
 * its own lock, which guards the codec object, its output buffer and the function that receives
 * the output, so no other thread swaps them in the middle of a frame. A frame goes from the caller
 * through the codec object into the buffer and on to that function, all under one hold of the
 * lock.
 */
#include "codec/audio_path.h"

#include "codec/audio/audio_decoder_control.h"
#include "codec/audio/audio_encoder_control.h"
#include "codec/codec_container.h"
#include "platform/host_callback.h"

namespace {

// The statistics code of a received codec: 2 is G.722.1 Annex C at 48 kbit/s.
int32_t ReceivedAudioCode(const AudioCodecParams& params) {
    // For codec 2, 24000 and 32000 bit/s both give 3; another codec gives 1 at whatever rate.
    if (params.codec != 2) return 1;
    return params.bitRate == 48000 ? 2 : 3;
}

// Both directions open alike: an open object is closed first, then the new one
// is made under the lock and its host function published beside it.
template <class Control, class Companion>
int OpenUnderLock(CRITICAL_SECTION* lock, Control*& object, int (*create)(const AudioCodecParams*), int (*close)(),
                  Companion& companion, Companion value, const AudioCodecParams* params) {
    EnterCriticalSection(lock);
    if (object) {
        // close takes the lock itself and deletes the object outside it, so the lock is given up
        // here. Another thread may open in the gap; the encoder's create then answers -3 and that
        // thread's object and callback stay in place.
        LeaveCriticalSection(lock);
        close();
        EnterCriticalSection(lock);
    }
    int result = create(params);
    if (result == 0) companion = value;
    LeaveCriticalSection(lock);
    return result;
}

// The object is taken out under the lock, so a frame in progress finishes
// first, and destroyed outside it.
template <class Control, class Companion>
void CloseUnderLock(CRITICAL_SECTION* lock, Control*& object, Companion& companion) {
    EnterCriticalSection(lock);
    Control* taken = object;
    object = nullptr;
    companion = nullptr;
    LeaveCriticalSection(lock);
    delete taken;
}

// Needs g_AudioEncoderControlLock held. A codec error becomes -1, and so does a stopped codec
// control, whose null buffer makes the encoders answer E_POINTER.
int EncodeAudioLocked(short* pcm, int bytes) {
    if (!gp_AudioEncoderControl) return -2;
    int outBytes = 0;
    char* out = reinterpret_cast<char*>(g_EncodedAudioBuffer);
    if (gp_AudioEncoderControl->Encode(pcm, uint32_t(bytes), out, &outBytes) != 0) return -1;
    // A frame that encoded to nothing is not a packet.
    if (g_EncodedAudioCallback && outBytes > 0) {
        platform::HostCallbackScope inside;
        g_EncodedAudioCallback(out, outBytes);
    }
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
    // A negative length turns into a huge unsigned one, which the G.722 and G.722.1 decoders
    // refuse as over their limit, giving -1.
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
    // Checked here because params->onEncodedAudio is read before create can look at params.
    if (!params) return -3;
    return OpenUnderLock(&g_AudioEncoderControlLock, gp_AudioEncoderControl, AudioEncoderControl::Create,
                         CodecCont_closeAudioEncoder, g_EncodedAudioCallback, params->onEncodedAudio, params);
}

int CodecCont_closeAudioEncoder() {
    CloseUnderLock(&g_AudioEncoderControlLock, gp_AudioEncoderControl, g_EncodedAudioCallback);
    return 0;
}

int ORVANE_CALL CodecCont_encodeAudio(short* pcm, int bytes) {
    if (!pcm) return -3;
    EnterCriticalSection(&g_AudioEncoderControlLock);
    int result = EncodeAudioLocked(pcm, bytes);
    LeaveCriticalSection(&g_AudioEncoderControlLock);
    return result;
}

int CodecCont_encodeSilence() {
    static short silence[kCodecAudioBufferBytes / 2];
    EnterCriticalSection(&g_AudioEncoderControlLock);
    // The frame size is read and used under one hold of the lock, so no encoder with another size
    // can take its place in between. The 1280 bytes of zeros cover both sizes, 640 and 1280.
    int result = gp_AudioEncoderControl ? EncodeAudioLocked(silence, int(gp_AudioEncoderControl->FrameBytes())) : -2;
    LeaveCriticalSection(&g_AudioEncoderControlLock);
    return result;
}

int CodecCont_openAudioDecoder(const AudioCodecParams* params) {
    if (!params) return -3;
    int result = OpenUnderLock(&g_AudioDecoderControlLock, gp_AudioDecoderControl, AudioDecoderControl::Create,
                               CodecCont_closeAudioDecoder, g_DecodedAudioSink, params->decodedSink, params);
    // A failed open leaves the figures of the last decoder that opened. They are atomic because
    // CodecCont_getStatistics reads them without this lock.
    if (result == 0) {
        g_ReceivedAudioBitRate = params->bitRate;
        g_ReceivedAudioCode = ReceivedAudioCode(*params);
    }
    return result;
}

int CodecCont_closeAudioDecoder() {
    CloseUnderLock(&g_AudioDecoderControlLock, gp_AudioDecoderControl, g_DecodedAudioSink);
    return 0;
}

int CodecCont_decodeAudio(const void* data, int length) {
    EnterCriticalSection(&g_AudioDecoderControlLock);
    int result = DecodeAudioLocked(data, length);
    LeaveCriticalSection(&g_AudioDecoderControlLock);
    return result;
}
