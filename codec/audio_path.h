// Codec control's audio path: the one audio encoder and the one audio decoder,
// the host's encoded-audio callback and the decoded-audio sink beside them.
#pragma once

#include "api/orvane.h"

bool CodecCont_isAudioEncoderOpen();

// 0 opened; -1 the codec library refused the bit rate; -3 null record, unknown
// codec, or another thread opened an encoder in between. An open encoder is
// closed first.
int CodecCont_openAudioEncoder(const AudioCodecParams* params);
int CodecCont_closeAudioEncoder();
// The engine's PCMFrameSink: encodes one frame and hands it to the host's
// callback with g_AudioEncoderControlLock held. 0; -1 the frame failed; -2 no
// encoder; -3 null pcm.
int ORVANE_CALL CodecCont_encodeAudio(short* pcm, int bytes);
// Encodes one frame of silence of the open encoder's own frame size, as
// CodecCont_encodeAudio; -2 without an encoder.
int CodecCont_encodeSilence();

// As CodecCont_openAudioEncoder, and records the received-audio figures.
int CodecCont_openAudioDecoder(const AudioCodecParams* params);
int CodecCont_closeAudioDecoder();
// Decodes one received unit and hands the PCM to the decoded-audio sink with
// g_AudioDecoderControlLock held; null data only asks the sink to check its
// buffer. 0; -1 the unit failed; -2 no decoder; -3 null data without a sink.
int CodecCont_decodeAudio(const void* data, int length);
