/*
 * Runs the enhanced video renderer inside a real filter graph and judges it by the pixels that end
 * up in a host window. The fixture creates the renderer and fetches its display control through
 * IMFGetService; a test then sets window, aspect mode and destination, connects a picture source,
 * pushes a picture and reads pixels back. The window has to be set before a position is accepted,
 * while the source may be connected before or after it. Teardown compares the live object count
 * with the one taken before creation, so a leaked reference fails the test that caused it. Vtable
 * slots and GDI object counting are checked without the fixture.
 */
#include "winport/evr.h"

#include "winport/filter_graph.h"
#include "winport/gdi.h"
#include "winport/sim/faults.h"
#include "winport/user.h"

#include "tests/winport/test_filters.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>

using winport::ComPtr;
using winport::MediaType;
using testing_filters::PictureSource;
using testing_filters::SolidRgb32;

namespace {

// Finds the vtable index of a virtual method from the first word of its member pointer. That word
// holds the byte offset into the vtable plus one, so with 8-byte pointers 25 gives (25 - 1) / 8 =
// slot 3. This is the Itanium C++ ABI encoding and means nothing for a method that is not virtual.
template <class Method>
int SlotOf(Method method) {
    uintptr_t raw = 0;
    std::memcpy(&raw, &method, sizeof(raw));
    return static_cast<int>((raw - 1) / sizeof(void*));
}

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // The baseline is taken before the renderer and the graph exist, so that TearDown can
        // demand exactly this count again.
        live_before_ = winport::LiveObjectCount();
        window_ = winport::CreateHostWindow(200, 200);
        ASSERT_EQ(CoCreateInstance(CLSID_EnhancedVideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(evr_.Receive())),
                  S_OK);
        ComPtr<IMFGetService> service = winport::QueryAs<IMFGetService>(evr_.Get());
        ASSERT_TRUE(service);
        ASSERT_EQ(service->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl,
                                      reinterpret_cast<void**>(display_.Receive())),
                  S_OK);
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                         reinterpret_cast<void**>(graph_.Receive()));
    }
    // The filters leave the graph first, then the display control, the renderer and the graph are
    // released, and only then is the count compared: a reference still held here would read as a
    // leak. The window outlives the renderer that draws into it.
    void TearDown() override {
        winport::sim::ClearFaults();
        if (source_) graph_->RemoveFilter(source_);
        graph_->RemoveFilter(evr_.Get());
        display_.Reset();
        evr_.Reset();
        graph_.Reset();
        EXPECT_EQ(winport::LiveObjectCount(), live_before_);
        winport::DestroyHostWindow(window_);
        CoUninitialize();
    }
    // A running graph from a source of `type` into the renderer.
    void Connect(MediaType type, LONG buffers = 0) {
        source_ = testing_filters::ConnectPictureSource(graph_.Get(), evr_.Get(), std::move(type), buffers);
        ASSERT_TRUE(source_);
        ASSERT_EQ(winport::QueryAs<IMediaControl>(graph_.Get())->Run(), S_OK);
    }
    // Takes a fresh copy of the window on each call, so it shows what has been drawn up to now.
    // Rows follow each other without gaps: (100, 10) in a 200 wide window is index 10 * 200 + 100
    // = 2100. The point must lie inside the window.
    uint32_t Pixel(int x, int y) {
        winport::WindowPixels shown = winport::ReadWindowPixels(window_);
        return shown.pixels[size_t(y) * shown.width + x];
    }

    HWND window_ = nullptr;
    ComPtr<IBaseFilter> evr_;
    ComPtr<IMFVideoDisplayControl> display_;
    ComPtr<IGraphBuilder> graph_;
    // Stays null until Connect has run, which TearDown checks before removing it.
    PictureSource* source_ = nullptr;
    long live_before_ = 0;
};

// Callers reach COM methods by position, so the declaration order of the interfaces is part of
// their contract. The three IUnknown methods take slots 0 to 2, which makes GetService the first
// of its own interface at 3.
TEST(RendererLayout, DisplayControlMethodsStandAtThePlatformSlots) {
    EXPECT_EQ(SlotOf(&IMFGetService::GetService), 3);
    EXPECT_EQ(SlotOf(&IMFVideoDisplayControl::SetVideoPosition), 5);
    EXPECT_EQ(SlotOf(&IMFVideoDisplayControl::SetAspectRatioMode), 7);
    EXPECT_EQ(SlotOf(&IMFVideoDisplayControl::SetVideoWindow), 9);
    EXPECT_EQ(SlotOf(&IMFVideoDisplayControl::RepaintVideo), 11);
    EXPECT_EQ(SlotOf(&IMFVideoDisplayControl::GetFullscreen), 18);
}

TEST_F(RendererTest, WidePictureIsLetterboxedInTheBorderColour) {
    ASSERT_EQ(display_->SetVideoWindow(window_), S_OK);
    ASSERT_EQ(display_->SetAspectRatioMode(MFVideoARMode_PreservePicture), S_OK);
    // RGB() builds a COLORREF with blue in the high byte, 0xFF0000, while window pixels are
    // 0xRRGGBB. The same blue is therefore expected as 0x0000FF below, and a renderer that copied
    // the value unchanged would show red bars.
    ASSERT_EQ(display_->SetBorderColor(RGB(0, 0, 255)), S_OK);
    Connect(winport::MakeVideoType(MEDIASUBTYPE_RGB32, 160, 90, 0));
    ASSERT_EQ(source_->Push(SolidRgb32(160, 90, 255, 0, 0)), S_OK);
    // 200 x 112 picture in the middle of 200 x 200: bars of 44 rows.
    EXPECT_EQ(Pixel(100, 10), 0x0000FFu);
    // The full width of 200 gives a height of 200 * 90 / 160 = 112 and a top bar of (200 - 112) /
    // 2 = 44 rows, so the picture covers rows 44 to 155. The probes keep a row or so away from the
    // edges to leave room for rounding.
    EXPECT_EQ(Pixel(100, 43), 0x0000FFu);
    EXPECT_EQ(Pixel(100, 45), 0xFF0000u);
    EXPECT_EQ(Pixel(0, 100), 0xFF0000u);
    EXPECT_EQ(Pixel(199, 154), 0xFF0000u);
    EXPECT_EQ(Pixel(100, 157), 0x0000FFu);
    SIZE native{};
    EXPECT_EQ(display_->GetNativeVideoSize(&native, nullptr), S_OK);
    EXPECT_EQ(native.cx, 160);
    EXPECT_EQ(native.cy, 90);
}

TEST_F(RendererTest, WithoutAspectModeThePictureFillsTheDestination) {
    ASSERT_EQ(display_->SetVideoWindow(window_), S_OK);
    ASSERT_EQ(display_->SetAspectRatioMode(MFVideoARMode_None), S_OK);
    // Right and bottom are exclusive: the last pixel drawn is (149, 99). The area is 100 x 50, a
    // different shape from the 160 x 90 picture, so filling both corners proves it was stretched
    // and not fitted.
    RECT destination{50, 50, 150, 100};
    ASSERT_EQ(display_->SetVideoPosition(nullptr, &destination), S_OK);
    Connect(winport::MakeVideoType(MEDIASUBTYPE_RGB32, 160, 90, 0));
    ASSERT_EQ(source_->Push(SolidRgb32(160, 90, 0, 255, 0)), S_OK);
    EXPECT_EQ(Pixel(50, 50), 0x00FF00u);
    EXPECT_EQ(Pixel(149, 99), 0x00FF00u);
    EXPECT_EQ(Pixel(49, 50), 0u);  // outside the destination stays as it was
    EXPECT_EQ(Pixel(150, 99), 0u);
}

// A destination that ends inside the window: whatever the scaler writes past
// a row's end must not reach the pixels beyond it (1000 wide rows overrun).
TEST_F(RendererTest, NothingIsDrawnOutsideADestinationInsideTheWindow) {
    HWND wide = winport::CreateHostWindow(1100, 80);
    // A marker colour that a grey picture cannot produce, since its three bytes differ; a stray
    // write beyond the destination changes it.
    winport::PaintWindow(wide, [](uint32_t* pixels, int width, int height) {
        std::fill(pixels, pixels + size_t(width) * height, 0x123456u);
    });
    ASSERT_EQ(display_->SetVideoWindow(wide), S_OK);
    ASSERT_EQ(display_->SetAspectRatioMode(MFVideoARMode_None), S_OK);
    RECT destination{0, 0, 1000, 60};
    ASSERT_EQ(display_->SetVideoPosition(nullptr, &destination), S_OK);
    Connect(winport::MakeVideoType(MEDIASUBTYPE_I420, 1000, 60, 0));
    // I420 needs one luma byte per pixel and half as many chroma bytes, 1000 * 60 * 3 / 2 = 90000
    // in all. Chroma of 128 is neutral, so the picture is plain grey.
    ASSERT_EQ(source_->Push(std::vector<BYTE>(1000 * 60 * 3 / 2, 128)), S_OK);
    winport::WindowPixels shown = winport::ReadWindowPixels(wide);
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 1100; ++x) {
            if (x >= 1000 || y >= 60) {
                // A fatal check, so that an overrun reports its first pixel and not thousands of
                // them.
                ASSERT_EQ(shown.pixels[size_t(y) * 1100 + x], 0x123456u) << x << "," << y;
            }
        }
    }
    // Blue equal to red also proves that something was drawn, because the marker has 0x56 and 0x12
    // there.
    EXPECT_EQ(shown.pixels[0] & 0xFF, shown.pixels[0] >> 16 & 0xFF) << "grey";
    // The renderer is moved back to the fixture's window before the one it is drawing into is
    // destroyed.
    display_->SetVideoWindow(window_);
    winport::DestroyHostWindow(wide);
}

TEST_F(RendererTest, BottomUpRgb24AndI420AreDrawnUpright) {
    ASSERT_EQ(display_->SetVideoWindow(window_), S_OK);
    Connect(winport::MakeVideoType(MEDIASUBTYPE_RGB24, 200, 200, 0));
    std::vector<BYTE> picture(200 * 200 * 3, 0);
    // A positive height means bottom-up RGB. A row is 200 * 3 = 600 bytes, already a multiple of
    // four and so without padding, and the bytes run blue, green, red, which puts red at offset 2.
    for (int x = 0; x < 200; ++x) picture[size_t(199) * 600 + x * 3 + 2] = 255;  // last row in memory: the top
    ASSERT_EQ(source_->Push(picture), S_OK);
    EXPECT_EQ(Pixel(100, 0), 0xFF0000u);
    EXPECT_EQ(Pixel(100, 199), 0u);
}

TEST_F(RendererTest, RepaintDrawsTheLastPictureAgain) {
    // Without a window both calls report that the renderer is not initialised, whatever their
    // arguments.
    ASSERT_EQ(display_->RepaintVideo(), MF_E_NOT_INITIALIZED);
    RECT destination{0, 0, 10, 10};
    EXPECT_EQ(display_->SetVideoPosition(nullptr, &destination), MF_E_NOT_INITIALIZED);
    Connect(winport::MakeVideoType(MEDIASUBTYPE_I420, 200, 200, 0));
    std::vector<BYTE> grey(200 * 200 * 3 / 2, 128);
    // Only the first 40000 bytes are luma; the 20000 chroma bytes behind them keep their neutral
    // 128.
    std::fill(grey.begin(), grey.begin() + 200 * 200, BYTE{180});
    ASSERT_EQ(source_->Push(grey), S_OK);  // no window yet: kept, not drawn
    EXPECT_EQ(Pixel(100, 100), 0u);
    ASSERT_EQ(display_->SetVideoWindow(window_), S_OK);
    ASSERT_EQ(display_->RepaintVideo(), S_OK);
    uint32_t shown = Pixel(100, 100);
    EXPECT_NEAR(int(shown & 0xFF), 191, 2);  // (180 - 16) * 255 / 219
    EXPECT_EQ(shown & 0xFF, (shown >> 8) & 0xFF);
    // White is painted over the picture so that a repaint that did nothing would be noticed.
    winport::PaintWindow(window_, [](uint32_t* p, int w, int h) { std::fill(p, p + w * h, 0xFFFFFFu); });
    ASSERT_EQ(display_->RepaintVideo(), S_OK);
    EXPECT_EQ(Pixel(100, 100), shown);
}

// The renderer keeps the last picture in its sample, with a window or
// without: the source still finds a buffer for each picture, each is drawn
// once there is a window, and the last one survives the graph's stop (its
// sample goes back then) to be shown again.
// The window set before the pictures or after them; an upstream of two
// buffers or of one, which needs each sample back for its next picture.
struct KeepCase {
    bool windowFirst;
    LONG buffers;
};

class RendererKeepsTheLast : public RendererTest, public testing::WithParamInterface<KeepCase> {};

TEST_P(RendererKeepsTheLast, PictureOnlyAndItSurvivesTheStop) {
    const bool windowFirst = GetParam().windowFirst;
    if (windowFirst) {
        ASSERT_EQ(display_->SetVideoWindow(window_), S_OK);
    }
    Connect(winport::MakeVideoType(MEDIASUBTYPE_I420, 200, 200, 0), GetParam().buffers);
    for (BYTE level : {BYTE{60}, BYTE{120}, BYTE{180}, BYTE{235}}) {
        std::vector<BYTE> flat(200 * 200 * 3 / 2, 128);
        std::fill(flat.begin(), flat.begin() + 200 * 200, level);
        ASSERT_EQ(source_->Push(flat), S_OK) << "the picture of level " << int(level) << " found no buffer";
        if (windowFirst) {
            // Expands video range luma to full range: 60 gives 51, 120 gives 121, 180 gives 190
            // and 235 gives 255. Checking after each push shows that every picture was drawn, not
            // just the last.
            EXPECT_NEAR(int(Pixel(100, 100) & 0xFF), (level - 16) * 255 / 219, 2) << int(level);
        }
    }
    ASSERT_EQ(winport::QueryAs<IMediaControl>(graph_.Get())->Stop(), S_OK);
    if (!windowFirst) {
        ASSERT_EQ(display_->SetVideoWindow(window_), S_OK);
    }
    // Blackens the window after the stop, so the white found below can come only from the repaint.
    winport::PaintWindow(window_, [](uint32_t* p, int w, int h) { std::fill(p, p + w * h, 0u); });
    ASSERT_EQ(display_->RepaintVideo(), S_OK);
    EXPECT_EQ(Pixel(100, 100) & 0xFFFFFF, 0xFFFFFFu) << "the last picture, white";
}

INSTANTIATE_TEST_SUITE_P(WindowSet, RendererKeepsTheLast,
                         testing::Values(KeepCase{false, 2}, KeepCase{true, 2}, KeepCase{false, 1}, KeepCase{true, 1}),
                         [](const testing::TestParamInfo<KeepCase>& info) {
                             // Test names must be unique within the suite; the four cases become
                             // After, Before, AfterOneBuffer and BeforeOneBuffer.
                             return std::string(info.param.windowFirst ? "Before" : "After") +
                                    (info.param.buffers > 1 ? "" : "OneBuffer");
                         });

TEST_F(RendererTest, DisplayControlRefusals) {
    EXPECT_EQ(display_->SetVideoWindow(nullptr), E_INVALIDARG);
    ComPtr<IMFGetService> service = winport::QueryAs<IMFGetService>(evr_.Get());
    ComPtr<IUnknown> other;
    // The first argument names a service, and an interface id in its place is no service the
    // renderer offers, even though the interface asked for exists.
    EXPECT_EQ(service->GetService(IID_IMFGetService, IID_IMFVideoDisplayControl,
                                  reinterpret_cast<void**>(other.Receive())),
              MF_E_UNSUPPORTED_SERVICE);
    // With a window set, the refusals below are due to the arguments and not to a missing window.
    ASSERT_EQ(display_->SetVideoWindow(window_), S_OK);
    RECT inverted{10, 10, 5, 5};
    EXPECT_EQ(display_->SetVideoPosition(nullptr, &inverted), E_INVALIDARG);
    // The left half of the picture as source rectangle: cropping is refused.
    MFVideoNormalizedRect half{0.0f, 0.0f, 0.5f, 1.0f};
    EXPECT_EQ(display_->SetVideoPosition(&half, nullptr), E_INVALIDARG);
    EXPECT_EQ(display_->SetAspectRatioMode(0x100), E_INVALIDARG);
    winport::sim::FailNext("IMFVideoDisplayControl::RepaintVideo", E_FAIL);
    EXPECT_EQ(display_->RepaintVideo(), E_FAIL);
}

TEST(GdiObjects, DeletedOnce) {
    long before = winport::LiveGdiObjectCount();
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    EXPECT_EQ(winport::LiveGdiObjectCount(), before + 1);
    EXPECT_TRUE(DeleteObject(brush));
    // The second delete fails and must not lower the count again, which the last check confirms.
    EXPECT_FALSE(DeleteObject(brush));
    EXPECT_FALSE(DeleteObject(nullptr));
    EXPECT_EQ(winport::LiveGdiObjectCount(), before);
}

}  // namespace
