// The engine as a host sets it up for received video: module loaded, codec
// control initialised, both decoders open into windows of their own. Each
// fuzz input then goes to one decode export, unit by unit.
#pragma once

#include "api/orvane.h"
#include "codec/codec_container.h"
#include "codec/video_decoding_path.h"
#include "components/component_classes.h"
#include "engine/module.h"
#include "fuzz/fuzz_units.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "winport/com.h"
#include "winport/kernel.h"
#include "winport/user.h"

#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
}

namespace video_fuzzing {

inline void SetUpOnce() {
    static const bool done = [] {
        static hostdb::LogCapture quiet;  // the run log and libavcodec's would flood the output
        av_log_set_level(AV_LOG_QUIET);
        winport::SetDebugOutputSink([](const char*) {});  // the decoder's refusals likewise
        DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
        RegisterComponentClasses();
        CoInitialize(nullptr);
        static const int kVideoRecord = 0;
        CodecCont_setRenderWindowParent(winport::CreateHostWindow(320, 180));
        CodecCont_setRenderWindowParentSub(winport::CreateHostWindow(160, 90));
        if (CodecCont_openVideoDecoder(&kVideoRecord) != 0 || CodecCont_openVideoDecoderSub(&kVideoRecord) != 0) {
            std::fprintf(stderr, "the decoders did not open\n");
            std::abort();
        }
        return true;
    }();
    (void)done;
}

inline int Fuzz(int (*decode)(const void*, int), const uint8_t* data, size_t size) {
    SetUpOnce();
    fuzz_units::ForEachUnit(data, size, [decode](const uint8_t* unit, int length) { decode(unit, length); });
    return 0;
}

}  // namespace video_fuzzing
