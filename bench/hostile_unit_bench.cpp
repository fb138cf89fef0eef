// The slowest received unit: every unit of the fuzz corpus (the kept seeds
// and whatever the fuzzers found) decoded once through the main stream's
// decoding path, the slowest of them found, then timed in turns with a
// normal 1280x720 unit through the sub stream. The ratios (hostile unit
// over normal unit) are TakeTurns' own, of wall time and of every thread's
// CPU; memory_ratio is the resident peak that the corpus pass adds against
// what the 720p decoder holds.
#include "bench/take_turns.h"
#include "codec/video_decoding_path.h"
#include "components/component_classes.h"
#include "engine/module.h"
#include "fuzz/fuzz_units.h"
#include "libs/hostdb/hostdb_test_api.h"
#include "tests/codec/decoded_video.h"
#include "winport/com.h"
#include "winport/kernel.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {

using decoded_video::Unit;
const int kVideoRecord = 0;

// A unit as the fuzz target hands it over: the bytes and the length given
// (0 and -1 for the empty ones).
struct GivenUnit {
    Unit bytes;
    int length;
};

// One fuzz input: its units, in order.
struct Input {
    std::string name;
    std::vector<GivenUnit> units;
};

std::vector<Input> CorpusInputs() {
    std::vector<Input> inputs;
    const std::filesystem::path fuzz(ORVANE_FUZZ_DIR);
    for (const char* folder : {"corpus/decode_video", "regressions/decode_video", "regressions/decode_video_sub"}) {
        if (!std::filesystem::is_directory(fuzz / folder)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(fuzz / folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const Unit bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Input input{entry.path().filename().string(), {}};
            fuzz_units::ForEachUnit(bytes.data(), bytes.size(), [&](const uint8_t* unit, int length) {
                input.units.push_back({Unit(unit, unit + std::max(length, 0)), length});
            });
            inputs.push_back(std::move(input));
        }
    }
    return inputs;
}

double Seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double ResidentMb() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// The resident peak since the last ResetPeak (VmHWM).
double PeakResidentMb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void Decode(int (*decode)(const void*, int), const GivenUnit& unit) {
    static const uint8_t kNothing = 0;
    decode(unit.bytes.empty() ? &kNothing : unit.bytes.data(), unit.length);
}

void Decode(int (*decode)(const void*, int), const Unit& unit) { decode(unit.data(), int(unit.size())); }

void SlowestCorpusUnitAgainst720p(benchmark::State& state) {
    HWND mainWindow = winport::CreateHostWindow(1280, 720), subWindow = winport::CreateHostWindow(1280, 720);
    CodecCont_setRenderWindowParent(mainWindow);
    CodecCont_setRenderWindowParentSub(subWindow);
    const std::vector<Unit> normal = decoded_video::EncodeStream(1280, 720, 30);
    const double before720p = ResidentMb();
    if (normal.empty() || CodecCont_openVideoDecoder(&kVideoRecord) != 0 ||
        CodecCont_openVideoDecoderSub(&kVideoRecord) != 0) {
        state.SkipWithError("the decoders did not open");
        return;
    }
    for (const Unit& unit : normal) Decode(CodecCont_decodeVideoSub, unit);
    const double decoder720pMb = ResidentMb() - before720p;

    // Every corpus unit once, in its input's order, on the main stream.
    const std::vector<Input> inputs = CorpusInputs();
    const double beforeCorpus = ResidentMb();
    ResetPeak();
    size_t slowestInput = 0, slowestUnit = 0, units = 0;
    double slowestSeconds = -1;
    for (size_t i = 0; i < inputs.size(); ++i) {
        for (size_t u = 0; u < inputs[i].units.size(); ++u, ++units) {
            const double t0 = Seconds(CLOCK_MONOTONIC);
            Decode(CodecCont_decodeVideo, inputs[i].units[u]);
            const double took = Seconds(CLOCK_MONOTONIC) - t0;
            if (took > slowestSeconds) slowestSeconds = took, slowestInput = i, slowestUnit = u;
        }
        CodecCont_resetVideoDecoder();  // each input starts from a fresh decoder, as in a fuzz run of its own
    }
    const double corpusPeakMb = PeakResidentMb() - beforeCorpus;
    if (units == 0) {
        state.SkipWithError("no corpus found");
        return;
    }
    const Input& slowest = inputs[slowestInput];
    state.SetLabel(slowest.name + " unit " + std::to_string(slowestUnit) + " of " + std::to_string(units));

    // The slowest unit after the units before it in its input, untimed; the
    // 720p stream runs on unit by unit.
    double hostileUs = 0, normalUs = 0;
    size_t next = 0;
    TakeTurns(
        state, [&] { Decode(CodecCont_decodeVideo, slowest.units[slowestUnit]); },
        [&] {
            Decode(CodecCont_decodeVideoSub, normal[next]);
            next = (next + 1) % normal.size();
        },
        &hostileUs, &normalUs,
        [&] {
            CodecCont_resetVideoDecoder();
            for (size_t u = 0; u < slowestUnit; ++u) Decode(CodecCont_decodeVideo, slowest.units[u]);
        });
    state.counters["memory_ratio"] = decoder720pMb > 0 ? corpusPeakMb / decoder720pMb : 0;
    CodecCont_closeVideoDecoder();
    CodecCont_closeVideoDecoderSub();
    winport::DestroyHostWindow(mainWindow);
    winport::DestroyHostWindow(subWindow);
}

}  // namespace

BENCHMARK(SlowestCorpusUnitAgainst720p)->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    hostdb::LogCapture quiet;  // the corpus fills the log with refusals and libavcodec's complaints
    av_log_set_level(AV_LOG_QUIET);
    winport::SetDebugOutputSink([](const char*) {});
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
