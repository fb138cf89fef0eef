// Orvane_decodeAudio: the input's first byte chooses the codec and bit rate
// (G.722, or G.722.1 Annex C at 24, 32 or 48 kbit/s); the rest are received units.
#include "api/orvane.h"
#include "codec/audio_path.h"
#include "codec/codec_container.h"
#include "engine/module.h"
#include "fuzz/fuzz_units.h"
#include "libs/hostdb/hostdb_test_api.h"

#include <cstdio>
#include <cstdlib>

namespace {

int ORVANE_CALL TakePcm(const void*, int) { return 0; }

void OpenDecoder(uint8_t choice) {
    static bool loaded = false;
    static int open = -1;
    if (!loaded) {
        static hostdb::LogCapture quiet;
        DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
        CodecCont_init();
        loaded = true;
    }
    static const int kBitRates[] = {24000, 32000, 48000};
    const int codec = choice % 4 == 0 ? 1 : 2;
    const int bitRate = codec == 1 ? 64000 : kBitRates[choice % 4 - 1];
    if (open == choice % 4) return;
    AudioCodecParams params{};
    params.codec = codec;
    params.bitRate = bitRate;
    params.decodedSink = TakePcm;
    if (CodecCont_openAudioDecoder(&params) != 0) {
        std::fprintf(stderr, "the audio decoder did not open\n");
        std::abort();
    }
    open = choice % 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    OpenDecoder(data[0]);
    fuzz_units::ForEachUnit(data + 1, size - 1, [](const uint8_t* unit, int length) { Orvane_decodeAudio(unit, length); });
    Orvane_decodeAudio(nullptr, 0);  // the sink's buffer check
    return 0;
}
