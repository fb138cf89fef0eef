// Per-unit cost of the receiving video: one unit decoded and drawn into its
// window on the main and on the sub stream, at 1280x720 and at 1920x1080.
#include "codec/video_decoding_path.h"
#include "components/component_classes.h"
#include "engine/module.h"
#include "tests/codec/decoded_video.h"
#include "winport/com.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kPictures = 30;
const int kVideoRecord = 0;

void DecodeMainAndSub(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    std::vector<decoded_video::Unit> stream = decoded_video::EncodeStream(width, height, kPictures);
    HWND mainWindow = winport::CreateHostWindow(1280, 720), subWindow = winport::CreateHostWindow(640, 360);
    CodecCont_setRenderWindowParent(mainWindow);
    CodecCont_setRenderWindowParentSub(subWindow);
    if (stream.size() != kPictures || CodecCont_openVideoDecoder(&kVideoRecord) != 0 ||
        CodecCont_openVideoDecoderSub(&kVideoRecord) != 0) {
        state.SkipWithError("decoders did not open");
        return;
    }
    size_t next = 0, bytes = 0;
    for (auto _ : state) {
        const decoded_video::Unit& unit = stream[next];
        next = (next + 1) % stream.size();  // the stream starts again at its IDR
        benchmark::DoNotOptimize(CodecCont_decodeVideo(unit.data(), int(unit.size())));
        benchmark::DoNotOptimize(CodecCont_decodeVideoSub(unit.data(), int(unit.size())));
        bytes += 2 * unit.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    CodecCont_closeVideoDecoder();
    CodecCont_closeVideoDecoderSub();
    winport::DestroyHostWindow(mainWindow);
    winport::DestroyHostWindow(subWindow);
}

}  // namespace

BENCHMARK(DecodeMainAndSub)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    RegisterComponentClasses();
    CoInitialize(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CoUninitialize();
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    return 0;
}
