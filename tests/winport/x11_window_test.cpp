// The renderer draws into a host's X11 window on a real X server, with and
// without MIT-SHM, letterboxed, following the window's size.
#include "winport/evr.h"
#include "winport/filter_graph.h"
#include "winport/user.h"

#include "tests/support/x11_host_window.h"
#include "tests/support/xvfb_server.h"
#include "tests/winport/test_filters.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

using testing_filters::PictureSource;
using winport::ComPtr;

namespace {

// A picture whose left half is red and right half blue (RGB32 bytes).
std::vector<BYTE> RedBlue(int width, int height) {
    // The zero fill leaves the unset colour bytes and the fourth byte at 0, so each pixel reads as
    // pure red or pure blue.
    std::vector<BYTE> bytes(size_t(width) * height * 4, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Bytes run blue, green, red, unused, so p[2] is red and p[0] is blue. At width 160,
            // columns 0 to 79 turn red and 80 to 159 blue.
            BYTE* p = &bytes[(size_t(y) * width + x) * 4];
            (x < width / 2 ? p[2] : p[0]) = 255;
        }
    return bytes;
}

// One way to start the X server, with the answer X11WindowUsesSharedMemory must then give.
struct ServerCase {
    const char* name;
    std::vector<std::string> arguments;
    bool sharedMemory;
};

class X11WindowTest : public ::testing::TestWithParam<ServerCase> {
protected:
    void SetUp() override {
        server_ = std::make_unique<XvfbServer>("640x480x24", GetParam().arguments);
        // This check comes before CoInitialize; TearDown uninitializes under the same condition.
        ORVANE_REQUIRE_RUNNING(*server_);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        host_ = std::make_unique<HostWindow>(server_->Display(), 320, 240);
        window_ = winport::WrapX11Window(server_->Display().c_str(), host_->Id());
        ASSERT_NE(window_, nullptr);
        // The HRESULT is dropped here; the null check on evr_ below catches a failure.
        CoCreateInstance(CLSID_EnhancedVideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                         reinterpret_cast<void**>(evr_.Receive()));
        ASSERT_TRUE(evr_);
        winport::QueryAs<IMFGetService>(evr_.Get())
            ->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, reinterpret_cast<void**>(display_.Receive()));
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                         reinterpret_cast<void**>(graph_.Receive()));
        // The connection fixes the format at 160 x 90 RGB32, so each picture pushed later has that
        // size.
        source_ = testing_filters::ConnectPictureSource(graph_.Get(), evr_.Get(), winport::MakeVideoType(MEDIASUBTYPE_RGB32, 160, 90, 0));
        ASSERT_TRUE(source_);
        ASSERT_EQ(winport::QueryAs<IMediaControl>(graph_.Get())->Run(), S_OK);
        // PreservePicture is what makes the renderer add bars instead of stretching the picture to
        // the rectangle.
        ASSERT_EQ(display_->SetAspectRatioMode(MFVideoARMode_PreservePicture), S_OK);
        ASSERT_EQ(display_->SetVideoWindow(window_), S_OK);
    }
    void TearDown() override {
        // A failed assertion ends SetUp early, yet TearDown still runs, so graph_ may be null
        // here.
        if (graph_) {
            winport::QueryAs<IMediaControl>(graph_.Get())->Stop();
            graph_->RemoveFilter(source_);
            graph_->RemoveFilter(evr_.Get());
        }
        // The renderer's interfaces go before the wrapped window they draw into, and the wrapper
        // goes before the host's X window.
        display_.Reset();
        evr_.Reset();
        graph_.Reset();
        if (window_) winport::DestroyHostWindow(window_);
        host_.reset();
        if (server_->Running()) CoUninitialize();
    }
    // The self view's steps: the client rectangle is the video's position.
    RECT FollowClientArea() {
        RECT client{};
        EXPECT_TRUE(GetClientRect(window_, &client));
        // The null source rectangle leaves the shown part of the picture as it is; only the
        // destination changes.
        EXPECT_EQ(display_->SetVideoPosition(nullptr, &client), S_OK);
        return client;
    }

    // Declared first and so destroyed last, after the members that depend on the display.
    std::unique_ptr<XvfbServer> server_;
    std::unique_ptr<HostWindow> host_;
    HWND window_ = nullptr;
    ComPtr<IBaseFilter> evr_;
    ComPtr<IMFVideoDisplayControl> display_;
    ComPtr<IGraphBuilder> graph_;
    // A plain pointer: the fixture never releases it, TearDown only takes it out of the graph.
    PictureSource* source_ = nullptr;
};

TEST_P(X11WindowTest, PictureReachesTheWindowLetterboxedAndFollowsItsSize) {
    EXPECT_EQ(winport::X11WindowUsesSharedMemory(window_), GetParam().sharedMemory ? TRUE : FALSE);
    RECT client = FollowClientArea();
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 240);
    ASSERT_EQ(source_->Push(RedBlue(160, 90)), S_OK);
    // 16:9 in 320 x 240: 320 x 180 with bars of 30 rows.
    std::vector<uint32_t> shown = host_->Read(320, 240);
    ASSERT_EQ(shown.size(), 320u * 240u);
    auto at = [&](int x, int y) { return shown[size_t(y) * 320 + x]; };
    // The picture covers rows 30 to 209, so rows 28 and 32 lie either side of its top edge, and
    // 207 and 211 either side of its bottom edge.
    EXPECT_EQ(at(160, 10), 0x000000u);
    EXPECT_EQ(at(160, 28), 0x000000u);
    EXPECT_EQ(at(80, 32), 0xFF0000u);
    EXPECT_EQ(at(80, 120), 0xFF0000u);
    EXPECT_EQ(at(240, 120), 0x0000FFu);
    EXPECT_EQ(at(240, 207), 0x0000FFu);
    EXPECT_EQ(at(160, 211), 0x000000u);
    EXPECT_EQ(winport::X11WindowUsesSharedMemory(window_), GetParam().sharedMemory ? TRUE : FALSE)
        << "the picture went the way the server offers";
    // The host's own copy is what the window shows.
    winport::WindowPixels copy = winport::ReadWindowPixels(window_);
    EXPECT_EQ(copy.pixels, shown);

    // The host widens its window: bars at the sides now, 426 x 240 centred in 480.
    host_->Resize(480, 240);
    // The new client rectangle has to reach the renderer before the next picture is pushed.
    client = FollowClientArea();
    EXPECT_EQ(client.right, 480);
    ASSERT_EQ(source_->Push(RedBlue(160, 90)), S_OK);
    shown = host_->Read(480, 240);
    ASSERT_EQ(shown.size(), 480u * 240u);
    auto wide = [&](int x, int y) { return shown[size_t(y) * 480 + x]; };
    // 240 * 160 / 90 gives 426 columns, and (480 - 426) / 2 leaves 27 on the left, so the picture
    // spans columns 27 to 452. Columns 30 and 450 are just inside it, 10 and 470 in the bars.
    EXPECT_EQ(wide(10, 120), 0x000000u);
    EXPECT_EQ(wide(30, 120), 0xFF0000u);
    EXPECT_EQ(wide(450, 120), 0x0000FFu);
    EXPECT_EQ(wide(470, 120), 0x000000u);
}

TEST_P(X11WindowTest, WindowTheHostDestroyedRefusesPicturesWithoutHanging) {
    FollowClientArea();
    // Only the X window goes; the handle in window_ stays wrapped until TearDown.
    host_->Destroy();
    RECT client{};
    EXPECT_FALSE(GetClientRect(window_, &client));
    // The picture goes nowhere; the stream goes on.
    EXPECT_EQ(source_->Push(RedBlue(160, 90)), S_OK);
    // The second push shows that the first one left no error behind in the stream.
    EXPECT_EQ(source_->Push(RedBlue(160, 90)), S_OK);
}

TEST_P(X11WindowTest, ResizeAsksTheServer) {
    // The request comes through the wrapper this time, not from the host, and the size is read
    // back with GetClientRect.
    ASSERT_TRUE(winport::ResizeHostWindow(window_, 200, 100));
    RECT client{};
    ASSERT_TRUE(GetClientRect(window_, &client));
    EXPECT_EQ(client.right, 200);
    EXPECT_EQ(client.bottom, 100);
}

// The -extension argument switches MIT-SHM off in the server, which forces the path without shared
// memory. The case names become part of the test names, so they must be unique and free of spaces
// or dashes.
INSTANTIATE_TEST_SUITE_P(Servers, X11WindowTest,
                         ::testing::Values(ServerCase{"WithSharedMemory", {}, true},
                                           ServerCase{"WithoutSharedMemory", {"-extension", "MIT-SHM"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(X11Wrap, WindowThatCannotBeReachedIsNotWrapped) {
    XvfbServer server("320x240x24");
    ORVANE_REQUIRE_RUNNING(server);
    // Here the server answers but has no window with this id; in the next check no server can be
    // reached on the display.
    EXPECT_EQ(winport::WrapX11Window(server.Display().c_str(), 0x7FFFFFu), nullptr);
    EXPECT_EQ(winport::WrapX11Window(":987", 1), nullptr);
}

}  // namespace
