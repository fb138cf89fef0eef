// Orvane_decodeVideoSub: received units for the sub decoder.
#include "fuzz/video_fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return video_fuzzing::Fuzz(Orvane_decodeVideoSub, data, size);
}
