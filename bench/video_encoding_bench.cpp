// One 1280x720 picture from the frame sink to the host's callback through
// the encoder graph, at profile 66 (the record's plain parameters) and at
// profile 100, beside the x264 core alone with the same parameters on the
// same pictures: the difference is the graph's overhead. latency_us is the
// time from handing the picture in to its unit reaching the callback.
#include "bench/ratio_reporter.h"
#include "codec/codec_container.h"
#include "codec/video_encoding_path.h"
#include "components/component_classes.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/codec/camera_record.h"
#include "tests/components/allocation_counter.h"
#include "tests/components/h264_test_stream.h"
#include "winport/kernel.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPictures = 30;
constexpr uint32_t kRateKbps = 2000;

const std::vector<std::vector<uint8_t>>& Pictures() {
    static const auto* pictures = [] {
        auto* p = new std::vector<std::vector<uint8_t>>;
        for (int i = 0; i < kPictures; ++i) p->push_back(h264test::MovingPicture(1280, 720, i));
        return p;
    }();
    return *pictures;
}

Clock::time_point g_handedIn;
double g_latencyUs = 0;
size_t g_bytes = 0;

int ORVANE_CALL TakeUnit(const void*, int length) {
    g_latencyUs += std::chrono::duration<double, std::micro>(Clock::now() - g_handedIn).count();
    g_bytes += static_cast<size_t>(length);
    return 0;
}

void FrameSinkToCallback(benchmark::State& state, uint8_t profile) {
    hostdb::ClearAllSettings();
    hostdb::LogCapture quiet;
    CodecCont_initCriticalSections();
    CodecCont_init();
    RegisterComponentClasses();
    CoInitialize(nullptr);
    VideoEncodeParams p = video_encoding_test::CameraRecord(1280, 720, kRateKbps * 1000, profile, TakeUnit);
    if (CodecCont_openVideoEncoder(&p) != 0) state.SkipWithError("encoder did not open");
    g_latencyUs = 0;
    g_bytes = 0;
    size_t next = 0;
    allocation_counter::Count count;
    for (auto _ : state) {
        std::vector<uint8_t>& picture = const_cast<std::vector<uint8_t>&>(Pictures()[next]);
        g_handedIn = Clock::now();
        CodecCont_encodeCameraVideo(picture.data(), static_cast<int>(picture.size()));
        next = (next + 1) % Pictures().size();
    }
    state.counters["allocations_per_picture"] = static_cast<double>(count.Stop()) / state.iterations();
    state.counters["latency_us"] = g_latencyUs / state.iterations();
    state.counters["bytes_per_picture"] = static_cast<double>(g_bytes) / state.iterations();
    CodecCont_closeVideoEncoder();
    CoUninitialize();
    CodecCont_uninit();
    CodecCont_deleteCriticalSections();
}

// The core with the parameters the encoder control gives it for the same record.
void CoreAlone(benchmark::State& state, int profile) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    h264test::StreamSetup s;
    s.profile = profile;
    s.kbps = 1931;  // the ES rate of 2000 kbit/s over 1400-byte packets
    s.threads = static_cast<int>(info.dwNumberOfProcessors);
    size_t bytes = 0;
    H264EncoderCore encoder([&](const uint8_t*, size_t length, bool) { bytes += length; });
    if (h264test::Configure(encoder, s) != S_OK) state.SkipWithError("core did not open");
    size_t next = 0;
    allocation_counter::Count count;
    for (auto _ : state) {
        encoder.Encode(Pictures()[next].data(), Pictures()[next].size());
        next = (next + 1) % Pictures().size();
    }
    state.counters["allocations_per_picture"] = static_cast<double>(count.Stop()) / state.iterations();
    state.counters["bytes_per_picture"] = static_cast<double>(bytes) / state.iterations();
}

void BM_FrameSinkToCallback_Profile66_720p(benchmark::State& state) { FrameSinkToCallback(state, 66); }
void BM_FrameSinkToCallback_Profile100_720p(benchmark::State& state) { FrameSinkToCallback(state, 100); }
void BM_CoreAlone_Profile66_720p(benchmark::State& state) { CoreAlone(state, 66); }
void BM_CoreAlone_Profile100_720p(benchmark::State& state) { CoreAlone(state, 100); }

}  // namespace

BENCHMARK(BM_FrameSinkToCallback_Profile66_720p)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreAlone_Profile66_720p)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameSinkToCallback_Profile100_720p)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreAlone_Profile100_720p)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The CPU time is the process's: x264's threads included.
    RatioReporter reporter({{"BM_FrameSinkToCallback_Profile66_720p/process_time", "BM_CoreAlone_Profile66_720p/process_time"},
                            {"BM_FrameSinkToCallback_Profile100_720p/process_time",
                             "BM_CoreAlone_Profile100_720p/process_time"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
