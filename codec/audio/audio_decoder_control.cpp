#include "codec/audio/audio_decoder_control.h"

#include "codec/audio/g722_control.h"
#include "codec/audio/g7221c_control.h"
#include "codec/codec_container.h"
#include "libs/g722/g722.h"

#include <new>

int AudioDecoderControl::Create(const AudioCodecParams* params) {
    if (!params || gp_AudioDecoderControl) return -3;
    switch (params->codec) {
    case 1:
        gp_AudioDecoderControl = new (std::nothrow) G722DecoderControl;
        if (!gp_AudioDecoderControl) return -1;
        InitG722Decoder();
        return 0;
    case 2:
        gp_AudioDecoderControl = G7221cDecoderControl::Create(params);
        return gp_AudioDecoderControl ? 0 : -1;
    default:
        return -3;
    }
}
