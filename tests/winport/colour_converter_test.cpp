// The colour converter's arithmetic: studio-range BT.601 YUV of known colours
// into RGB24 bitmaps, the top row last, rows padded to 4 bytes.
#include "winport/colour_converter.h"
#include "winport/media_type.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

struct Colour {
    const char* name;
    BYTE y, u, v;
    BYTE bgr[3];
};

// BT.601 studio range: 16..235 luma, 128 the neutral chroma.
const Colour kColours[] = {
    {"white", 235, 128, 128, {255, 255, 255}}, {"black", 16, 128, 128, {0, 0, 0}},
    {"red", 81, 90, 240, {0, 0, 255}},         {"green", 145, 54, 34, {0, 255, 0}},
    {"blue", 41, 240, 110, {255, 0, 0}},       {"grey", 126, 128, 128, {128, 128, 128}},
};

constexpr int kWidth = 6, kHeight = 4;
constexpr int kStride = 20;  // 18 bytes of pixels, padded to 4

// A 6x4 frame: the top two rows one colour, the bottom two another.
std::vector<BYTE> Frame(const GUID& subtype, const Colour& top, const Colour& bottom) {
    std::vector<BYTE> frame(winport::ImageBytes(subtype, kWidth, kHeight));
    for (int row = 0; row < kHeight; ++row) {
        const Colour& c = row < 2 ? top : bottom;
        for (int x = 0; x < kWidth; ++x) {
            if (subtype == MEDIASUBTYPE_YUY2) {
                BYTE* p = &frame[static_cast<size_t>(row * kWidth * 2 + x * 2)];
                p[0] = c.y;
                p[1] = x % 2 ? c.v : c.u;
            } else {
                frame[static_cast<size_t>(row * kWidth + x)] = c.y;
                size_t chroma = static_cast<size_t>(row / 2 * (kWidth / 2) + x / 2);
                frame[kWidth * kHeight + chroma] = c.u;
                frame[kWidth * kHeight + kWidth * kHeight / 4 + chroma] = c.v;
            }
        }
    }
    return frame;
}

TEST(ColourConverter, KnownColoursLandInTheirRowsOfTheBitmap) {
    const Colour& black = kColours[1];
    for (const GUID& subtype : {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_I420, MEDIASUBTYPE_IYUV}) {
        for (const Colour& c : kColours) {
            std::vector<BYTE> frame = Frame(subtype, c, black);
            std::vector<BYTE> out(kStride * kHeight, 0xAA);
            ASSERT_TRUE(winport::ConvertToRgb24(subtype, frame.data(), kWidth, kHeight, out.data(), kStride));
            for (int row = 0; row < kHeight; ++row) {
                // Bitmap rows run from the bottom of the picture: the black ones first.
                const BYTE* expected = row < 2 ? black.bgr : c.bgr;
                for (int x = 0; x < kWidth * 3; ++x)
                    EXPECT_LE(std::abs(out[row * kStride + x] - expected[x % 3]), 2)
                        << c.name << ", bitmap row " << row << ", byte " << x;
            }
        }
    }
    std::vector<BYTE> out(kStride * kHeight);
    std::vector<BYTE> frame(kStride * kHeight);
    EXPECT_FALSE(winport::ConvertToRgb24(MEDIASUBTYPE_RGB24, frame.data(), kWidth, kHeight, out.data(), kStride))
        << "not a YUV subtype";
}

}  // namespace
