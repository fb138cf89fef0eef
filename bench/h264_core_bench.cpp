// Per-picture costs of the H.264 cores: encoding one 1280x720 picture at the
// default parameters and at profile 100, decoding one 1280x720 and one 1920x1080 unit.
#include "components/h264/h264_decoder_core.h"
#include "components/h264/h264_encoder_core.h"
#include "tests/components/h264_test_stream.h"
#include "winport/kernel.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kPictures = 30;

// Default parameters: size only, with the processor count as threads (as the control sets it).
void SetUpDefault(H264EncoderCore& encoder) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    h264test::SetNumber(encoder, L"IMAGEWIDTH", 1280);
    h264test::SetNumber(encoder, L"IMAGEHEIGHT", 720);
    h264test::SetNumber(encoder, L"SDK_PARALLELNUM", info.dwNumberOfProcessors);
    encoder.Open();
}

void SetUpProfile100(H264EncoderCore& encoder) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    h264test::StreamSetup s;
    s.profile = 100;
    s.kbps = 1931;
    s.threads = static_cast<int>(info.dwNumberOfProcessors);
    h264test::Configure(encoder, s);
}

void EncodePicture(benchmark::State& state, void (*setUp)(H264EncoderCore&)) {
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < kPictures; ++i) pictures.push_back(h264test::MovingPicture(1280, 720, i));
    size_t bytes = 0;
    H264EncoderCore encoder([&](const uint8_t*, size_t length, bool) { bytes += length; });
    setUp(encoder);
    size_t next = 0;
    for (auto _ : state) {
        encoder.Encode(pictures[next].data(), pictures[next].size());
        next = (next + 1) % pictures.size();
    }
    state.counters["bytes_per_picture"] = static_cast<double>(bytes) / state.iterations();
}

void BM_EncodeDefault720p(benchmark::State& state) { EncodePicture(state, SetUpDefault); }
void BM_EncodeProfile100_720p(benchmark::State& state) { EncodePicture(state, SetUpProfile100); }

// Decodes a looping stream of one IDR and P pictures; the loop restarts at the IDR.
void DecodeUnit(benchmark::State& state, int width, int height, int kbps) {
    std::vector<std::vector<uint8_t>> units;
    H264EncoderCore encoder([&](const uint8_t* data, size_t length, bool) { units.emplace_back(data, data + length); });
    h264test::StreamSetup s;
    s.width = width;
    s.height = height;
    s.kbps = kbps;
    h264test::Configure(encoder, s);
    for (int i = 0; i < kPictures; ++i) {
        std::vector<uint8_t> picture = h264test::MovingPicture(width, height, i);
        encoder.Encode(picture.data(), picture.size());
    }
    H264DecoderCore decoder;
    size_t next = 0;
    for (auto _ : state) {
        decoder.Decode(units[next].data(), units[next].size());
        next = (next + 1) % units.size();
    }
}

void BM_Decode720p(benchmark::State& state) { DecodeUnit(state, 1280, 720, 2000); }
void BM_Decode1080p(benchmark::State& state) { DecodeUnit(state, 1920, 1080, 4000); }

}  // namespace

BENCHMARK(BM_EncodeDefault720p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeProfile100_720p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode720p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode1080p)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
