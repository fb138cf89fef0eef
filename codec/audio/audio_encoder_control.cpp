/*
 * Makes the one encoder object for the codec in params and starts the codec library it stands on,
 * refusing while an encoder already exists.
 */
#include "codec/audio/audio_encoder_control.h"

#include "codec/audio/g722_control.h"
#include "codec/audio/g7221c_control.h"
#include "codec/codec_container.h"
#include "libs/g722/g722.h"
#include "libs/g7221c/g7221c.h"

#include <new>

int AudioEncoderControl::Create(const AudioCodecParams* params) {
    if (!params || gp_AudioEncoderControl) return -3;
    switch (params->codec) {
    case 1:
        gp_AudioEncoderControl = new (std::nothrow) G722EncoderControl;
        if (!gp_AudioEncoderControl) return -1;
        InitG722Encoder();
        return 0;
    case 2:
        // The library starts first because it can refuse the bit rate. Without an object no
        // destructor would stop it, hence the explicit stop below.
        if (InitG7221cEncoder(params->bitRate) != 0) return -1;
        gp_AudioEncoderControl = new (std::nothrow) G7221cEncoderControl;
        if (!gp_AudioEncoderControl) {
            UninitG7221cEncoder();
            return -1;
        }
        return 0;
    default:
        return -3;
    }
}
