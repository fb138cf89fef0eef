// One 1280x720 camera frame from its delivery at the grabber to the host's
// encoded-video callback (frame pipeline and encoder together), at 1280x720
// (the camera's size: no resize) and at 768x432 (resized), alternately in
// one run with the same work by hand: the pipeline's steps with libyuv and
// libswscale, then the encoder core (x264 with the engine's parameters) on
// the picture. latency_us is the engine's time from delivery to the
// callback. The encoders code their slices on sliced threads, so all of a
// frame's work is done in its turn.
#include "bench/pipeline_by_hand.h"
#include "bench/take_turns.h"
#include "codec/codec_container.h"
#include "codec/video_encoding_path.h"
#include "components/component_classes.h"
#include "device/capture/camera_capture.h"
#include "device/image/frame_path_state.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/codec/camera_record.h"
#include "tests/components/h264_test_stream.h"
#include "winport/kernel.h"
#include "winport/sim/test_pattern.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 30;
constexpr uint32_t kRateKbps = 2000;

// Camera frames as the grabber delivers them: RGB24 rows bottom-up.
std::vector<std::vector<BYTE>> CameraFrames(int width, int height) {
    std::vector<std::vector<BYTE>> frames;
    for (int i = 0; i < kFrames; ++i) {
        std::vector<BYTE> frame(size_t(width) * height * 3);
        winport::sim::DrawTestPattern(MEDIASUBTYPE_RGB24, width, height, i, frame.data(), frame.size());
        frames.push_back(std::move(frame));
    }
    return frames;
}

Clock::time_point g_delivered;
double g_latencyUs = 0;
int ORVANE_CALL TakeUnit(const void*, int) {
    g_latencyUs += std::chrono::duration<double, std::micro>(Clock::now() - g_delivered).count();
    return 0;
}

void DeliveryToCallbackAgainstByHand(benchmark::State& state, int targetWidth, int targetHeight) {
    hostdb::ClearAllSettings();
    hostdb::LogCapture quiet;
    CodecCont_initCriticalSections();
    CodecCont_init();
    RegisterComponentClasses();
    CoInitialize(nullptr);
    InitializeCriticalSection(&g_CameraFrameLock);
    MakeFrameBuffers(&g_CameraFramePath, targetWidth, targetHeight);
    g_CameraFramePath.resizeLevel = 2;
    VideoEncodeParams p =
        video_encoding_test::CameraRecord(targetWidth, targetHeight, kRateKbps * 1000, 66, TakeUnit);
    if (CodecCont_openVideoEncoder(&p) != 0) state.SkipWithError("encoder did not open");

    ByHand pipeline(Case{FrameSource::Camera, 1280, 720, targetWidth, targetHeight, 2});
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    h264test::StreamSetup s;
    s.width = targetWidth;
    s.height = targetHeight;
    s.profile = 66;
    s.kbps = 1931;  // the ES rate of 2000 kbit/s over 1400-byte packets
    s.threads = static_cast<int>(info.dwNumberOfProcessors);
    H264EncoderCore encoder([](const uint8_t*, size_t, bool) {});
    if (h264test::Configure(encoder, s) != S_OK) state.SkipWithError("core did not open");

    auto frames = CameraFrames(1280, 720);
    auto sink = reinterpret_cast<void*>(&CodecCont_encodeCameraVideo);
    g_latencyUs = 0;
    size_t next = 0;
    std::vector<BYTE>* frame = &frames[0];
    double engineUs = 0, byHandUs = 0;
    TakeTurns(
        state,
        [&] {
            g_delivered = Clock::now();
            CCameraCapture::OnCameraFrame(frame->data(), LONG(frame->size()), sink);
        },
        [&] {
            pipeline.Run(*frame, 1280 * 3);
            encoder.Encode(pipeline.Yuv().data(), pipeline.Yuv().size());
        },
        &engineUs, &byHandUs,
        [&] {
            frame = &frames[next];
            next = (next + 1) % frames.size();
        });
    const double n = double(state.iterations());
    state.counters["engine_us"] = engineUs / n;
    state.counters["by_hand_us"] = byHandUs / n;
    state.counters["latency_us"] = g_latencyUs / n;
    CodecCont_closeVideoEncoder();
    FreeFrameBuffers(&g_CameraFramePath);
    DeleteCriticalSection(&g_CameraFrameLock);
    CoUninitialize();
    CodecCont_uninit();
    CodecCont_deleteCriticalSections();
}

void BM_CameraFrameToCallback_1280x720(benchmark::State& state) { DeliveryToCallbackAgainstByHand(state, 1280, 720); }
void BM_CameraFrameToCallback_768x432(benchmark::State& state) { DeliveryToCallbackAgainstByHand(state, 768, 432); }

}  // namespace

BENCHMARK(BM_CameraFrameToCallback_1280x720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraFrameToCallback_768x432)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
