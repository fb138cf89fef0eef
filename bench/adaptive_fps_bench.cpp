// The frame-rate adaptation's per-frame decision beside the one counter read
// it makes, and its 100 ms processor sample beside the PDH calls and the
// /proc/stat read underneath. allocs_per_frame and counter_reads_per_frame
// come from a counting operator new and a counting clock; the allocations
// are the counters line's, one log call per 30 s of frames.
#include "codec/video/h264_encoder_control.h"

#include "libs/hostdb/hostdb_test_api.h"
#include "winport/kernel.h"
#include "winport/pdh.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

std::atomic<uint64_t> g_allocations{0};

// Moves by a fixed step at every read, and counts the reads.
class SteppingClock : public winport::Clock {
public:
    explicit SteppingClock(int64_t step) : step_(step) {}
    bool HasPerformanceCounter() override { return true; }
    int64_t PerformanceFrequency() override { return 1000000000; }
    int64_t PerformanceCounter() override {
        ++reads;
        return now_ += step_;
    }
    uint32_t TimerMs() override { return static_cast<uint32_t>(now_ / 1000000); }
    uint64_t reads = 0;

private:
    int64_t step_;
    int64_t now_ = 1000000000000;
};

// An encoder control with the adaptation on, at `fps` (0: no rate limit).
std::unique_ptr<H264EncoderControl> MakeControl(uint32_t fps) {
    hostdb::ClearAllSettings();
    hostdb::SetSetting("//Device/Video/AdaptiveFPS_FLAG", "1");
    hostdb::SetSetting("//Device/Video/AdaptiveFPS_MINFPS", "15");
    hostdb::SetSetting("//Device/Video/MaxFps", "30");
    VideoEncoderSettings s{};
    s.profile = 100;
    s.level = 31;
    s.fps = fps;
    s.sourceKind = 1;
    return std::make_unique<H264EncoderControl>(&s);
}

void RunDecisions(benchmark::State& state, int64_t stepNs) {
    hostdb::LogCapture quiet;
    SteppingClock clock(stepNs);
    winport::SetClock(&clock);
    {
        auto control = MakeControl(0);
        bool discard = false;
        control->CheckDiscardFrame(&discard);
        uint64_t readsBefore = clock.reads, allocationsBefore = g_allocations;
        for (auto _ : state) {
            control->CheckDiscardFrame(&discard);
            benchmark::DoNotOptimize(discard);
        }
        double frames = static_cast<double>(state.iterations());
        state.counters["counter_reads_per_frame"] = static_cast<double>(clock.reads - readsBefore) / frames;
        state.counters["allocs_per_frame"] = static_cast<double>(g_allocations - allocationsBefore) / frames;
    }
    winport::SetClock(nullptr);
}

// Frames 1 us apart: a processor sample every 100000 frames.
void BM_CheckDiscardFrame(benchmark::State& state) { RunDecisions(state, 1000); }

// Frames 100 ms apart: every frame takes the processor sample.
void BM_CheckDiscardFrameWithSample(benchmark::State& state) { RunDecisions(state, 100000000); }

// The one counter read of a frame, on the same clock.
void BM_QueryPerformanceCounter(benchmark::State& state) {
    SteppingClock clock(1000);
    winport::SetClock(&clock);
    LARGE_INTEGER counter;
    for (auto _ : state) {
        QueryPerformanceCounter(&counter);
        benchmark::DoNotOptimize(counter);
    }
    winport::SetClock(nullptr);
}

void BM_PdhCollectAndRead(benchmark::State& state) {
    PDH_HQUERY query = nullptr;
    PDH_HCOUNTER counter = nullptr;
    PdhOpenQueryW(nullptr, 0, &query);
    PdhAddCounterW(query, L"\\Processor(_Total)\\% Processor Time", 0, &counter);
    PDH_FMT_COUNTERVALUE value{};
    for (auto _ : state) {
        PdhCollectQueryData(query);
        PdhGetFormattedCounterValue(counter, PDH_FMT_LONG, nullptr, &value);
        benchmark::DoNotOptimize(value);
    }
    PdhCloseQuery(query);
}

void BM_ProcStatRead(benchmark::State& state) {
    for (auto _ : state) {
        FILE* file = std::fopen("/proc/stat", "r");
        unsigned long long user = 0, nice = 0, system = 0, idle = 0;
        int fields = std::fscanf(file, "cpu %llu %llu %llu %llu", &user, &nice, &system, &idle);
        std::fclose(file);
        benchmark::DoNotOptimize(fields);
        benchmark::DoNotOptimize(idle);
    }
}

}  // namespace

// The counting operator new hands out malloc's blocks, so its delete frees them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK(BM_QueryPerformanceCounter);
BENCHMARK(BM_CheckDiscardFrame);
BENCHMARK(BM_ProcStatRead);
BENCHMARK(BM_PdhCollectAndRead);
BENCHMARK(BM_CheckDiscardFrameWithSample);
BENCHMARK_MAIN();
