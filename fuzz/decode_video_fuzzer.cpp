// Orvane_decodeVideo: received units for the main decoder.
#include "fuzz/video_fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return video_fuzzing::Fuzz(Orvane_decodeVideo, data, size);
}
