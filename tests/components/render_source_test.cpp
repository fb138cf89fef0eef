/*
 * Drives the render source filter through a real filter graph into a recording sink and checks
 * what comes out of its pin. The fixture makes the filter and an empty graph. A test then sets the
 * format, connects the sink and, where samples must flow, runs the graph before it calls Deliver.
 * That order matters, because the format is fixed on connection and deliveries are refused until
 * the graph runs. Other tests cover the interface's slot order, the refusals, allocations and a
 * sink that holds its buffers.
 */
#include "components/render_source.h"

#include "allocation_counter.h"
#include "component_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <numeric>

using component_test::RecordingSink;
using winport::ComPtr;

namespace {

// Fields not set here stay zero. The tests use sizeImage as the largest delivery the source must
// accept.
BITMAPINFOHEADER Format(LONG width, LONG height, DWORD sizeImage, WORD bitCount = 0) {
    BITMAPINFOHEADER format{};
    format.biSize = sizeof(format);
    format.biWidth = width;
    format.biHeight = height;
    format.biBitCount = bitCount;
    format.biSizeImage = sizeImage;
    return format;
}

// Both interface pointers refer to the same filter object: the graph works through filter_, the
// tests through source_.
class RenderSourceTest : public component_test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_EQ(CoCreateInstance(CLSID_RenderSource, nullptr, CLSCTX_INPROC, IID_IBaseFilter,
                                   reinterpret_cast<void**>(filter_.Receive())),
                  S_OK);
        source_ = winport::QueryAs<IRenderSource>(filter_.Get());
        ASSERT_TRUE(source_);
        graph_ = component_test::NewGraph();
        ASSERT_TRUE(graph_);
    }
    // Pointers are released before the base class tears down, the reverse of SetUp.
    void TearDown() override {
        component_test::EmptyGraph(graph_.Get());
        source_.Reset();
        filter_.Reset();
        graph_.Reset();
        ComTest::TearDown();
    }
    // The source connected to a new recording sink; the graph running when asked.
    RecordingSink* ConnectSink(bool run) {
        // The new sink starts with the creator's reference. Once that is released the returned
        // pointer is borrowed: it is good only while the graph holds the sink, and callers must
        // not release it.
        auto* sink = new RecordingSink;
        graph_->AddFilter(filter_.Get(), L"Frame Input Source Filter");
        graph_->AddFilter(sink, L"Sink");
        sink->Release();  // the graph holds it
        // EXPECT rather than ASSERT, since ASSERT returns void and cannot be used in a function
        // that returns a pointer.
        EXPECT_EQ(graph_->Connect(component_test::PinNamed(filter_.Get(), L"Out").Get(),
                                  component_test::PinNamed(sink, L"In").Get()),
                  S_OK);
        if (run) {
            EXPECT_EQ(component_test::ControlOf(graph_.Get())->Run(), S_OK);
        }
        return sink;
    }

    ComPtr<IBaseFilter> filter_;
    ComPtr<IRenderSource> source_;
    ComPtr<IGraphBuilder> graph_;
};

TEST(RenderSourceLayout, MethodsStandAtTheirSlots) {
    // Slots 0 to 2 belong to IUnknown, so the interface's own methods start at 3. Reordering them
    // would break callers built against this layout.
    EXPECT_EQ(component_test::SlotOf(&IRenderSource::SetFrameFormat), 3);
    EXPECT_EQ(component_test::SlotOf(&IRenderSource::SetUncompressed), 4);
    EXPECT_EQ(component_test::SlotOf(&IRenderSource::GetFrameFormat), 5);
    EXPECT_EQ(component_test::SlotOf(&IRenderSource::Deliver), 6);
}

TEST_F(RenderSourceTest, OutPinOffersH264UnitsOfTheFormatForDecoding) {
    BITMAPINFOHEADER format = Format(1280, 720, 1280 * 720 * 3);
    ASSERT_EQ(source_->SetFrameFormat(&format), S_OK);
    // The media type is agreed on connection, so the graph need not run.
    RecordingSink* sink = ConnectSink(false);
    winport::MediaType type = sink->PinAt(0)->ConnectedType();
    EXPECT_EQ(type->subtype, MEDIASUBTYPE_H264);
    EXPECT_EQ(type->lSampleSize, 1280u * 720 * 3);
    EXPECT_EQ(winport::VideoInfo(type.Get())->bmiHeader.biWidth, 1280);
    EXPECT_EQ(winport::VideoInfo(type.Get())->bmiHeader.biHeight, 720);
}

TEST_F(RenderSourceTest, UncompressedModeOffersI420PicturesForEncoding) {
    BITMAPINFOHEADER format = Format(768, 432, 768 * 432 * 3 / 2, 12);
    ASSERT_EQ(source_->SetFrameFormat(&format), S_OK);
    // Has to come before ConnectSink, as the mode cannot change once the pin is connected.
    ASSERT_EQ(source_->SetUncompressed(1), S_OK);
    RecordingSink* sink = ConnectSink(true);
    winport::MediaType type = sink->PinAt(0)->ConnectedType();
    EXPECT_EQ(type->subtype, MEDIASUBTYPE_I420);
    EXPECT_EQ(type->lSampleSize, 768u * 432 * 3 / 2);

    std::vector<BYTE> picture(768 * 432 * 3 / 2);
    // The BYTE counter wraps after 255, giving a repeating ramp in which a lost or shifted byte
    // shows up.
    std::iota(picture.begin(), picture.end(), BYTE{0});
    ASSERT_EQ(source_->Deliver(picture.data(), int(picture.size())), S_OK);
    ASSERT_EQ(sink->Samples().size(), 1u);
    EXPECT_EQ(sink->Samples()[0].bytes, picture);
}

TEST_F(RenderSourceTest, EachDeliveryReachesTheSinkUnchangedOnTheCallingThread) {
    BITMAPINFOHEADER format = Format(1280, 720, 1000);
    source_->SetFrameFormat(&format);
    RecordingSink* sink = ConnectSink(true);
    // Eight bytes, then exactly the 1000 that the format allows: each sample must report the
    // length delivered, not the size of its buffer.
    const std::vector<BYTE> first = {0, 0, 0, 1, 0x67, 1, 2, 3}, second(1000, 0xAB);
    EXPECT_EQ(source_->Deliver(first.data(), int(first.size())), S_OK);
    EXPECT_EQ(source_->Deliver(second.data(), int(second.size())), S_OK);
    // Read with no wait in between: Deliver must have handed the samples over before it returned.
    auto samples = sink->Samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].bytes, first);
    EXPECT_EQ(samples[1].bytes, second);

    sink->answer = E_FAIL;  // the downstream answer comes back
    EXPECT_EQ(source_->Deliver(first.data(), int(first.size())), E_FAIL);
}

TEST_F(RenderSourceTest, RefusedDeliveriesReadNothing) {
    // The limit is 16 bytes and the unit has 17, so the same data serves for one byte too many and
    // for an exact fit.
    BITMAPINFOHEADER format = Format(64, 48, 16);
    source_->SetFrameFormat(&format);
    const std::vector<BYTE> unit(17, 1);
    // The conditions are lifted one at a time: first no connection, then a stopped graph, then bad
    // arguments on a running one.
    EXPECT_EQ(source_->Deliver(unit.data(), 4), VFW_E_NOT_CONNECTED);
    RecordingSink* sink = ConnectSink(false);
    EXPECT_EQ(source_->Deliver(unit.data(), 4), VFW_E_WRONG_STATE);
    ASSERT_EQ(component_test::ControlOf(graph_.Get())->Run(), S_OK);
    EXPECT_EQ(source_->Deliver(nullptr, 4), E_POINTER);
    EXPECT_EQ(source_->Deliver(unit.data(), 0), E_INVALIDARG);
    EXPECT_EQ(source_->Deliver(unit.data(), -5), E_INVALIDARG);
    EXPECT_EQ(source_->Deliver(unit.data(), 17), VFW_E_BUFFER_OVERFLOW);
    EXPECT_TRUE(sink->Samples().empty());
    // The exact limit is accepted, which also shows that the refusals left the source usable.
    EXPECT_EQ(source_->Deliver(unit.data(), 16), S_OK);
}

TEST_F(RenderSourceTest, FormatIsFixedOnceConnected) {
    BITMAPINFOHEADER bad = Format(0, 720, 100);
    EXPECT_EQ(source_->SetFrameFormat(&bad), E_INVALIDARG);
    EXPECT_EQ(source_->SetFrameFormat(nullptr), E_POINTER);
    EXPECT_EQ(source_->SetUncompressed(2), E_INVALIDARG);
    BITMAPINFOHEADER format = Format(320, 240, 320 * 240 * 3);
    ASSERT_EQ(source_->SetFrameFormat(&format), S_OK);
    BITMAPINFOHEADER read{};
    ASSERT_EQ(source_->GetFrameFormat(&read), S_OK);
    EXPECT_EQ(read.biWidth, 320);
    EXPECT_EQ(read.biSizeImage, 320u * 240 * 3);
    ConnectSink(false);
    // Even the format already in use is refused while connected.
    EXPECT_EQ(source_->SetFrameFormat(&format), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(source_->SetUncompressed(1), VFW_E_ALREADY_CONNECTED);
}

TEST_F(RenderSourceTest, WithoutFormatNothingConnects) {
    auto* sink = new RecordingSink;
    graph_->AddFilter(filter_.Get(), L"Source");
    graph_->AddFilter(sink, L"Sink");
    sink->Release();
    EXPECT_NE(graph_->Connect(component_test::PinNamed(filter_.Get(), L"Out").Get(),
                              component_test::PinNamed(sink, L"In").Get()),
              S_OK);
}

// Steady-state deliveries, H.264 units or pictures, allocate nothing.
TEST_F(RenderSourceTest, DeliveriesAllocateNothing) {
    if (!ORVANE_COUNTS_ALLOCATIONS) GTEST_SKIP() << "the sanitizer's allocator is not counted";
    BITMAPINFOHEADER format = Format(320, 240, 320 * 240 * 3 / 2, 12);
    ASSERT_EQ(source_->SetFrameFormat(&format), S_OK);
    ASSERT_EQ(source_->SetUncompressed(1), S_OK);
    RecordingSink* sink = ConnectSink(true);
    // Storing the pictures in the sink would itself allocate and spoil the count.
    sink->keeps = false;
    const std::vector<BYTE> picture(320 * 240 * 3 / 2, 0x80);
    // One delivery before counting starts, so that first-use allocations are left out.
    ASSERT_EQ(source_->Deliver(picture.data(), int(picture.size())), S_OK);
    allocation_counter::Count count;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(source_->Deliver(picture.data(), int(picture.size())), S_OK);
    EXPECT_EQ(count.Stop(), 0);
}

// Every buffer held downstream: the delivery answers the allocator's timeout
// rather than waiting for good on the host's thread.
TEST_F(RenderSourceTest, DeliveryWhileEveryBufferIsHeldAnswersTheTimeout) {
    BITMAPINFOHEADER format = Format(320, 240, 1000);
    ASSERT_EQ(source_->SetFrameFormat(&format), S_OK);
    RecordingSink* sink = ConnectSink(true);
    sink->keeps = false;
    // Samples stay with the sink, so their buffers do not return to the allocator.
    sink->holds = true;
    const std::vector<BYTE> unit = {0, 0, 0, 1, 0x65, 0x88};
    // Runs on its own thread so the test can limit the wait. The loop stops at the first answer
    // other than S_OK, and 64 is only its upper bound.
    auto deliveries = std::async(std::launch::async, [&] {
        HRESULT hr = S_OK;
        for (int i = 0; i < 64 && hr == S_OK; ++i) hr = source_->Deliver(unit.data(), int(unit.size()));
        return hr;
    });
    const bool bounded = deliveries.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Must come before get(), which would otherwise hang the test along with a stuck delivery.
    sink->ReleaseHeld();  // lets an unbounded wait end
    EXPECT_TRUE(bounded) << "the delivery waits without bound";
    EXPECT_EQ(deliveries.get(), VFW_E_TIMEOUT);
    // With the buffers back, delivery works again. The sink still holds what it receives, hence
    // the second ReleaseHeld.
    EXPECT_EQ(source_->Deliver(unit.data(), int(unit.size())), S_OK);
    sink->ReleaseHeld();
}

}  // namespace
