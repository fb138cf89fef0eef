/*
 * Drives the H.264 decoder filter through COM in a running graph of source, decoder and recording
 * sink, and checks the pictures, media types, status and counters that come out. The fixture
 * creates both filters, Run() connects and starts them, and Deliver() pushes one coded unit at a
 * time from the test's own thread. A hand-driven clock replaces real time, so the frame rate
 * figures are exact. Parameters have to be set before Run(), since the decoder refuses them while
 * it is running.
 */
#include "components/h264_decoder_filter.h"

#include "component_test_support.h"
#include "components/render_source.h"
#include "tests/codec/decoded_video.h"

#include <gtest/gtest.h>

using component_test::RecordingSink;
using component_test::SlotOf;
using winport::ComPtr;

namespace {

using decoded_video::EncodeStream;
using decoded_video::Unit;

// A caller that holds only the binary interface calls by vtable position, so moving a method
// breaks it without a compile error. Slots count from 0 and IUnknown takes 0 to 2, which makes 3
// the first slot an interface can use for its own methods.
TEST(DecoderInterfaces, MethodsStandAtTheirSlots) {
    const struct {
        const char* name;
        int slot, expected;
    } slots[] = {
        {"put_DecErrorSkip", SlotOf(&IH264VDecParam::put_DecErrorSkip), 4},
        {"put_PacketLossSkip", SlotOf(&IH264VDecParam::put_PacketLossSkip), 6},
        {"put_UseDXVA2", SlotOf(&IH264VDecParam::put_UseDXVA2), 12},
        {"put_OutputImageWidth", SlotOf(&IH264VDecParam::put_OutputImageWidth), 19},
        {"put_OutputImageHeight", SlotOf(&IH264VDecParam::put_OutputImageHeight), 21},
        {"put_UpdateOutputImageSize", SlotOf(&IH264VDecParam::put_UpdateOutputImageSize), 23},
        {"put_RateRefreshMs", SlotOf(&IH264VDecProbe::put_RateRefreshMs), 10},
        {"put_RateWindowMs", SlotOf(&IH264VDecProbe::put_RateWindowMs), 12},
        {"GetCurrentFrameRate", SlotOf(&IH264VDecProbe::GetCurrentFrameRate), 16},
        {"GetStatus", SlotOf(&IH264VDecDebugStatus::GetStatus), 5},
    };
    for (const auto& s : slots) EXPECT_EQ(s.slot, s.expected) << s.name;
}

class DecoderFilterTest : public component_test::ComTest {
protected:
    // The clock is installed before the filters are created, so they never see real time. The
    // ASSERTs end the set-up early when the decoder or one of its main interfaces is absent, as
    // the tests use those pointers without checking them.
    void SetUp() override {
        ComTest::SetUp();
        winport::SetClock(&clock_);
        ASSERT_EQ(CoCreateInstance(CLSID_H264DecoderFilter, nullptr, CLSCTX_INPROC, IID_IBaseFilter,
                                   reinterpret_cast<void**>(decoder_.Receive())),
                  S_OK);
        param_ = winport::QueryAs<IH264VDecParam>(decoder_.Get());
        probe_ = winport::QueryAs<IH264VDecProbe>(decoder_.Get());
        status_ = winport::QueryAs<IH264VDecDebugStatus>(decoder_.Get());
        ASSERT_TRUE(param_ && probe_ && status_);
        EXPECT_TRUE(winport::QueryAs<IH264VDecProbeAux>(decoder_.Get()));
        EXPECT_TRUE(winport::QueryAs<IH264VDecDebug>(decoder_.Get()));
        CoCreateInstance(CLSID_RenderSource, nullptr, CLSCTX_INPROC, IID_IBaseFilter,
                         reinterpret_cast<void**>(source_filter_.Receive()));
        source_ = winport::QueryAs<IRenderSource>(source_filter_.Get());
        graph_ = component_test::NewGraph();
    }
    // The graph is emptied first, because it holds references to the filters and their
    // connections. The interface pointers follow, and the clock is uninstalled only after them:
    // clock_ is a member of this fixture, so a global pointer to it must not outlive the test.
    void TearDown() override {
        component_test::EmptyGraph(graph_.Get());
        param_.Reset();
        probe_.Reset();
        status_.Reset();
        decoder_.Reset();
        source_.Reset();
        source_filter_.Reset();
        graph_.Reset();
        winport::SetClock(nullptr);
        ComTest::TearDown();
    }
    // Source (told 1280x720) -> decoder -> sink, running.
    RecordingSink* Run() {
        BITMAPINFOHEADER format{sizeof(BITMAPINFOHEADER), 1280, 720, 1, 0, 0, 1280 * 720 * 3, 0, 0, 0, 0};
        source_->SetFrameFormat(&format);
        auto* sink = new RecordingSink(MEDIASUBTYPE_I420);
        graph_->AddFilter(source_filter_.Get(), L"Source");
        graph_->AddFilter(decoder_.Get(), L"Decoder");
        graph_->AddFilter(sink, L"Sink");
        // The graph now holds its own reference, so the creator's is dropped here. The raw pointer
        // returned below stays valid until TearDown() empties the graph.
        sink->Release();
        EXPECT_EQ(graph_->Connect(component_test::PinNamed(source_filter_.Get(), L"Out").Get(),
                                  component_test::PinNamed(decoder_.Get(), L"In").Get()),
                  S_OK);
        EXPECT_EQ(graph_->Connect(component_test::PinNamed(decoder_.Get(), L"Out").Get(),
                                  component_test::PinNamed(sink, L"In").Get()),
                  S_OK);
        EXPECT_EQ(component_test::ControlOf(graph_.Get())->Run(), S_OK);
        return sink;
    }
    // Time moves before the unit goes in, so successive units arrive 40 ms apart, which is 25 per
    // second.
    HRESULT Deliver(const Unit& unit) {
        clock_.AdvanceMs(40);
        return source_->Deliver(unit.data(), int(unit.size()));
    }
    // Both values start at -1, so a call that writes nothing cannot be mistaken for status 0
    // (decoded) or 1 (failed).
    int32_t Status() {
        int32_t status = -1, received = -1;
        status_->GetStatus(&status, &received);
        return status;
    }
    // Reads the type agreed on the output connection, not the one attached to a sample, so it
    // shows whether the connection itself has changed size.
    void ExpectOutputSize(LONG width, LONG height) {
        winport::MediaType type;
        ComPtr<IPin> out = component_test::PinNamed(decoder_.Get(), L"Out");
        ASSERT_EQ(out->ConnectionMediaType(&type.Get()), S_OK);
        EXPECT_EQ(winport::VideoInfo(type.Get())->bmiHeader.biWidth, width);
        EXPECT_EQ(winport::VideoInfo(type.Get())->bmiHeader.biHeight, height);
    }

    winport::ManualClock clock_;
    ComPtr<IBaseFilter> decoder_, source_filter_;
    ComPtr<IH264VDecParam> param_;
    ComPtr<IH264VDecProbe> probe_;
    ComPtr<IH264VDecDebugStatus> status_;
    ComPtr<IRenderSource> source_;
    ComPtr<IGraphBuilder> graph_;
};

// With size updates on, the decoder has to drop the announced 1280x720 for the 640x360 found in
// the stream. The switch is set before Run() because it is refused later.
TEST_F(DecoderFilterTest, OutputTypeFollowsTheDecodedSize) {
    ASSERT_EQ(param_->put_UpdateOutputImageSize(1), S_OK);
    RecordingSink* sink = Run();
    ExpectOutputSize(1280, 720);  // what the source announced
    std::vector<Unit> stream = EncodeStream(640, 360, 8);
    for (const Unit& unit : stream) ASSERT_EQ(Deliver(unit), S_OK);
    auto samples = sink->Samples();
    ASSERT_EQ(samples.size(), stream.size());  // one picture per unit
    // The first sample already carries the new type, so a renderer learns of the change together
    // with the first picture it applies to.
    EXPECT_EQ(winport::VideoInfo(samples[0].type.Get())->bmiHeader.biWidth, 640);
    ExpectOutputSize(640, 360);
    // An I420 picture has a full luma plane and two quarter-size chroma planes: 640 * 360 * 3 / 2
    // = 345600 bytes. Comparing sample i with source picture i also proves that the order is kept.
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i].bytes.size(), 640u * 360 * 3 / 2);
        EXPECT_GT(h264test::Psnr(samples[i].bytes, h264test::MovingPicture(640, 360, int(i))), 30.0) << i;
    }
    EXPECT_EQ(Status(), 0);
    int32_t decoded = 0;
    probe_->get_DecodedFrames(&decoded);
    EXPECT_EQ(decoded, 8);
}

// The coded size stays 640x360 throughout; only the output size differs. A width and height set by
// parameter take precedence over the size the pins agreed on.
TEST_F(DecoderFilterTest, PicturesAreScaledToAFixedOrConnectedSize) {
    RecordingSink* sink = Run();  // without size updates: the connected 1280x720
    std::vector<Unit> stream = EncodeStream(640, 360, 2);
    ASSERT_EQ(Deliver(stream[0]), S_OK);
    ASSERT_EQ(sink->Samples().size(), 1u);
    EXPECT_EQ(sink->Samples()[0].bytes.size(), 1280u * 720 * 3 / 2);
    ExpectOutputSize(1280, 720);

    // The graph is stopped because the size can't be set while it runs. The second unit of the
    // same stream then goes in without the first being sent again.
    component_test::ControlOf(graph_.Get())->Stop();
    ASSERT_EQ(param_->put_OutputImageWidth(320), S_OK);
    ASSERT_EQ(param_->put_OutputImageHeight(180), S_OK);
    component_test::ControlOf(graph_.Get())->Run();
    ASSERT_EQ(Deliver(stream[1]), S_OK);
    auto samples = sink->Samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[1].bytes.size(), 320u * 180 * 3 / 2);
    ExpectOutputSize(320, 180);
}

// The stream has an IDR picture every 6 units, so units 0 and 6 are the points where decoding can
// start.
TEST_F(DecoderFilterTest, FailedUnitsAreReportedAndDecodingResumesAtTheNextIdr) {
    RecordingSink* sink = Run();
    std::vector<Unit> stream = EncodeStream(320, 180, 12, 6);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Deliver(stream[i]), S_OK);
    Unit damaged = stream[3];
    // The first third stays intact and the bytes after it are altered, so the unit begins like a
    // good one and fails further in.
    for (size_t i = damaged.size() / 3; i < damaged.size(); ++i) damaged[i] ^= 0x5A;
    EXPECT_EQ(Deliver(damaged), S_OK);  // taken, and reported
    EXPECT_EQ(Status(), 1);
    EXPECT_EQ(Deliver(stream[4]), S_OK);
    EXPECT_EQ(Status(), 1);  // skipped until the IDR
    // Plain text without a start code counts as one more failed unit and must not disturb the
    // recovery that follows. Unit 5 is never delivered.
    const Unit text = {'n', 'o', 't', ' ', 'h', '2', '6', '4'};
    EXPECT_EQ(Deliver(text), S_OK);
    EXPECT_EQ(Status(), 1);
    size_t before = sink->Samples().size();
    for (int i = 6; i < 12; ++i) {
        ASSERT_EQ(Deliver(stream[i]), S_OK);
        EXPECT_EQ(Status(), 0) << i;
    }
    EXPECT_EQ(sink->Samples().size(), before + 6);
    int32_t failed = 0, received = 0, status = 0;
    probe_->get_FailedUnits(&failed);
    status_->GetStatus(&status, &received);
    // The damaged unit, the skipped unit 4 and the text make 3 failures. Received counts good and
    // bad alike: 3 + 3 + 6 = 12.
    EXPECT_EQ(failed, 3);
    EXPECT_EQ(received, 12);
}

// Two intervals are at work: the window says how far back pictures count, the refresh how long a
// computed reading is kept before it is worked out again.
TEST_F(DecoderFilterTest, FrameRateOverTheWindowRefreshedAtItsInterval) {
    ASSERT_EQ(probe_->put_RateRefreshMs(1000), S_OK);
    ASSERT_EQ(probe_->put_RateWindowMs(3000), S_OK);
    Run();
    double fps = -1.0;
    ASSERT_EQ(probe_->GetCurrentFrameRate(&fps), S_OK);
    EXPECT_EQ(fps, 0.0);  // no pictures yet
    clock_.AdvanceMs(1000);
    std::vector<Unit> stream = EncodeStream(320, 180, 60);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(Deliver(stream[i]), S_OK);  // 40 ms apart
    // 30 pictures 40 ms apart span 29 gaps, or 1160 ms, and 29 * 1000 / 1160 = 25. Counting
    // pictures instead of gaps would give about 25.9.
    ASSERT_EQ(probe_->GetCurrentFrameRate(&fps), S_OK);
    EXPECT_NEAR(fps, 25.0, 0.01);
    for (int i = 30; i < 40; ++i) {  // 20 ms apart: the reading stays until the refresh
        clock_.AdvanceMs(20);
        ASSERT_EQ(source_->Deliver(stream[i].data(), int(stream[i].size())), S_OK);
    }
    ASSERT_EQ(probe_->GetCurrentFrameRate(&fps), S_OK);
    EXPECT_NEAR(fps, 25.0, 0.01);
    // 10 * 20 ms plus these 800 ms make 1000 ms since the last reading, just enough for a refresh.
    // The span runs from the first to the last picture, 29 * 40 + 10 * 20 = 1360 ms, so the idle
    // 800 ms don't lower the rate.
    clock_.AdvanceMs(800);
    ASSERT_EQ(probe_->GetCurrentFrameRate(&fps), S_OK);
    EXPECT_NEAR(fps, 39 * 1000.0 / 1360, 0.01);  // 40 pictures over 1360 ms
}

// Unsupported settings are refused instead of being accepted and ignored, so a caller can tell
// that they have no effect.
TEST_F(DecoderFilterTest, ParametersOfferOnlyWhatTheDecoderDoes) {
    EXPECT_EQ(param_->put_DecErrorSkip(1), E_INVALIDARG);
    EXPECT_EQ(param_->put_PacketLossSkip(1), E_INVALIDARG);
    EXPECT_EQ(param_->put_UseDXVA2(1), E_INVALIDARG);
    EXPECT_EQ(param_->put_UpdateOutputImageSize(2), E_INVALIDARG);
    EXPECT_EQ(param_->put_OutputImageWidth(-2), E_INVALIDARG);
    // Odd sizes are refused: 4:2:0 chroma has half the luma height, and 101 rows can't be halved.
    EXPECT_EQ(param_->put_OutputImageHeight(101), E_INVALIDARG);
    EXPECT_EQ(probe_->put_RateWindowMs(0), E_INVALIDARG);
    EXPECT_EQ(param_->Reserved7(), E_NOTIMPL);
    int32_t value = -1;
    EXPECT_EQ(param_->get_UseDXVA2(&value), S_OK);
    EXPECT_EQ(value, 0);
    // The value 1 was accepted before Run() in another test, so the refusal here comes from the
    // running state and not from the value.
    Run();
    EXPECT_EQ(param_->put_UpdateOutputImageSize(1), VFW_E_WRONG_STATE);
    EXPECT_EQ(param_->put_OutputImageWidth(0), VFW_E_WRONG_STATE);
}

}  // namespace
