// The desktop-capture source on a real X server: a private Xvfb with a known
// picture drawn on its root window.
#include "components/desktop/x11_screen.h"
#include "components/desktop_capture_source.h"

#include "desktop_graph.h"
#include "tests/support/xvfb_server.h"
#include "winport/sim/desktop_picture.h"
#include "winport/user.h"

#include <gtest/gtest.h>

using component_test::DesktopGraph;

namespace {

using Rgb = std::function<uint32_t(int x, int y)>;

// Every pixel differs from its neighbours in every colour.
uint32_t First(int x, int y) { return uint32_t((x * 7 + y) & 0xFF) << 16 | uint32_t((y * 3 + x) & 0xFF) << 8 | uint32_t((x ^ y) & 0xFF); }
uint32_t Second(int x, int y) { return ~First(x, y) & 0xFFFFFF; }

// The picture as the source delivers it: blue, green, red, rows bottom-up, padded to 4 bytes.
std::vector<BYTE> AsDelivered(int width, int height, const Rgb& rgb) {
    const size_t stride = size_t(width) * 3 + size_t(width) % 4;
    std::vector<BYTE> out(stride * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            BYTE* p = out.data() + size_t(height - 1 - y) * stride + size_t(x) * 3;
            const uint32_t c = rgb(x, y);
            p[0] = BYTE(c), p[1] = BYTE(c >> 8), p[2] = BYTE(c >> 16);
        }
    return out;
}

DEVMODEW CurrentMode() {
    DEVMODEW mode{};
    EXPECT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    return mode;
}

class DesktopX11Test : public component_test::ComTest {
protected:
    void TearDown() override {
        winport::SetDisplayMode(1920, 1080);
        ComTest::TearDown();
    }
};

TEST_F(DesktopX11Test, SamplesShowTheScreenExactlyAndFollowWhatIsDrawn) {
    XvfbServer x("1280x1024x24");
    ORVANE_REQUIRE_RUNNING(x);
    ASSERT_TRUE(DrawOnRoot(x.Display(), 1280, 1024, First));
    x.UseAsDisplay();

    DesktopGraph desktop;
    ASSERT_EQ(desktop.Build(), S_OK);
    const winport::MediaType type = desktop.ConnectedType();
    const VIDEOINFOHEADER* vih = winport::VideoInfo(type.Get());
    ASSERT_NE(vih, nullptr);
    EXPECT_EQ(vih->bmiHeader.biWidth, 1280);
    EXPECT_EQ(vih->bmiHeader.biHeight, 1024);
    EXPECT_EQ(vih->AvgTimePerFrame, 333333);
    EXPECT_EQ(CurrentMode().dmPelsWidth, 1280u) << "the display mode is the grabbed screen's";
    EXPECT_EQ(CurrentMode().dmPelsHeight, 1024u);

    ASSERT_EQ(desktop.Run(), S_OK);
    ASSERT_TRUE(desktop.recorder.WaitFor(2));
    const std::vector<BYTE> first = AsDelivered(1280, 1024, First);
    EXPECT_TRUE(desktop.recorder.Pictures()[0].bytes == first);
    EXPECT_TRUE(desktop.recorder.Pictures()[1].bytes == first);

    ASSERT_TRUE(DrawOnRoot(x.Display(), 1280, 1024, Second));
    const int drawn = desktop.recorder.count + 1;  // one may have been grabbed before the drawing
    ASSERT_TRUE(desktop.recorder.WaitFor(drawn + 1));
    ASSERT_EQ(desktop.Stop(), S_OK);
    EXPECT_TRUE(desktop.recorder.Pictures().back().bytes == AsDelivered(1280, 1024, Second));
}

struct ScreenCase {
    int width, height;
    bool sharedMemory;
};

class X11ScreenReads : public DesktopX11Test, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(X11ScreenReads, OddSizesComeBottomUpAndPaddedThroughEitherTransfer) {
    const ScreenCase c = GetParam();
    XvfbServer x(std::to_string(c.width) + "x" + std::to_string(c.height) + "x24");
    ORVANE_REQUIRE_RUNNING(x);
    ASSERT_TRUE(DrawOnRoot(x.Display(), c.width, c.height, First));

    std::string why;
    std::unique_ptr<desktop::X11Screen> screen = desktop::X11Screen::Open(x.Display().c_str(), c.sharedMemory, &why);
    ASSERT_TRUE(screen) << why;
    EXPECT_EQ(screen->UsesSharedMemory(), c.sharedMemory);
    EXPECT_EQ(CurrentMode().dmPelsWidth, DWORD(c.width));
    EXPECT_EQ(CurrentMode().dmPelsHeight, DWORD(c.height));

    const std::vector<BYTE> expected = AsDelivered(c.width, c.height, First);
    std::vector<BYTE> picture(expected.size(), 0xEE);  // padding must be written too
    desktop::ScreenSize grabbed;
    ASSERT_EQ(screen->Grab(0, picture.data(), picture.size(), &grabbed), desktop::GrabResult::Picture);
    EXPECT_EQ(grabbed.width, c.width);
    EXPECT_EQ(grabbed.height, c.height);
    EXPECT_TRUE(picture == expected);
    EXPECT_EQ(screen->Grab(1, picture.data(), picture.size() - 1, &grabbed), desktop::GrabResult::Missed)
        << "a buffer one byte short takes nothing";
}

INSTANTIATE_TEST_SUITE_P(Screens, X11ScreenReads,
                         ::testing::Values(ScreenCase{1365, 767, true}, ScreenCase{1365, 767, false},
                                           ScreenCase{1366, 768, true}, ScreenCase{1367, 769, false}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                    (info.param.sharedMemory ? "_SharedMemory" : "_GetImage");
                         });

TEST_F(DesktopX11Test, AScreenOfAnotherPixelFormatLeavesTheSimulatedDisplay) {
    XvfbServer x("640x480x16");
    ORVANE_REQUIRE_RUNNING(x);
    x.UseAsDisplay();
    winport::SetDisplayMode(800, 600);
    DesktopGraph desktop;
    ASSERT_EQ(desktop.Build(), S_OK);
    ASSERT_EQ(desktop.Run(), S_OK);
    ASSERT_TRUE(desktop.recorder.WaitFor(1));
    ASSERT_EQ(desktop.Stop(), S_OK);
    component_test::Picture picture = desktop.recorder.Pictures()[0];
    std::vector<BYTE> simulated(picture.bytes.size());
    ASSERT_EQ(simulated.size(), 600u * 2400u);
    winport::sim::DrawDesktopPicture(800, 600, picture.index, simulated.data(), simulated.size());
    EXPECT_TRUE(picture.bytes == simulated);
    EXPECT_EQ(CurrentMode().dmPelsWidth, 800u);
}

TEST_F(DesktopX11Test, AServerThatGoesAwayEndsTheStreamAndTheGraphStillStops) {
    XvfbServer x("320x240x24");
    ORVANE_REQUIRE_RUNNING(x);
    x.UseAsDisplay();
    DesktopGraph desktop;
    ASSERT_EQ(desktop.Build(), S_OK);
    ASSERT_EQ(desktop.Run(), S_OK);
    ASSERT_TRUE(desktop.recorder.WaitFor(1));
    x.Stop();
    Sleep(200);
    const int after = desktop.recorder.count;
    Sleep(200);
    EXPECT_EQ(desktop.recorder.count, after) << "no pictures from a server that is gone";
    EXPECT_EQ(desktop.Stop(), S_OK);
}

}  // namespace
