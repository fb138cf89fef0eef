/*
 * Draws flat YUV pictures into a BGRX pixel buffer and checks colours, placement and refusals.
 * Each target starts filled with a marker value, so a test can tell drawn pixels from those the
 * converter had to leave alone.
 */
#include "components/h264/yuv_to_bgrx.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Differs from the white, black and red drawn here, so a pixel that still has it was not written.
constexpr uint32_t kUntouched = 0x11223344;

// A flat picture of one YUV colour.
std::vector<uint8_t> FlatPicture(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
    size_t luma = static_cast<size_t>(width) * height, chroma = luma / 4;
    std::vector<uint8_t> yuv(luma + 2 * chroma, y);
    std::fill(yuv.begin() + luma, yuv.begin() + luma + chroma, u);
    std::fill(yuv.begin() + luma + chroma, yuv.end(), v);
    return yuv;
}

struct Target {
    int width, height;
    std::vector<uint32_t> pixels;
    Target(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, kUntouched) {}
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(pixels.data()); }
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Reads the pixel byte by byte in memory order and ignores the fourth byte. The tolerance of 3
// allows for rounding in the conversion.
void ExpectChannelsNear(uint32_t pixel, int blue, int green, int red) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&pixel);
    EXPECT_NEAR(b[0], blue, 3);
    EXPECT_NEAR(b[1], green, 3);
    EXPECT_NEAR(b[2], red, 3);
}

struct ColourCase {
    uint8_t y, u, v;
    int blue, green, red;
};

// Limited-range BT.601: white, black, and pure red.
TEST(YuvToBgrx, ColoursLandInBlueGreenRedOrder) {
    // For red, luma gives (81 - 16) * 1.164 = 76 and V adds 1.596 * 112 = 179, about 255 in all;
    // blue and green come out near 0.
    const ColourCase cases[] = {{235, 128, 128, 255, 255, 255}, {16, 128, 128, 0, 0, 0}, {81, 90, 240, 0, 0, 255}};
    YuvToBgrxConverter converter;
    for (const ColourCase& c : cases) {
        std::vector<uint8_t> yuv = FlatPicture(64, 48, c.y, c.u, c.v);
        Target target(64, 48);
        ASSERT_TRUE(converter.Draw(yuv.data(), 64, 48, target.bytes(), 64, 48, 64 * 4, {0, 0, 64, 48}));
        ExpectChannelsNear(target.at(32, 24), c.blue, c.green, c.red);
    }
}

// A 16:9 picture in a 4:3 window: bars above and below stay as they were.
TEST(YuvToBgrx, LetterboxedIntoRectangleOnly) {
    // Full width gives 640 * 720 / 1280 = 360 rows, and the 120 left over are split into bars of
    // 60.
    PixelRect fit = FitKeepingAspect(1280, 720, {0, 0, 640, 480});
    EXPECT_EQ(fit.left, 0);
    EXPECT_EQ(fit.width, 640);
    EXPECT_EQ(fit.height, 360);
    EXPECT_EQ(fit.top, 60);
    // Here the height limits: 720 * 640 / 480 = 960 columns, centred with 160 on each side, plus
    // the rectangle's own left of 10.
    PixelRect pillar = FitKeepingAspect(640, 480, {10, 0, 1280, 720});
    EXPECT_EQ(pillar.width, 960);
    EXPECT_EQ(pillar.left, 10 + 160);

    std::vector<uint8_t> yuv = FlatPicture(1280, 720, 235, 128, 128);
    Target target(640, 480);
    YuvToBgrxConverter converter;
    ASSERT_TRUE(converter.Draw(yuv.data(), 1280, 720, target.bytes(), 640, 480, 640 * 4, fit));
    // The picture covers rows 60 to 419, so 59 and 420 are the nearest rows outside it.
    EXPECT_EQ(target.at(320, 59), kUntouched);
    EXPECT_EQ(target.at(320, 420), kUntouched);
    ExpectChannelsNear(target.at(0, 60), 255, 255, 255);
    ExpectChannelsNear(target.at(639, 419), 255, 255, 255);
}

TEST(YuvToBgrx, RectangleOutsideTargetRefused) {
    std::vector<uint8_t> yuv = FlatPicture(64, 48, 235, 128, 128);
    Target target(64, 48);
    YuvToBgrxConverter converter;
    // One column too far right, one row too low, a negative left edge, and no width.
    const PixelRect bad[] = {{1, 0, 64, 48}, {0, 1, 64, 48}, {-1, 0, 10, 10}, {0, 0, 0, 10}};
    for (const PixelRect& rect : bad)
        EXPECT_FALSE(converter.Draw(yuv.data(), 64, 48, target.bytes(), 64, 48, 64 * 4, rect));
    // A row of 64 pixels needs 256 bytes, but this stride gives 252.
    EXPECT_FALSE(converter.Draw(yuv.data(), 64, 48, target.bytes(), 64, 48, 63 * 4, {0, 0, 64, 48}));
    for (uint32_t pixel : target.pixels) ASSERT_EQ(pixel, kUntouched);
}

}  // namespace
