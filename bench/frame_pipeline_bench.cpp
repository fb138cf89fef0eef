// The frame pipeline against the same work done by hand with libyuv and
// libswscale, alternately on the same frames in one run. Each case reports
// engine_us and by_hand_us per frame, their ratio, and the engine's heap
// allocations per frame (every malloc of the process, C libraries included).
//
// Direct: a 1280x720 camera frame to I420, against libyuv's RGB24ToI420 with
// a negative height. Letterbox: fill, copy, resize, mirror and convert, the
// resize by libswscale one byte plane at a time (libswscale's quick path for
// 8-bit planes, with the rounding the kit's resize has), split and merged by
// libyuv, the scalers made once, as the pipeline keeps its own.
#include "device/capture/camera_capture.h"
#include "device/capture/screen_capture.h"
#include "device/image/frame_pipeline.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "bench/pipeline_by_hand.h"
#include "bench/take_turns.h"
#include "winport/user.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Counts every allocation of the process; glibc's own allocator does the work.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}
std::atomic<long> g_allocations{0};
extern "C" void* malloc(size_t n) {
    ++g_allocations;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
    ++g_allocations;
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
    ++g_allocations;
    return __libc_realloc(p, n);
}
extern "C" void* aligned_alloc(size_t alignment, size_t n) {
    ++g_allocations;
    return __libc_memalign(alignment, n);
}
extern "C" int posix_memalign(void** out, size_t alignment, size_t n) {
    ++g_allocations;
    *out = __libc_memalign(alignment, n);
    return *out ? 0 : 12;
}
#else
std::atomic<long> g_allocations{0};
#endif

namespace {


int DropFrame(uint8_t*, int) { return 0; }


std::vector<uint8_t> MovingFrame(int width, int height, int rowBytes, int phase) {
    std::vector<uint8_t> frame(size_t(rowBytes) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) frame[size_t(y) * rowBytes + x] = uint8_t((x + y * 3 + phase * 7) & 0xFF);
    return frame;
}

void PipelineAgainstByHand(benchmark::State& state, Case c) {
    hostdb::ClearAllSettings();
    InitializeCriticalSection(&g_CameraFrameLock);
    const bool desktop = c.source == FrameSource::Desktop;
    FramePathState* path = desktop ? &g_ScreenFramePath : &g_CameraFramePath;
    MakeFrameBuffers(path, c.targetWidth, c.targetHeight);
    path->resizeLevel = c.level;
    if (desktop) winport::SetDisplayMode(DWORD(c.width), DWORD(c.height));
    const int rowBytes = desktop ? c.width * 3 + c.width % 4 : c.width * 3;
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 4; ++i) frames.push_back(MovingFrame(c.width, c.height, rowBytes, i));
    ByHand byHand(c);
    void* sink = reinterpret_cast<void*>(&DropFrame);
    auto engine = [&](std::vector<uint8_t>& frame) {
        return desktop ? CScreenCapture::OnScreenFrame(frame.data(), LONG(frame.size()), sink)
                       : CCameraCapture::OnCameraFrame(frame.data(), LONG(frame.size()), sink);
    };
    if (engine(frames[0]) != 0) state.SkipWithError("the pipeline dropped the frame");
    byHand.Run(frames[0], rowBytes);

    double engineUs = 0, byHandUs = 0;
    long allocations = 0;
    size_t next = 0;
    std::vector<uint8_t>* frame = &frames[0];
    TakeTurns(
        state,
        [&] {
            const long before = g_allocations;
            engine(*frame);
            allocations += g_allocations - before;
        },
        [&] { byHand.Run(*frame, rowBytes); }, &engineUs, &byHandUs,
        [&] {
            frame = &frames[next];
            next = (next + 1) % frames.size();
        });
    const double n = double(state.iterations());
    state.counters["engine_us"] = engineUs / n;
    state.counters["by_hand_us"] = byHandUs / n;
    state.counters["allocations/frame"] = double(allocations) / n;
    FreeFrameBuffers(path);
    DeleteCriticalSection(&g_CameraFrameLock);
    winport::SetDisplayMode(1920, 1080);
}

}  // namespace

BENCHMARK_CAPTURE(PipelineAgainstByHand, Direct_Camera_1280x720, Case{FrameSource::Camera, 1280, 720, 1280, 720, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PipelineAgainstByHand, Letterbox_Camera_640x480_to_1280x720,
                  Case{FrameSource::Camera, 640, 480, 1280, 720, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PipelineAgainstByHand, Resize_Desktop_1920x1080_to_1280x720,
                  Case{FrameSource::Desktop, 1920, 1080, 1280, 720, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PipelineAgainstByHand, Letterbox_Desktop_1366x768_to_1280x720,
                  Case{FrameSource::Desktop, 1366, 768, 1280, 720, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PipelineAgainstByHand, Super_Camera_1280x720_to_768x432,
                  Case{FrameSource::Camera, 1280, 720, 768, 432, 8})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
