// Steady-state decoding allocates nothing beyond libavcodec's own: the heap
// allocations of a picture decoded and drawn through the decoding path,
// against those of libavcodec decoding the same unit alone.
#include "codec/video_decoding_path.h"

#include "codec/codec_container.h"
#include "components/component_classes.h"
#include "decoded_video.h"
#include "tests/components/allocation_counter.h"
#include "tests/support/module_locks.h"
#include "winport/com.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using decoded_video::Unit;

const int kVideoRecord = 0;
// The first pictures fill pools and buffers that are reused later, so they are decoded but not
// counted. The stream has 80 units, and numbers 40 to 79 count.
constexpr int kWarmUp = 40;
constexpr int kCounted = 40;

// libavcodec alone, opened as the decoder component opens it; each unit in a
// packet of its own made beforehand, so only decoding is counted.
long RawDecodingAllocations(const std::vector<Unit>& stream) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // These fields have to be set before the codec is opened. One thread and low delay keep the
    // work for a unit inside the calls made for it.
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->err_recognition = AV_EF_EXPLODE;
    context->thread_count = 1;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has one.
    EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
    std::vector<AVPacket*> packets;
    for (const Unit& unit : stream) {
        AVPacket* packet = av_packet_alloc();
        av_new_packet(packet, int(unit.size()));
        std::copy(unit.begin(), unit.end(), packet->data);
        packets.push_back(packet);
    }
    AVFrame* frame = av_frame_alloc();
    long counted = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        // Covers sending a unit and fetching its pictures, including the reference that libavcodec
        // takes on the packet.
        allocation_counter::Count count;
        avcodec_send_packet(context, packets[i]);
        while (avcodec_receive_frame(context, frame) == 0) av_frame_unref(frame);
        if (i >= kWarmUp) counted += count.Stop();
    }
    av_frame_free(&frame);
    for (AVPacket*& packet : packets) av_packet_free(&packet);
    avcodec_free_context(&context);
    return counted;
}

class DecodingAllocationTest : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(DecodingAllocationTest, APictureDecodedAndDrawnAllocatesNoMoreThanLibavcodecAlone) {
    if (!ORVANE_COUNTS_ALLOCATIONS) GTEST_SKIP() << "the sanitizer's allocator is not counted";
    const auto [width, height] = GetParam();
    RegisterComponentClasses();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    const std::vector<Unit> stream = decoded_video::EncodeStream(width, height, kWarmUp + kCounted);
    HWND window = winport::CreateHostWindow(640, 360);
    // The drawing is part of what is measured, so the window is set before the decoder opens and
    // destroyed only after it has closed.
    CodecCont_setRenderWindowParent(window);
    ASSERT_EQ(CodecCont_openVideoDecoder(&kVideoRecord), 0);
    long path = 0;
    for (int i = 0; i < kWarmUp + kCounted; ++i) {
        allocation_counter::Count count;
        const int r = CodecCont_decodeVideo(stream[i].data(), int(stream[i].size()));
        // Read before the assertion, so that the test's own work stays out of the count.
        const long allocations = count.Stop();
        ASSERT_TRUE(r == 0 || r == -1) << i;
        if (i >= kWarmUp) path += allocations;
    }
    CodecCont_closeVideoDecoder();
    winport::DestroyHostWindow(window);
    CoUninitialize();

    // The same units and the same range of pictures as above, which makes the two sums comparable.
    const long raw = RawDecodingAllocations(stream);
    // Puts both figures into the test report, where they can be followed even when the test
    // passes.
    RecordProperty("path_allocations", int(path));
    RecordProperty("libavcodec_allocations", int(raw));
    EXPECT_LE(path, raw) << "over " << kCounted << " pictures";
}

INSTANTIATE_TEST_SUITE_P(Sizes, DecodingAllocationTest,
                         ::testing::Values(std::pair{640, 360}, std::pair{1280, 720}),
                         [](const auto& info) {
                             // Gives names such as 640x360, which keep to the letters and digits
                             // that the test framework accepts.
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

}  // namespace
