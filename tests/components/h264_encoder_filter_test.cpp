/*
 * Tests the H.264 encoder filter as a COM object in a graph, fed with raw pictures by the render
 * source. Set-up has a fixed order: parameters are set by name, CommitParams() closes them, and
 * only then can the input be connected and IDR or rate requests be made. Configure(),
 * ConnectInput() and Deliver() follow that order, and the tests leave steps out or swap them to
 * see the refusals. Encoding happens within the delivering call, so results and errors can be
 * checked as soon as it returns.
 */
#include "components/h264_encoder_filter.h"

#include "component_test_support.h"
#include "components/render_source.h"
#include "h264_test_stream.h"

#include <gtest/gtest.h>

#include <string>

using component_test::PinNamed;
using component_test::RecordingSink;
using component_test::SlotOf;
using winport::ComPtr;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 96;

// SetParam() takes a BSTR, which has to come from the system's string allocator. The caller keeps
// ownership, so the text is freed after the call whatever the result.
HRESULT Set(IH264VEncParam* param, const wchar_t* name, const std::wstring& value) {
    BSTR text = SysAllocString(value.c_str());
    HRESULT hr = param->SetParam(name, text);
    SysFreeString(text);
    return hr;
}

class EncoderFilterTest : public component_test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_EQ(CoCreateInstance(CLSID_H264EncoderFilter, nullptr, CLSCTX_INPROC, IID_IBaseFilter,
                                   reinterpret_cast<void**>(encoder_.Receive())),
                  S_OK);
        param_ = winport::QueryAs<IH264VEncParam>(encoder_.Get());
        idr_ = winport::QueryAs<IH264VEncIDR>(encoder_.Get());
        rate_ = winport::QueryAs<IH264VEncESRate>(encoder_.Get());
        ASSERT_TRUE(param_ && idr_ && rate_);
        ASSERT_EQ(CoCreateInstance(CLSID_RenderSource, nullptr, CLSCTX_INPROC, IID_IBaseFilter,
                                   reinterpret_cast<void**>(source_filter_.Receive())),
                  S_OK);
        source_ = winport::QueryAs<IRenderSource>(source_filter_.Get());
        graph_ = component_test::NewGraph();
        // Announces 160x96 I420: 12 bits per pixel, or 160 * 96 * 3 / 2 = 23040 bytes. The encoder
        // compares this size with its own parameters when the pins connect.
        BITMAPINFOHEADER format{};
        format.biSize = sizeof(format);
        format.biWidth = kWidth;
        format.biHeight = kHeight;
        format.biBitCount = 12;
        format.biSizeImage = kWidth * kHeight * 3 / 2;
        ASSERT_EQ(source_->SetFrameFormat(&format), S_OK);
        ASSERT_EQ(source_->SetUncompressed(1), S_OK);
        graph_->AddFilter(source_filter_.Get(), L"Video Encoder Input Source Filter");
        graph_->AddFilter(encoder_.Get(), L"H264 Encoder Filter");
    }
    // Emptying the graph comes first, since it refers to both filters. The base class is torn down
    // only after the last interface pointer has been released.
    void TearDown() override {
        component_test::EmptyGraph(graph_.Get());
        source_.Reset();
        source_filter_.Reset();
        param_.Reset();
        idr_.Reset();
        rate_.Reset();
        encoder_.Reset();
        graph_.Reset();
        ComTest::TearDown();
    }
    // The defaults match the format the source announces; a test passes another size to provoke a
    // mismatch. It can succeed only once per filter, because the commit closes the parameters.
    void Configure(int width = kWidth, int height = kHeight) {
        ASSERT_EQ(Set(param_.Get(), L"IMAGEWIDTH", std::to_wstring(width)), S_OK);
        ASSERT_EQ(Set(param_.Get(), L"IMAGEHEIGHT", std::to_wstring(height)), S_OK);
        ASSERT_EQ(Set(param_.Get(), L"PROFILE", L"66"), S_OK);
        ASSERT_EQ(param_->SetHostValue7(1), S_OK);
        ASSERT_EQ(param_->SetPayloadSize(1352), S_OK);
        ASSERT_EQ(param_->CommitParams(), S_OK);
    }
    // Returns the result instead of asserting it, as some tests expect the connection to fail.
    HRESULT ConnectInput() {
        return graph_->Connect(PinNamed(source_filter_.Get(), L"Out").Get(), PinNamed(encoder_.Get(), L"In").Get());
    }
    // Draws at the source's size, whatever size Configure() was given.
    HRESULT Deliver(int frame) {
        std::vector<uint8_t> picture = h264test::MovingPicture(kWidth, kHeight, frame);
        return source_->Deliver(picture.data(), static_cast<int>(picture.size()));
    }

    ComPtr<IBaseFilter> encoder_;
    ComPtr<IH264VEncParam> param_;
    ComPtr<IH264VEncIDR> idr_;
    ComPtr<IH264VEncESRate> rate_;
    ComPtr<IBaseFilter> source_filter_;
    ComPtr<IRenderSource> source_;
    ComPtr<IGraphBuilder> graph_;
};

// Callers reach these methods by position in the vtable. SetESRate at 3 comes directly after the
// three IUnknown methods.
TEST(EncoderInterfacesTest, MethodsSitAtTheirSlots) {
    EXPECT_EQ(SlotOf(&IH264VEncParam::SetHostValue4), 4);
    EXPECT_EQ(SlotOf(&IH264VEncParam::SetHostValue7), 7);
    EXPECT_EQ(SlotOf(&IH264VEncParam::SetHostValue9), 9);
    EXPECT_EQ(SlotOf(&IH264VEncParam::SetHostValue11), 11);
    EXPECT_EQ(SlotOf(&IH264VEncParam::SetPayloadSize), 13);
    EXPECT_EQ(SlotOf(&IH264VEncParam::SetParam), 14);
    EXPECT_EQ(SlotOf(&IH264VEncParam::CommitParams), 16);
    EXPECT_EQ(SlotOf(&IH264VEncIDR::InsertIDRFrame), 8);
    EXPECT_EQ(SlotOf(&IH264VEncESRate::SetESRate), 3);
}

// Each call is made on both sides of the commit or with a bad value, which separates E_UNEXPECTED
// (wrong state) from E_INVALIDARG (wrong value). The failed connection before the commit must not
// keep Configure() from succeeding.
TEST_F(EncoderFilterTest, SetUpClosesWithTheCommit) {
    EXPECT_EQ(idr_->InsertIDRFrame(), E_UNEXPECTED);
    EXPECT_EQ(rate_->SetESRate(500), E_UNEXPECTED);
    EXPECT_EQ(Set(param_.Get(), L"NO_SUCH_PARAMETER", L"1"), E_INVALIDARG);
    EXPECT_EQ(ConnectInput(), VFW_E_CANNOT_CONNECT) << "no picture size before the commit";
    Configure();
    EXPECT_EQ(Set(param_.Get(), L"IMAGEWIDTH", L"320"), E_UNEXPECTED);
    EXPECT_EQ(param_->SetHostValue4(0), E_UNEXPECTED);
    EXPECT_EQ(param_->CommitParams(), E_UNEXPECTED);
    // Neither a connection nor a first picture is needed for this; the commit alone is enough.
    EXPECT_EQ(idr_->InsertIDRFrame(), S_OK);
    EXPECT_EQ(rate_->SetESRate(0), E_INVALIDARG);
    EXPECT_EQ(rate_->SetESRate(500), S_OK);
}

// The encoder is set to 320x96 while the source offers 160x96. The mismatch is caught on
// connecting, before a picture is delivered.
TEST_F(EncoderFilterTest, InputMustHaveTheConfiguredSize) {
    Configure(kWidth * 2, kHeight);
    EXPECT_EQ(ConnectInput(), VFW_E_CANNOT_CONNECT);
}

TEST_F(EncoderFilterTest, EachPictureLeavesAsOneH264SampleOnTheDeliveringThread) {
    Configure();
    ASSERT_EQ(ConnectInput(), S_OK);
    auto* sink = new RecordingSink(MEDIASUBTYPE_H264);
    graph_->AddFilter(sink, L"Sink");
    sink->Release();
    ASSERT_EQ(graph_->Connect(PinNamed(encoder_.Get(), L"Out").Get(), PinNamed(sink, L"In").Get()), S_OK);
    ASSERT_EQ(component_test::ControlOf(graph_.Get())->Run(), S_OK);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Deliver(i), S_OK);
        // Nothing waits between the delivery and this count, so a filter that encoded on a thread
        // of its own could fail here.
        EXPECT_EQ(sink->Samples().size(), size_t(i + 1)) << "delivered before Deliver returned";
    }
    EXPECT_EQ(sink->Samples()[0].type->subtype, MEDIASUBTYPE_H264);
    EXPECT_TRUE(h264test::HasNal(sink->Samples()[0].bytes, 5));

    sink->answer = E_FAIL;  // downstream refusals reach the deliverer
    EXPECT_EQ(Deliver(3), E_FAIL);
}

// The output pin may stay unconnected: pictures are then encoded or dropped without an error
// reaching the source.
TEST_F(EncoderFilterTest, WithoutOutputPicturesAreConsumed) {
    Configure();
    ASSERT_EQ(ConnectInput(), S_OK);
    ASSERT_EQ(component_test::ControlOf(graph_.Get())->Run(), S_OK);
    EXPECT_EQ(Deliver(0), S_OK);
    // 160 * 96 = 15360 bytes cover only the luma plane, 7680 short of a full picture. The length
    // is checked even though no output is connected.
    std::vector<uint8_t> shorter(kWidth * kHeight);
    EXPECT_EQ(source_->Deliver(shorter.data(), static_cast<int>(shorter.size())), E_INVALIDARG);
}

}  // namespace
