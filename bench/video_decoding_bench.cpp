// The receiving video side by side, at 640x360, 1280x720 and 1920x1080,
// drawn into a 1280x720 window, alternately in one run: one unit decoded and
// drawn through the decoding path (frame input source, decoder component,
// renderer), and the same unit decoded by libavcodec and drawn into the
// window by hand in one pass (libyuv's I420ToARGB where the sizes agree,
// else libswscale's bilinear scaler to B,G,R,X). allocations_per_picture
// counts the heap allocations of each picture of the decoding path. Then the
// main and the sub stream at once.
#include "bench/take_turns.h"
#include "codec/video_decoding_path.h"
#include "components/component_classes.h"
#include "engine/module.h"
#include "tests/codec/decoded_video.h"
#include "tests/components/allocation_counter.h"
#include "winport/com.h"

#include <libyuv.h>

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

// libavcodec opened as the decoder component opens it, each unit in a packet
// made beforehand, each picture drawn into the window's pixels.
class ByHand {
public:
    ByHand(const std::vector<decoded_video::Unit>& stream, int width, int height) : width_(width), height_(height) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(codec);
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context_->err_recognition = AV_EF_EXPLODE;
        context_->thread_count = 1;
        avcodec_open2(context_, codec, nullptr);
        for (const auto& unit : stream) {
            AVPacket* packet = av_packet_alloc();
            av_new_packet(packet, int(unit.size()));
            std::copy(unit.begin(), unit.end(), packet->data);
            packets_.push_back(packet);
        }
        // The picture's aspect kept, centred in the window, as the renderer draws it.
        intoWidth_ = kWindowWidth, intoHeight_ = kWindowHeight;
        if (int64_t(width) * kWindowHeight > int64_t(height) * kWindowWidth)
            intoHeight_ = int(int64_t(kWindowWidth) * height / width);
        else
            intoWidth_ = int(int64_t(kWindowHeight) * width / height);
        if (intoWidth_ != width || intoHeight_ != height)
            scaler_ = sws_getContext(width, height, AV_PIX_FMT_YUV420P, intoWidth_, intoHeight_, AV_PIX_FMT_BGR0,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
        window_.resize(size_t(kWindowWidth) * kWindowHeight + 64);
        frame_ = av_frame_alloc();
    }
    ~ByHand() {
        av_frame_free(&frame_);
        sws_freeContext(scaler_);
        for (AVPacket*& packet : packets_) av_packet_free(&packet);
        avcodec_free_context(&context_);
    }

    void Decode(size_t index) {
        avcodec_send_packet(context_, packets_[index]);
        while (avcodec_receive_frame(context_, frame_) == 0) {
            uint8_t* into = reinterpret_cast<uint8_t*>(window_.data() +
                                                       size_t((kWindowHeight - intoHeight_) / 2) * kWindowWidth +
                                                       (kWindowWidth - intoWidth_) / 2);
            const int stride = kWindowWidth * 4;
            if (scaler_)
                sws_scale(scaler_, frame_->data, frame_->linesize, 0, height_, &into, &stride);
            else
                libyuv::I420ToARGB(frame_->data[0], frame_->linesize[0], frame_->data[1], frame_->linesize[1],
                                   frame_->data[2], frame_->linesize[2], into, stride, width_, height_);
            av_frame_unref(frame_);
        }
    }

private:
    int width_, height_, intoWidth_ = 0, intoHeight_ = 0;
    AVCodecContext* context_ = nullptr;
    std::vector<AVPacket*> packets_;
    SwsContext* scaler_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::vector<uint32_t> window_;
};

void DecodingPathAgainstByHand(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const auto& stream = Stream(width, height);
    HWND window = winport::CreateHostWindow(kWindowWidth, kWindowHeight);
    CodecCont_setRenderWindowParent(window);
    if (CodecCont_openVideoDecoder(&kVideoRecord) != 0) {
        state.SkipWithError("decoder did not open");
        return;
    }
    ByHand byHand(stream, width, height);
    for (size_t i = 0; i < stream.size(); ++i) {  // warm up
        CodecCont_decodeVideo(stream[i].data(), int(stream[i].size()));
        byHand.Decode(i);
    }
    size_t next = 0, unit = 0;
    long allocations = 0;
    double engineUs = 0, byHandUs = 0;
    TakeTurns(
        state,
        [&] {
            allocation_counter::Count count;
            benchmark::DoNotOptimize(CodecCont_decodeVideo(stream[unit].data(), int(stream[unit].size())));
            allocations += count.Stop();
        },
        [&] { byHand.Decode(unit); }, &engineUs, &byHandUs,
        [&] {
            unit = next;
            next = (next + 1) % stream.size();  // the stream starts again at its IDR
        });
    const double n = double(state.iterations());
    state.counters["engine_us"] = engineUs / n;
    state.counters["by_hand_us"] = byHandUs / n;
    state.counters["allocations_per_picture"] = double(allocations) / n;
    CodecCont_closeVideoDecoder();
    winport::DestroyHostWindow(window);
}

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

BENCHMARK(DecodingPathAgainstByHand)
    ->Args({640, 360})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeMainAndSub)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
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
