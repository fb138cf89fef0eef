#include "components/desktop_capture_source.h"

#include "desktop_graph.h"
#include "winport/sim/desktop_picture.h"
#include "winport/sim/world.h"
#include "winport/user.h"

#include <gtest/gtest.h>

#include <cstdlib>

using component_test::DesktopGraph;
using component_test::Picture;

namespace {

size_t Stride(LONG width) { return size_t(width) * 3 + size_t(width) % 4; }

// The simulated display: no X screen named.
class DesktopSourceTest : public component_test::ComTest {
protected:
    void SetUp() override {
        unsetenv("DISPLAY");
        ComTest::SetUp();
    }
    void TearDown() override {
        winport::SetDisplayMode(1920, 1080);
        ComTest::TearDown();
    }
};

// The picture's pixel at (x, y), y from the top, read from bottom-up rows.
const BYTE* PixelAt(const Picture& picture, LONG width, LONG height, LONG x, LONG y) {
    return picture.bytes.data() + size_t(height - 1 - y) * Stride(width) + size_t(x) * 3;
}

void ExpectSimulatedPicture(const Picture& picture, LONG width, LONG height) {
    ASSERT_EQ(picture.bytes.size(), size_t(height) * Stride(width));
    std::vector<BYTE> expected(picture.bytes.size());
    ASSERT_TRUE(winport::sim::DrawDesktopPicture(width, height, picture.index, expected.data(), expected.size()));
    EXPECT_TRUE(picture.bytes == expected) << "picture " << picture.index << " differs";
    // The top row comes last, blue first; the row ends in zero padding.
    for (auto [x, y] : {std::pair<LONG, LONG>{0, 0}, {width - 1, 0}, {width / 3, height - 1}, {width - 1, height / 2}}) {
        BYTE bgr[3];
        winport::sim::DesktopPictureColour(width, height, picture.index, x, y, bgr);
        const BYTE* got = PixelAt(picture, width, height, x, y);
        EXPECT_EQ(got[0], bgr[0]) << x << "," << y;
        EXPECT_EQ(got[1], bgr[1]) << x << "," << y;
        EXPECT_EQ(got[2], bgr[2]) << x << "," << y;
    }
    for (size_t pad = size_t(width) * 3; pad < Stride(width); ++pad) EXPECT_EQ(picture.bytes[pad], 0);
}

struct DisplayCase {
    LONG width, height;
};

class DesktopSourceSizes : public DesktopSourceTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DesktopSourceSizes, EachSampleIsOnePictureOfTheDisplayModeBottomUpAndPadded) {
    const DisplayCase c = GetParam();
    winport::SetDisplayMode(DWORD(c.width), DWORD(c.height));
    DesktopGraph desktop;
    ASSERT_EQ(desktop.Build(), S_OK);

    winport::MediaType type = desktop.ConnectedType();
    ASSERT_FALSE(type.IsEmpty());
    EXPECT_EQ(type->majortype, MEDIATYPE_Video);
    EXPECT_EQ(type->subtype, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(type->formattype, FORMAT_VideoInfo);
    const VIDEOINFOHEADER* vih = winport::VideoInfo(type.Get());
    ASSERT_NE(vih, nullptr);
    EXPECT_EQ(vih->bmiHeader.biWidth, c.width);
    EXPECT_EQ(vih->bmiHeader.biHeight, c.height);  // positive: bottom-up
    EXPECT_EQ(vih->bmiHeader.biBitCount, 24);
    EXPECT_EQ(vih->AvgTimePerFrame, 333333);

    ASSERT_EQ(desktop.Run(), S_OK);
    ASSERT_TRUE(desktop.recorder.WaitFor(3));
    ASSERT_EQ(desktop.Stop(), S_OK);
    std::vector<Picture> pictures = desktop.recorder.Pictures();
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].index, int64_t(i));
        ExpectSimulatedPicture(pictures[i], c.width, c.height);
    }
    EXPECT_NE(pictures[0].bytes, pictures[1].bytes) << "the picture moves";
}

// Every row padding (W mod 4 = 0, 2, 1, 3), odd heights included.
INSTANTIATE_TEST_SUITE_P(Displays, DesktopSourceSizes,
                         ::testing::Values(DisplayCase{1920, 1080}, DisplayCase{1366, 768}, DisplayCase{1365, 767},
                                           DisplayCase{1367, 769}, DisplayCase{641, 479}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST_F(DesktopSourceTest, ADisplayModeChangeWhileRunningChangesThePictureSizeBothWays) {
    winport::SetDisplayMode(640, 480);
    DesktopGraph desktop;
    ASSERT_EQ(desktop.Build(), S_OK);
    ASSERT_EQ(desktop.Run(), S_OK);
    ASSERT_TRUE(desktop.recorder.WaitFor(1));
    winport::SetDisplayMode(1025, 771);  // larger than the connected buffers
    const int grown = desktop.recorder.count + 1;
    ASSERT_TRUE(desktop.recorder.WaitFor(grown + 1));
    winport::SetDisplayMode(320, 241);
    const int shrunk = desktop.recorder.count + 1;
    ASSERT_TRUE(desktop.recorder.WaitFor(shrunk + 1));
    ASSERT_EQ(desktop.Stop(), S_OK);

    std::vector<Picture> pictures = desktop.recorder.Pictures();
    ExpectSimulatedPicture(pictures[0], 640, 480);
    ExpectSimulatedPicture(pictures[size_t(grown)], 1025, 771);
    ExpectSimulatedPicture(pictures.back(), 320, 241);
    for (const Picture& p : pictures) {
        const size_t bytes = p.bytes.size();
        EXPECT_TRUE(bytes == 480 * Stride(640) || bytes == 771 * Stride(1025) || bytes == 241 * Stride(320)) << bytes;
    }
}

TEST_F(DesktopSourceTest, RunsAndStopsWithItsGraph) {
    winport::SetDisplayMode(320, 240);
    DesktopGraph desktop;
    ASSERT_EQ(desktop.Build(), S_OK);
    Sleep(100);
    EXPECT_EQ(desktop.recorder.count, 0) << "nothing before the graph runs";
    ASSERT_EQ(desktop.Run(), S_OK);
    ASSERT_TRUE(desktop.recorder.WaitFor(2));
    ASSERT_EQ(desktop.Stop(), S_OK);
    const int stopped = desktop.recorder.count;
    Sleep(150);
    EXPECT_EQ(desktop.recorder.count, stopped) << "nothing after the stop";
    ASSERT_EQ(desktop.Run(), S_OK);  // and again
    ASSERT_TRUE(desktop.recorder.WaitFor(stopped + 2));
    EXPECT_EQ(desktop.Stop(), S_OK);
    std::vector<Picture> pictures = desktop.recorder.Pictures();
    EXPECT_GT(pictures.back().index, pictures[size_t(stopped) - 1].index) << "the picture goes on moving";
}

TEST_F(DesktopSourceTest, AnUnopenableDisplayFallsBackToTheSimulatedOne) {
    setenv("DISPLAY", ":4321", 1);  // no such server
    winport::SetDisplayMode(800, 600);
    DesktopGraph desktop;
    ASSERT_EQ(desktop.Build(), S_OK);
    ASSERT_EQ(desktop.Run(), S_OK);
    ASSERT_TRUE(desktop.recorder.WaitFor(1));
    ASSERT_EQ(desktop.Stop(), S_OK);
    ExpectSimulatedPicture(desktop.recorder.Pictures()[0], 800, 600);
    DEVMODEW mode{};
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmPelsWidth, 800u);
    EXPECT_EQ(mode.dmPelsHeight, 600u);
}

TEST_F(DesktopSourceTest, AGrabberAskingForAnotherFormatCannotConnect) {
    DesktopGraph desktop;
    EXPECT_TRUE(FAILED(desktop.Build(MEDIASUBTYPE_RGB32)));
    EXPECT_TRUE(desktop.ConnectedType().IsEmpty());
}

TEST_F(DesktopSourceTest, TheSimulatedDisplayDefaultsTo1920x1080) {
    winport::sim::ResetWorld();
    DesktopGraph desktop;
    ASSERT_EQ(desktop.Build(), S_OK);
    const winport::MediaType type = desktop.ConnectedType();
    const VIDEOINFOHEADER* vih = winport::VideoInfo(type.Get());
    ASSERT_NE(vih, nullptr);
    EXPECT_EQ(vih->bmiHeader.biWidth, 1920);
    EXPECT_EQ(vih->bmiHeader.biHeight, 1080);
}

}  // namespace
