// One 1280x720 YUYV picture of a Video4Linux2 camera, from the driver's
// mapped buffer to the planar 4:2:0 picture the encoder takes, as the camera
// path does it on its streaming thread (the picture into the sample, rows
// the device's step apart; the colour converter to RGB24; the frame pipeline:
// mirror and RGB24 to 4:2:0), against libyuv's YUY2ToI420 on the same buffer.
// The two take turns on each iteration; each case reports the ratio of wall
// time, of the calling thread's CPU time and of the whole process's CPU time
// (every thread) of the camera path over libyuv's, and the parts of the
// camera path's wall time: copy_us (into the sample), convert_us (the colour
// converter) and pipeline_us (the frame pipeline).
#include "device/capture/camera_capture.h"
#include "device/image/frame_path_state.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "winport/colour_converter.h"
#include "winport/media_type.h"
#include "winport/v4l2/picture_layout.h"

#include <libyuv.h>
#include <linux/videodev2.h>

#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

namespace {

constexpr int kWidth = 1280, kHeight = 720;

struct Times {
    double wall = 0, thread = 0, process = 0;  // microseconds
};

double Now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

template <class Work>
void Timed(Work& work, Times* total) {
    const double wall = Now(CLOCK_MONOTONIC), thread = Now(CLOCK_THREAD_CPUTIME_ID),
                 process = Now(CLOCK_PROCESS_CPUTIME_ID);
    work();
    total->wall += Now(CLOCK_MONOTONIC) - wall;
    total->thread += Now(CLOCK_THREAD_CPUTIME_ID) - thread;
    total->process += Now(CLOCK_PROCESS_CPUTIME_ID) - process;
}

int DropFrame(uint8_t*, int) { return 0; }

// A driver's buffer: moving YUYV rows `padding` bytes longer than the picture.
std::vector<uint8_t> DriverBuffer(uint32_t bytesPerLine, int phase) {
    std::vector<uint8_t> buffer(size_t(bytesPerLine) * kHeight, 0xEE);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth * 2; ++x) buffer[size_t(y) * bytesPerLine + x] = uint8_t((x + y * 3 + phase * 7) & 0xFF);
    return buffer;
}

void CameraPathAgainstLibyuv(benchmark::State& state, uint32_t padding) {
    hostdb::ClearAllSettings();
    InitializeCriticalSection(&g_CameraFrameLock);
    MakeFrameBuffers(&g_CameraFramePath, kWidth, kHeight);
    const winport::v4l2::DeviceLayout layout{V4L2_PIX_FMT_YUYV, kWidth, kHeight, kWidth * 2 + padding,
                                             (kWidth * 2 + padding) * kHeight};
    std::vector<std::vector<uint8_t>> buffers;
    for (int i = 0; i < 4; ++i) buffers.push_back(DriverBuffer(layout.bytesPerLine, i));
    std::vector<uint8_t> sample(winport::ImageBytes(MEDIASUBTYPE_YUY2, kWidth, kHeight));
    const int rgbStride = kWidth * 3;
    std::vector<uint8_t> rgb(size_t(rgbStride) * kHeight);
    std::vector<uint8_t> i420(size_t(kWidth) * kHeight * 3 / 2);
    void* sink = reinterpret_cast<void*>(&DropFrame);
    const std::vector<uint8_t>* buffer = &buffers[0];
    bool ok = true;
    double copyUs = 0, convertUs = 0, pipelineUs = 0;
    auto engine = [&] {
        const double start = Now(CLOCK_MONOTONIC);
        ok &= winport::v4l2::CopyPicture(layout, buffer->data(), buffer->size(), MEDIASUBTYPE_YUY2, false,
                                         sample.data(), sample.size()) == sample.size();
        const double copied = Now(CLOCK_MONOTONIC);
        ok &= winport::ConvertToRgb24(MEDIASUBTYPE_YUY2, sample.data(), kWidth, kHeight, rgb.data(), rgbStride);
        const double converted = Now(CLOCK_MONOTONIC);
        ok &= CCameraCapture::OnCameraFrame(rgb.data(), LONG(rgb.size()), sink) == 0;
        copyUs += copied - start;
        convertUs += converted - copied;
        pipelineUs += Now(CLOCK_MONOTONIC) - converted;
    };
    auto byLibyuv = [&] {
        uint8_t* y = i420.data();
        uint8_t* u = y + kWidth * kHeight;
        uint8_t* v = u + kWidth * kHeight / 4;
        libyuv::YUY2ToI420(buffer->data(), int(layout.bytesPerLine), y, kWidth, u, kWidth / 2, v, kWidth / 2, kWidth,
                           kHeight);
    };
    Times engineTimes, libyuvTimes;
    bool engineFirst = true;
    size_t next = 0;
    for (auto _ : state) {
        buffer = &buffers[next];
        next = (next + 1) % buffers.size();
        if (engineFirst) Timed(engine, &engineTimes), Timed(byLibyuv, &libyuvTimes);
        else Timed(byLibyuv, &libyuvTimes), Timed(engine, &engineTimes);
        engineFirst = !engineFirst;
    }
    if (!ok) state.SkipWithError("the camera path dropped a picture");
    const double n = double(state.iterations());
    state.counters["engine_us"] = engineTimes.wall / n;
    state.counters["libyuv_us"] = libyuvTimes.wall / n;
    state.counters["copy_us"] = copyUs / n;
    state.counters["convert_us"] = convertUs / n;
    state.counters["pipeline_us"] = pipelineUs / n;
    state.counters["wall_ratio"] = engineTimes.wall / libyuvTimes.wall;
    state.counters["thread_cpu_ratio"] = engineTimes.thread / libyuvTimes.thread;
    state.counters["process_cpu_ratio"] = engineTimes.process / libyuvTimes.process;
    FreeFrameBuffers(&g_CameraFramePath);
    DeleteCriticalSection(&g_CameraFrameLock);
}

}  // namespace

BENCHMARK_CAPTURE(CameraPathAgainstLibyuv, Yuyv_1280x720, 0u)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CameraPathAgainstLibyuv, Yuyv_1280x720_RowsPadded64, 64u)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
