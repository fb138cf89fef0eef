#include "codec/audio/audio_encoder_control.h"

#include "codec/audio/g722_control.h"
#include "codec/audio/g7221c_control.h"
#include "codec/codec_container.h"
#include "libs/g722/g722.h"
#include "libs/g7221c/g7221c.h"

int AudioEncoderControl::Create(const AudioCodecParams* params) {
    if (!params || gp_AudioEncoderControl) return -3;
    switch (params->codec) {
    case 1:
        gp_AudioEncoderControl = new G722EncoderControl;
        InitG722Encoder();
        return 0;
    case 2:
        if (InitG7221cEncoder(params->bitRate) != 0) return -1;
        gp_AudioEncoderControl = new G7221cEncoderControl;
        return 0;
    default:
        return -3;
    }
}
