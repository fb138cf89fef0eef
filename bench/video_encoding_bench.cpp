// One 1280x720 picture from the frame sink to the host's callback through
// the encoder graph, at profile 66 (the record's plain parameters) and at
// profile 100, alternately in one run with the x264 core alone with the same
// parameters on the same pictures: the difference is the graph's overhead.
// latency_us is the time from handing the picture in to its unit reaching
// the callback. The encoders code their slices on sliced threads, so all of
// a picture's work is done in its turn.
#include "bench/take_turns.h"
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

void FrameSinkToCallbackAgainstCoreAlone(benchmark::State& state, uint8_t profile) {
    hostdb::ClearAllSettings();
    hostdb::LogCapture quiet;
    CodecCont_initCriticalSections();
    CodecCont_init();
    RegisterComponentClasses();
    CoInitialize(nullptr);
    VideoEncodeParams p = video_encoding_test::CameraRecord(1280, 720, kRateKbps * 1000, profile, TakeUnit);
    if (CodecCont_openVideoEncoder(&p) != 0) state.SkipWithError("encoder did not open");

    // The core with the parameters the encoder control gives it for the same record.
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    h264test::StreamSetup s;
    s.profile = profile;
    s.kbps = 1931;  // the ES rate of 2000 kbit/s over 1400-byte packets
    s.threads = static_cast<int>(info.dwNumberOfProcessors);
    size_t coreBytes = 0;
    H264EncoderCore encoder([&](const uint8_t*, size_t length, bool) { coreBytes += length; });
    if (h264test::Configure(encoder, s) != S_OK) state.SkipWithError("core did not open");

    g_latencyUs = 0;
    g_bytes = 0;
    size_t next = 0;
    std::vector<uint8_t>* picture = nullptr;
    long allocations = 0;
    double engineUs = 0, coreUs = 0;
    TakeTurns(
        state,
        [&] {
            allocation_counter::Count count;
            g_handedIn = Clock::now();
            CodecCont_encodeCameraVideo(picture->data(), static_cast<int>(picture->size()));
            allocations += count.Stop();
        },
        [&] { encoder.Encode(picture->data(), picture->size()); }, &engineUs, &coreUs,
        [&] {
            picture = const_cast<std::vector<uint8_t>*>(&Pictures()[next]);
            next = (next + 1) % Pictures().size();
        });
    const double n = double(state.iterations());
    state.counters["allocations_per_picture"] = double(allocations) / n;
    state.counters["engine_us"] = engineUs / n;
    state.counters["by_hand_us"] = coreUs / n;
    state.counters["latency_us"] = g_latencyUs / n;
    state.counters["engine_bytes_per_picture"] = static_cast<double>(g_bytes) / n;
    state.counters["by_hand_bytes_per_picture"] = static_cast<double>(coreBytes) / n;
    CodecCont_closeVideoEncoder();
    CoUninitialize();
    CodecCont_uninit();
    CodecCont_deleteCriticalSections();
}

void BM_FrameSinkToCallback_Profile66_720p(benchmark::State& state) { FrameSinkToCallbackAgainstCoreAlone(state, 66); }
void BM_FrameSinkToCallback_Profile100_720p(benchmark::State& state) {
    FrameSinkToCallbackAgainstCoreAlone(state, 100);
}

}  // namespace

BENCHMARK(BM_FrameSinkToCallback_Profile66_720p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameSinkToCallback_Profile100_720p)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
