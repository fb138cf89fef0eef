#include "api/orvane.h"
#include "codec/audio_path.h"

extern "C" int Orvane_decodeAudio(const void* data, int length) { return CodecCont_decodeAudio(data, length); }
