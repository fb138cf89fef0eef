// One 20 ms frame encoded or decoded through codec control's audio path, per
// codec and rate, and for G.722.1 Annex C with its library alone beside it.
// allocations/frame counts operator new calls in the loop.
#include "codec/audio_path.h"
#include "codec/codec_container.h"
#include "libs/g7221c/g7221c.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The replaced operator new allocates with malloc, so free is its match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

std::vector<uint8_t> g_lastEncoded;

void ORVANE_CALL KeepEncoded(const void* data, int length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::copy(bytes, bytes + length, g_lastEncoded.begin());
}
int ORVANE_CALL DropDecoded(const void* pcm, int bytes) {
    benchmark::DoNotOptimize(pcm);
    return 0;
}

struct Codec {
    int codec;
    int bitRate;
    int frameSamples;
};

Codec CodecOf(const benchmark::State& state) {
    int bitRate = int(state.range(0));
    return bitRate == 0 ? Codec{1, 0, 320} : Codec{2, bitRate, 640};
}

// Codec control started with one encoder and one decoder open for the codec.
class OpenAudioPath {
public:
    explicit OpenAudioPath(const Codec& codec) : frame_(size_t(codec.frameSamples)) {
        CodecCont_initCriticalSections();
        CodecCont_init();
        AudioCodecParams params{};
        params.codec = codec.codec;
        params.bitRate = codec.bitRate;
        params.onEncodedAudio = KeepEncoded;
        params.decodedSink = DropDecoded;
        g_lastEncoded.assign(1280, 0);
        opened_ = CodecCont_openAudioEncoder(&params) == 0 && CodecCont_openAudioDecoder(&params) == 0;
        for (size_t i = 0; i < frame_.size(); ++i) frame_[i] = short(8000 * std::sin(0.2 * double(i)));
    }
    ~OpenAudioPath() {
        CodecCont_closeAudioEncoder();
        CodecCont_closeAudioDecoder();
        CodecCont_uninit();
        CodecCont_deleteCriticalSections();
    }
    bool opened() const { return opened_; }
    int Encode() { return CodecCont_encodeAudio(frame_.data(), int(frame_.size() * 2)); }

private:
    std::vector<short> frame_;
    bool opened_ = false;
};

void CountAllocations(benchmark::State& state, long before) {
    state.counters["allocations/frame"] =
        benchmark::Counter(double(g_allocations - before), benchmark::Counter::kAvgIterations);
}

void BM_EncodeFrame(benchmark::State& state) {
    OpenAudioPath path(CodecOf(state));
    if (!path.opened()) return state.SkipWithError("codec did not open");
    long before = g_allocations;
    for (auto _ : state) {
        if (path.Encode() != 0) return state.SkipWithError("encode failed");
    }
    CountAllocations(state, before);
}

void BM_DecodeFrame(benchmark::State& state) {
    Codec codec = CodecOf(state);
    OpenAudioPath path(codec);
    if (!path.opened() || path.Encode() != 0) return state.SkipWithError("codec did not open");
    int unitBytes = codec.codec == 1 ? 160 : codec.bitRate / 400;
    long before = g_allocations;
    for (auto _ : state) {
        if (CodecCont_decodeAudio(g_lastEncoded.data(), unitBytes) != 0) return state.SkipWithError("decode failed");
    }
    CountAllocations(state, before);
}

// The same frames with the G.722.1 Annex C library called directly.
void BM_G7221cLibraryEncodeFrame(benchmark::State& state) {
    const int bitRate = int(state.range(0));
    if (InitG7221cEncoder(bitRate) != 0) return state.SkipWithError("codec did not open");
    short frame[640];
    for (int i = 0; i < 640; ++i) frame[i] = short(8000 * std::sin(0.2 * double(i)));
    unsigned char out[120];
    long before = g_allocations;
    for (auto _ : state) {
        int count = 640;
        if (G7221cEncode(frame, out, &count) != 0) return state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(out);
    }
    CountAllocations(state, before);
    UninitG7221cEncoder();
}

void BM_G7221cLibraryDecodeFrame(benchmark::State& state) {
    const int bitRate = int(state.range(0));
    if (InitG7221cEncoder(bitRate) != 0 || InitG7221cDecoder(bitRate) != 0)
        return state.SkipWithError("codec did not open");
    short frame[640];
    for (int i = 0; i < 640; ++i) frame[i] = short(8000 * std::sin(0.2 * double(i)));
    unsigned char bytes[120];
    int count = 640;
    if (G7221cEncode(frame, bytes, &count) != 0) return state.SkipWithError("encode failed");
    short words[60];
    for (int i = 0; i < count; ++i) words[i] = short(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    const int frameWords = count;
    short pcm[640];
    long before = g_allocations;
    for (auto _ : state) {
        count = frameWords;
        if (G7221cDecode(words, pcm, &count) != 0) return state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pcm);
    }
    CountAllocations(state, before);
    UninitG7221cEncoder();
    UninitG7221cDecoder();
}

// 0 is G.722; the others are G.722.1 Annex C bit rates.
BENCHMARK(BM_EncodeFrame)->ArgName("bitRate")->Arg(0)->Arg(24000)->Arg(32000)->Arg(48000);
BENCHMARK(BM_G7221cLibraryEncodeFrame)->ArgName("bitRate")->Arg(24000)->Arg(32000)->Arg(48000);
BENCHMARK(BM_DecodeFrame)->ArgName("bitRate")->Arg(0)->Arg(24000)->Arg(32000)->Arg(48000);
BENCHMARK(BM_G7221cLibraryDecodeFrame)->ArgName("bitRate")->Arg(24000)->Arg(32000)->Arg(48000);

}  // namespace

BENCHMARK_MAIN();
