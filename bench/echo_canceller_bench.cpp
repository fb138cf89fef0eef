// Cost of one 20 ms capture frame through the echo canceller with every
// feature on, beside the echo attenuation that configuration reaches, so a
// tuning change can be judged on both.
#include "device/audio/speex_processor.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/device/audio/echo_scene.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr uint32_t kAllFeatures =
    kSpeexEchoCancel | kSpeexNoiseSuppress | kSpeexAutoGain | kSpeexDereverb | kSpeexVoiceDetect;
constexpr double kSeconds = 10.0;
constexpr double kConvergedFrom = 4.0;

void BM_ProcessCaptureAllFeatures(benchmark::State& state) {
    const int rate = int(state.range(0));
    hostdb::LogCapture quiet;
    // Far end only: double talk would start after the end.
    echo_scene::Scene scene = echo_scene::Make(rate, kSeconds, kSeconds + 1.0, 220);
    const int frame = scene.frameSamples;

    double attenuation = 0.0;
    {
        CSpeexProcessor fresh(kAllFeatures, frame, frame * 10, rate);
        std::vector<short> out = echo_scene::Run(fresh, scene);
        size_t from = size_t(kConvergedFrom * rate);
        attenuation = echo_scene::Db(echo_scene::Energy(scene.echo, from, out.size()) /
                                     echo_scene::Energy(out, from, out.size()));
    }

    CSpeexProcessor processor(kAllFeatures, frame, frame * 10, rate);
    std::vector<short> cell(static_cast<size_t>(frame)), capture(static_cast<size_t>(frame));
    const size_t frames = scene.microphone.size() / size_t(frame);
    size_t index = 0;
    for (auto _ : state) {
        size_t at = index * size_t(frame);
        // Handing over the played block is a copy; it keeps the FIFO fed.
        processor.PutPlayback(cell.data(), scene.farEnd.data() + at, frame * 2);
        std::copy_n(scene.microphone.data() + at, frame, capture.data());
        processor.ProcessCapture(capture.data(), frame * 2);
        benchmark::DoNotOptimize(capture.data());
        index = (index + 1) % frames;
    }
    state.counters["echo_attenuation_dB"] = attenuation;
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ProcessCaptureAllFeatures)->Arg(16000)->Arg(32000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
