// The echo canceller in a call, beside SpeexDSP alone: for each condition of
// the network, the room and the devices, the engine's attenuation of the
// echo (after 2 s, its worst second, the near end kept in double talk) and
// SpeexDSP's on the same microphone signal with the reference aligned by
// hand (what the loudspeaker played over each captured frame), and seconds
// 2 and 3 alone. Real speech where espeak-ng (far end) and flite (near end)
// are installed. The office room is also run with the demo's filter (the
// room's 200 ms) and with the far end's voice starting a few ms later: what
// the first seconds give moves with where the 20 ms frames fall in the voice,
// for SpeexDSP alone as much as for the engine. Then the cost of one 20 ms
// capture frame with every feature on.
#include "device/audio/speex_processor.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/device/audio/echo_call.h"
#include "tests/device/audio/echo_scene.h"
#include "tests/support/synthetic_speech.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint32_t kAllFeatures =
    kSpeexEchoCancel | kSpeexNoiseSuppress | kSpeexAutoGain | kSpeexDereverb | kSpeexVoiceDetect;
constexpr double kSeconds = 10.0;
constexpr double kConvergedFrom = 4.0;

// The voice scaled to a peak of `peak`.
std::vector<short> Voice(const char* tool, const char* text, int rate, double pitch, uint32_t seed, double peak) {
    std::vector<short> voice;
    const size_t samples = size_t(kSeconds * rate);
    if (!synthetic_speech::Speak(tool, text, rate, samples, &voice)) {
        for (float v : echo_scene::SpeechLike(rate, int(samples), pitch, seed)) voice.push_back(echo_scene::ToSample(v * 8000.0));
    }
    return echo_scene::Scaled(voice, peak);
}

// The far end starts `ms` later: the same voice in other 20 ms frames.
void LaterVoice(echo_call::Conditions& c, int ms) {
    c.far.insert(c.far.begin(), size_t(c.rate / 1000 * ms), short(0));
    c.far.resize(c.far.size() - size_t(c.rate / 1000 * ms));
}

struct Row {
    const char* name;
    void (*apply)(echo_call::Conditions&);
};

const Row kRows[] = {
    {"office_room", [](echo_call::Conditions&) {}},
    {"underflow_near_2s", [](echo_call::Conditions& c) { c.stallAtMs = 1900, c.stallMs = 300; }},
    {"bursts_of_5", [](echo_call::Conditions& c) { c.burst = 5; }},
    {"jitter_10ms", [](echo_call::Conditions& c) { c.jitterMs = 10; }},
    {"reverb_400ms_full_level", [](echo_call::Conditions& c) { c.room = Reverberant(400.0, 1.0); }},
    {"direct_path_only", [](echo_call::Conditions& c) { c.room = {{1.5, 0.5}}; }},
    {"drift_10ppm", [](echo_call::Conditions& c) { c.driftPpm = 10.0; }},
    {"drift_50ppm", [](echo_call::Conditions& c) { c.driftPpm = 50.0; }},
    // A loudspeaker and a microphone that times its frames on one crystal 250 ppm fast.
    {"one_crystal_250ppm_timed_microphone",
     [](echo_call::Conditions& c) {
         c.driftPpm = 250.0, c.microphoneHz = c.rate + c.rate / 4000, c.microphoneTimed = true;
     }},
    {"office_filter_200ms", [](echo_call::Conditions& c) { c.filterMs = 200; }},
    {"office_200ms_voice_5ms_on", [](echo_call::Conditions& c) { c.filterMs = 200, LaterVoice(c, 5); }},
    {"office_200ms_voice_10ms_on", [](echo_call::Conditions& c) { c.filterMs = 200, LaterVoice(c, 10); }},
    {"office_200ms_voice_15ms_on", [](echo_call::Conditions& c) { c.filterMs = 200, LaterVoice(c, 15); }},
};

void BM_CallBesideRawSpeex(benchmark::State& state) {
    const Row& row = kRows[state.range(0)];
    hostdb::LogCapture quiet;
    echo_call::Conditions c;
    c.far = Voice("espeak-ng", synthetic_speech::kFarText, c.rate, 120.0, 11, 16000.0);
    c.near = Voice("flite", synthetic_speech::kNearText, c.rate, 210.0, 23, 8000.0);
    c.seconds = kSeconds;
    c.readDelayMs = nullptr;
    row.apply(c);
    echo_call::Figures engine, raw;
    for (auto _ : state) {
        echo_call::Call call = echo_call::Run(c);
        engine = echo_call::Measure(call, call.sent);
        raw = echo_call::Measure(call, echo_call::RawSpeex(call, c.flags, c.filterMs));
    }
    state.counters["engine_dB"] = engine.afterTwoSecondsDb;
    state.counters["raw_dB"] = raw.afterTwoSecondsDb;
    state.counters["engine_worst_s_dB"] = engine.worstSecondDb;
    state.counters["raw_worst_s_dB"] = raw.worstSecondDb;
    state.counters["engine_near_dB"] = engine.nearKeptDb;
    state.counters["raw_near_dB"] = raw.nearKeptDb;
    std::printf("%-27s engine %5.1f / %5.1f / %+4.1f dB (s2 %4.1f, s3 %4.1f)   raw SpeexDSP aligned %5.1f / %5.1f / %+4.1f dB "
                "(s2 %4.1f, s3 %4.1f)\n",
                row.name, engine.afterTwoSecondsDb, engine.worstSecondDb, engine.nearKeptDb, engine.perSecondDb[2],
                engine.perSecondDb[3], raw.afterTwoSecondsDb, raw.worstSecondDb, raw.nearKeptDb, raw.perSecondDb[2],
                raw.perSecondDb[3]);
}

BENCHMARK(BM_CallBesideRawSpeex)->DenseRange(0, int(std::size(kRows)) - 1)->Iterations(1)->Unit(benchmark::kMillisecond);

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
