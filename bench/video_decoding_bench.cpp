// The receiving video side by side, at 1280x720 and 1920x1080, drawn into a
// 1280x720 window: one unit decoded and drawn through the decoding path
// (frame input source, decoder component, renderer), the same unit decoded
// by libavcodec alone, and decoded by libavcodec then scaled by libswscale to
// the window's size by hand. allocations_per_picture counts the heap
// allocations of each picture on the decoding thread. Then the main and the
// sub stream at once.
#include "bench/ratio_reporter.h"
#include "codec/video_decoding_path.h"
#include "components/component_classes.h"
#include "engine/module.h"
#include "tests/codec/decoded_video.h"
#include "tests/components/allocation_counter.h"
#include "winport/com.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kPictures = 30;
constexpr int kWindowWidth = 1280, kWindowHeight = 720;
const int kVideoRecord = 0;

const std::vector<decoded_video::Unit>& Stream(int width, int height) {
    static std::map<std::pair<int, int>, std::vector<decoded_video::Unit>> streams;
    auto& stream = streams[{width, height}];
    if (stream.empty()) stream = decoded_video::EncodeStream(width, height, kPictures);
    return stream;
}

void CountAllocations(benchmark::State& state, long allocations) {
    state.counters["allocations_per_picture"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

void DecodingPath(benchmark::State& state) {
    const auto& stream = Stream(int(state.range(0)), int(state.range(1)));
    HWND window = winport::CreateHostWindow(kWindowWidth, kWindowHeight);
    CodecCont_setRenderWindowParent(window);
    if (CodecCont_openVideoDecoder(&kVideoRecord) != 0) {
        state.SkipWithError("decoder did not open");
        return;
    }
    for (const auto& unit : stream) CodecCont_decodeVideo(unit.data(), int(unit.size()));  // warm up
    size_t next = 0;
    allocation_counter::Count count;
    for (auto _ : state) {
        const auto& unit = stream[next];
        next = (next + 1) % stream.size();  // the stream starts again at its IDR
        benchmark::DoNotOptimize(CodecCont_decodeVideo(unit.data(), int(unit.size())));
    }
    CountAllocations(state, count.Stop());
    CodecCont_closeVideoDecoder();
    winport::DestroyHostWindow(window);
}

// libavcodec opened as the decoder component opens it, each unit in a packet
// made beforehand; scaled to the window by hand when `scale` is set.
void ByHand(benchmark::State& state, bool scale) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const auto& stream = Stream(width, height);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->err_recognition = AV_EF_EXPLODE;
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    std::vector<AVPacket*> packets;
    for (const auto& unit : stream) {
        AVPacket* packet = av_packet_alloc();
        av_new_packet(packet, int(unit.size()));
        std::copy(unit.begin(), unit.end(), packet->data);
        packets.push_back(packet);
    }
    SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_YUV420P, kWindowWidth, kWindowHeight,
                                        AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<uint32_t> window(size_t(kWindowWidth) * kWindowHeight);
    uint8_t* into[1] = {reinterpret_cast<uint8_t*>(window.data())};
    const int intoStride[1] = {kWindowWidth * 4};
    AVFrame* frame = av_frame_alloc();
    auto decode = [&](AVPacket* packet) {
        avcodec_send_packet(context, packet);
        while (avcodec_receive_frame(context, frame) == 0) {
            if (scale) sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, into, intoStride);
            av_frame_unref(frame);
        }
    };
    for (AVPacket* packet : packets) decode(packet);  // warm up
    size_t next = 0;
    allocation_counter::Count count;
    for (auto _ : state) {
        decode(packets[next]);
        next = (next + 1) % packets.size();
    }
    CountAllocations(state, count.Stop());
    benchmark::DoNotOptimize(window.data());
    av_frame_free(&frame);
    sws_freeContext(scaler);
    for (AVPacket*& packet : packets) av_packet_free(&packet);
    avcodec_free_context(&context);
}

void RawDecoding(benchmark::State& state) { ByHand(state, false); }
void DecodingAndScalingByHand(benchmark::State& state) { ByHand(state, true); }

void DecodeMainAndSub(benchmark::State& state) {
    const auto& stream = Stream(int(state.range(0)), int(state.range(1)));
    HWND mainWindow = winport::CreateHostWindow(1280, 720), subWindow = winport::CreateHostWindow(640, 360);
    CodecCont_setRenderWindowParent(mainWindow);
    CodecCont_setRenderWindowParentSub(subWindow);
    if (CodecCont_openVideoDecoder(&kVideoRecord) != 0 || CodecCont_openVideoDecoderSub(&kVideoRecord) != 0) {
        state.SkipWithError("decoders did not open");
        return;
    }
    size_t next = 0, bytes = 0;
    for (auto _ : state) {
        const auto& unit = stream[next];
        next = (next + 1) % stream.size();
        benchmark::DoNotOptimize(CodecCont_decodeVideo(unit.data(), int(unit.size())));
        benchmark::DoNotOptimize(CodecCont_decodeVideoSub(unit.data(), int(unit.size())));
        bytes += 2 * unit.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    CodecCont_closeVideoDecoder();
    CodecCont_closeVideoDecoderSub();
    winport::DestroyHostWindow(mainWindow);
    winport::DestroyHostWindow(subWindow);
}

}  // namespace

BENCHMARK(DecodingPath)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(DecodingAndScalingByHand)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(RawDecoding)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeMainAndSub)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    RegisterComponentClasses();
    CoInitialize(nullptr);
    benchmark::Initialize(&argc, argv);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* size : {"1280/720", "1920/1080"}) {
        pairs.emplace_back(std::string("DecodingPath/") + size, std::string("DecodingAndScalingByHand/") + size);
        pairs.emplace_back(std::string("DecodingPath/") + size, std::string("RawDecoding/") + size);
    }
    RatioReporter reporter(pairs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    CoUninitialize();
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    return 0;
}
